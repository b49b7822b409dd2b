#include "gnx/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "gnx/plugin.h"

namespace gnx {
namespace {

// What a Value carries across the boundary, as ABI version 1 has it. A change to any of it
// must move kAbiVersion (include/gnx/plugin.h); then these pins move with it.
static_assert(kAbiVersion == 1, "the ABI version moved: pin what a Value carries in the new version here");
static_assert(std::is_same_v<Value::Storage, std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t,
                                                          double, std::string, std::uint32_t, float>>,
              "Value::Storage changed: move kAbiVersion");
static_assert(static_cast<int>(Value::Tag::kEmpty) == 0 && static_cast<int>(Value::Tag::kByte) == 1 &&
                  static_cast<int>(Value::Tag::kShort) == 2 && static_cast<int>(Value::Tag::kLong) == 3 &&
                  static_cast<int>(Value::Tag::kDouble) == 4 && static_cast<int>(Value::Tag::kString) == 5 &&
                  static_cast<int>(Value::Tag::kULong) == 6 && static_cast<int>(Value::Tag::kFloat) == 7,
              "a Value::Tag changed: move kAbiVersion");
// NOLINTNEXTLINE(misc-redundant-expression): the two sides are the same only while a Value is its storage
static_assert(sizeof(Value) == sizeof(Value::Storage) && alignof(Value) == alignof(Value::Storage),
              "a Value carries more than its storage: move kAbiVersion");
static_assert(sizeof(Value) == 40 && alignof(Value) == 8, "a Value changed its size: move kAbiVersion");

struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): in the order the rows read
  Value value;
  Value::Tag tag;
  std::string describe;
  double as_double;
  std::int32_t as_long;
  std::string as_string;
};

// Every tag's numeric and textual readings, the wire's two kinds (u32, f32) at their edges.
TEST(ValueTest, EveryTagReadsAsNumberAndText) {
  const Case cases[] = {
      {Value(), Value::Tag::kEmpty, "empty", 0, 0, ""},
      {Value(std::uint8_t{200}), Value::Tag::kByte, "200:u8", 200, 200, "200"},
      {Value(std::int16_t{-7}), Value::Tag::kShort, "-7:i16", -7, -7, "-7"},
      {Value(std::int32_t{70000}), Value::Tag::kLong, "70000:i32", 70000, 70000, "70000"},
      {Value(3.5), Value::Tag::kDouble, "3.5:f64", 3.5, 3, "3.5"},
      {Value("12.5"), Value::Tag::kString, "\"12.5\"", 12.5, 12, "12.5"},
      // A u32 above the signed range: exact as a double and as text, saturated as a long.
      {Value(std::uint32_t{4000000000u}), Value::Tag::kULong, "4000000000:u32", 4000000000.0,
       std::numeric_limits<std::int32_t>::max(), "4000000000"},
      {Value(std::uint32_t{0xFFFFFFFFu}), Value::Tag::kULong, "4294967295:u32", 4294967295.0,
       std::numeric_limits<std::int32_t>::max(), "4294967295"},
      // A single shows its own shortest decimal, never the widened double's digits.
      {Value(0.0123f), Value::Tag::kFloat, "0.0123:f32", static_cast<double>(0.0123f), 0, "0.0123"},
      {Value(-2.5f), Value::Tag::kFloat, "-2.5:f32", -2.5, -2, "-2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.describe);
    EXPECT_EQ(c.value.tag(), c.tag);
    EXPECT_EQ(c.value.Describe(), c.describe);
    EXPECT_EQ(c.value.AsDouble(), c.as_double);
    EXPECT_EQ(c.value.AsLong(), c.as_long);
    EXPECT_EQ(c.value.AsString(), c.as_string);
  }
}

TEST(ValueTest, NewTagsKeepTheirTypeInComparisonsAndNames) {
  EXPECT_NE(Value(std::uint32_t{5}), Value(std::int32_t{5}));
  EXPECT_NE(Value(0.5f), Value(0.5));
  EXPECT_EQ(Value(0.5f), Value(0.5f));
  EXPECT_STREQ(TagName(Value::Tag::kULong), "ulong");
  EXPECT_STREQ(TagName(Value::Tag::kFloat), "float");
  Value nan(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan.AsDouble()));
  EXPECT_EQ(nan.AsLong(), 0);
  EXPECT_EQ(nan.Describe(), "nan:f32");
}

}  // namespace
}  // namespace gnx
