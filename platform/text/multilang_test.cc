/*
 * Tests selection with a table of texts and requested languages, checks that Segments keeps the
 * segments in order, and tests the environment lookup. That last test sets the locale variables
 * and then restores them.
 */
#include "platform/text/multilang.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace gnx::text {
namespace {

TEST(MultiLanguageTextTest, SelectsTheSegmentOfALanguage) {
  struct Case {
    const char* text;
    const char* language;
    const char* expected;
  } cases[] = {
      {"Device status|de|Gerätestatus", "de", "Gerätestatus"},
      {"Device status|de|Gerätestatus", "en", "Device status"},
      {"Device status|de|Gerätestatus", "fr", "Device status"},
      {"SET 20 mA VALUE|049SETZE 20 mA WERT", "de", "SETZE 20 mA WERT"},
      {"SET 20 mA VALUE|049SETZE 20 mA WERT", "en", "SET 20 mA VALUE"},
      {"|en|MIN. ALARM|de|MIN. ALARM", "en", "MIN. ALARM"},
      {"|en|Clear|de|Löschen", "fr", "Clear"},
      {"Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu", "kt", "tagu"},
      {"Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu", "fr", "Référence"},
      {"PV|fr|VP|de|PV|kt|.b.PV.e.", "kt", ".b.PV.e."},
      {"", "de", ""},
      {"plain", "de", "plain"},
      // A bar that is no tag stays text.
      {"a|b|c", "de", "a|b|c"},
      {"x|DE|y", "de", "x|DE|y"},
      {"50|04", "de", "50|04"},
  };
  for (const Case& c : cases) {
    // The trace labels any failure with the case's text and language.
    SCOPED_TRACE(std::string(c.text) + " / " + c.language);
    EXPECT_EQ(Select(c.text, c.language), c.expected);
  }
}

TEST(MultiLanguageTextTest, SegmentsKeepTheirOrder) {
  // Four segments result: the untagged default "A", then "fr", "de", and the segment opened by
  // "|049".
  auto s = Segments("A|fr|B|de|C|049D");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (std::pair<std::string, std::string>{"", "A"}));
  EXPECT_EQ(s[1], (std::pair<std::string, std::string>{"fr", "B"}));
  // The numeric tag is reported as "de", the same as the spelled-out tag.
  EXPECT_EQ(s[3], (std::pair<std::string, std::string>{"de", "D"}));
}

TEST(MultiLanguageTextTest, LanguageFromTheEnvironment) {
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* v : vars) {
    // The current values are saved first, so the test leaves the process environment as it found
    // it.
    if (const char* old = std::getenv(v)) saved.emplace_back(v, old);
    ::unsetenv(v);
  }
  // With all four variables unset, the lookup falls back to "en".
  EXPECT_EQ(LanguageFromEnvironment(), "en");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LanguageFromEnvironment(), "de");
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  // LC_ALL is checked before LANG, so it wins here.
  EXPECT_EQ(LanguageFromEnvironment(), "kt");
  ::setenv("LC_ALL", "C", 1);
  // "C" is skipped, so the lookup falls through LC_MESSAGES to LANG's "de".
  EXPECT_EQ(LanguageFromEnvironment(), "de");
  for (const char* v : vars) ::unsetenv(v);
  // Every variable is unset before the saved ones are restored, so variables that started unset
  // stay unset.
  for (const auto& [v, old] : saved) ::setenv(v, old.c_str(), 1);
}

}  // namespace
}  // namespace gnx::text
