/*
 * Checks Printable against a table of inputs with control bytes, plain text, UTF-8 sequences and a
 * backslash.
 */
#include "platform/text/printable.h"

#include <gtest/gtest.h>

namespace gnx::text {
namespace {

TEST(PrintableTest, ControlBytesAreWrittenOut) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Each row pairs an input with the exact text expected, and that text also labels a failing row.
  const Case cases[] = {
      {"select 1", "select 1"},
      {"", ""},
      {"edit \x1b[2J", "edit \\x1B[2J"},
      {"ok\a", "ok\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there", "tab\\there"},
      {"cr\r", "cr\\r"},
      {"nl\n", "nl\\n"},
      {"del\x7f", "del\\x7F"},
      {"Druck \xc3\xa4 \xe2\x80\xa6", "Druck \xc3\xa4 \xe2\x80\xa6"},
      {"back\\slash", "back\\slash"},
  };
  // The trace shows the expected text, so a failing row can be identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Printable(c.text), c.shown);
  }
}

}  // namespace
}  // namespace gnx::text
