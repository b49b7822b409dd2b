/*
 * Checks the JSON form for one value of each kind. The cases include an unsigned value above the
 * signed 32-bit range and a single written as its shortest decimal. They also include non-finite
 * numbers written as text.
 */
#include "platform/values/value_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gnx::values {
namespace {

using json = nlohmann::ordered_json;

TEST(ValueJsonTest, EachTagHasItsJsonForm) {
  struct Case {
    Value value;
    json expected;
  };
  // The expected JSON type matters as well as the value, so 200 and "200" would not compare equal.
  const Case cases[] = {
      {Value(), nullptr},
      {Value(std::uint8_t{200}), 200},
      {Value(std::int16_t{-7}), -7},
      {Value(std::int32_t{70000}), 70000},
      {Value(0.25), 0.25},
      {Value("bar"), "bar"},
      {Value(""), ""},
      {Value(std::uint32_t{4000000000u}), 4000000000u},
      {Value(0.1f), 0.1},  // the single's own shortest decimal, not 0.10000000149011612
      {Value(std::numeric_limits<double>::infinity()), "inf"},  // JSON has no infinity
      {Value(std::numeric_limits<float>::quiet_NaN()), "nan"},
  };
  for (const Case& c : cases) {
    // Describe names the value in the failure message.
    SCOPED_TRACE(c.value.Describe());
    EXPECT_EQ(ValueJson(c.value), c.expected);
  }
}

}  // namespace
}  // namespace gnx::values
