#include "platform/error/fail.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace gnx {
namespace {

Error Caught(const std::function<void()>& fail) {
  try {
    fail();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was thrown";
  return Error(0, "", "");
}

TEST(Failure, RaisesTheRoomsErrorWithItsSourceAndNumber) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::int32_t number;
    std::string source;
    std::string description;
  };
  constexpr Failure kFail{"session"};
  constexpr Failure kBadArgument{"engine", kErrInvalidArg};
  const Case cases[] = {
      {"plain", [&] { kFail("no reply"); }, kErrFail, "session", "no reply"},
      {"its own number", [&] { kBadArgument("field 3"); }, kErrInvalidArg, "engine", "field 3"},
      {"errno text", [&] { kFail("x.json: cannot read", ENOENT); }, kErrFail, "session",
       "x.json: cannot read: " + std::string(std::strerror(ENOENT))},
      {"no errno", [&] { kFail("x.json: cannot read", 0); }, kErrFail, "session", "x.json: cannot read"},
      {"again keeps the cause's number", [&] { kFail.Again(Error(kErrNotFound, "inner", "gone"), "command 3: "); },
       kErrNotFound, "session", "command 3: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = Caught(c.fail);
    EXPECT_EQ(e.number(), c.number);
    EXPECT_EQ(e.source(), c.source);
    EXPECT_EQ(e.description(), c.description);
  }
}

}  // namespace
}  // namespace gnx
