// The one reading of values that --set, run scripts and the terminal share.
#include "platform/values/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gnx::values {
namespace {

// Each row pairs a text with the exact Value expected. Both the tag and the number must match, so
// a right number in the wrong width fails.
TEST(ParseValueTest, EachFormGivesItsType) {
  struct Case {
    const char* text;
    Value value;
  };
  // The boundary rows pin the widths: -32768 and 32767 stay 16-bit, one step past either gives
  // 32-bit, and one step past 32 bits gives a double.
  const Case cases[] = {
      // integers: the narrowest of 16 and 32 bits, else a double
      {"7", Value(std::int16_t{7})},
      {"0", Value(std::int16_t{0})},
      {"-32768", Value(std::int16_t{-32768})},
      {"32767", Value(std::int16_t{32767})},
      {"32768", Value(std::int32_t{32768})},
      {"-32769", Value(std::int32_t{-32769})},
      {"2147483647", Value(std::int32_t{2147483647})},
      {"2147483648", Value(2147483648.0)},
      {"-2147483649", Value(-2147483649.0)},
      {"99999999999999999999", Value(1e20)},
      {"+5", Value(std::int16_t{5})},
      {"+40000", Value(std::int32_t{40000})},
      // a point or an exponent makes a double
      {"12.5", Value(12.5)},
      {"-0.25", Value(-0.25)},
      {"+0.5", Value(0.5)},
      {"5.", Value(5.0)},
      {".5", Value(0.5)},
      {"1e3", Value(1000.0)},
      {"2E-2", Value(0.02)},
      {"inf", Value(std::numeric_limits<double>::infinity())},
      {"-inf", Value(-std::numeric_limits<double>::infinity())},
      // quotes make a text of anything
      {"\"42\"", Value("42")},
      {"\"two words\"", Value("two words")},
      {"\"\"", Value("")},
      // everything else is a text as written
      {"bar", Value("bar")},
      {"PT-101", Value("PT-101")},
      {"", Value("")},
      {"\"", Value("\"")},
      {"\"open", Value("\"open")},
      {"0x10", Value("0x10")},
      {"1,5", Value("1,5")},
      {"12 ", Value("12 ")},
      {" 12", Value(" 12")},
      {"++5", Value("++5")},
      {"+-5", Value("+-5")},
      {"+", Value("+")},
      {"-", Value("-")},
      {"1e", Value("1e")},
      {"5m", Value("5m")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // Each text is parsed independently; ParseValue keeps no state between calls.
    Value v = ParseValue(c.text);
    // The whole Values are compared, and Describe shows what was actually read when they differ.
    EXPECT_EQ(v, c.value) << v.Describe();
  }
  // nan is checked apart from the table because a NaN never equals itself, so a row for it could
  // not pass.
  Value nan = ParseValue("nan");
  // ASSERT stops the test before AsDouble is called on a value of another tag.
  ASSERT_EQ(nan.tag(), Value::Tag::kDouble) << nan.Describe();
  EXPECT_TRUE(std::isnan(nan.AsDouble()));
}

// Assignments split at the first "=" only, and quotes in the value still turn it into a text.
TEST(ParseAssignmentTest, SplitsAtTheFirstEqualsSign) {
  struct Case {
    const char* text;
    std::optional<Assignment> expected;
  };
  // The rejected rows cover input with no "=", an empty name, and the empty input.
  const Case cases[] = {
      {"format=5", Assignment{"format", Value(std::int16_t{5})}},
      {"tag=PT-101", Assignment{"tag", Value("PT-101")}},
      {"tag=", Assignment{"tag", Value("")}},
      {"a=b=c", Assignment{"a", Value("b=c")}},
      {"x=\"1=2\"", Assignment{"x", Value("1=2")}},
      {"novalue", std::nullopt},
      {"=5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseAssignment(c.text);
    // Presence is compared first, and ASSERT stops before an empty optional is dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // A rejected case has nothing more to compare.
    if (!got) continue;
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->value, c.expected->value) << got->value.Describe();
  }
}

}  // namespace
}  // namespace gnx::values
