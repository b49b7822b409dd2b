/*
 * Checks the shifts against a table of type, count and expected result. Also checks the error each
 * routine raises for a type it cannot shift, the overflow for a count that cannot be negated, and
 * which doubles IsNotFinite flags. Each row runs under SCOPED_TRACE, so a failure names its case.
 */
#include "module/support/binary_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gnx/error.h"

namespace gnx::module {
namespace {

// Picks which public routine a row calls.
enum class Op { kRight, kLeft };

struct ShiftCase {
  const char* what;
  Op op;
  Value in;
  std::int32_t count;
  Value out;
};

TEST(BinaryShiftTest, ShiftsByTypeAndCount) {
  // Rows cover the sign bit, counts at the full width, the zeros a logical right shift brings in
  // (a short -1 >> 1 gives 32767) and negative counts. They also cover a count of 0, which returns
  // even a text or a double unchanged, because Shift returns before it looks at the type.
  const ShiftCase cases[] = {
      {"short 16384 << 1 reaches the sign bit", Op::kLeft, std::int16_t{16384}, 1, std::int16_t{-32768}},
      {"short -1 << 15", Op::kLeft, std::int16_t{-1}, 15, std::int16_t{-32768}},
      {"short << 16 clears", Op::kLeft, std::int16_t{-1}, 16, std::int16_t{0}},
      {"long 1 << 31", Op::kLeft, std::int32_t{1}, 31, std::int32_t{std::numeric_limits<std::int32_t>::min()}},
      {"long << 32 clears", Op::kLeft, std::int32_t{1}, 32, std::int32_t{0}},
      {"byte bits past 8 are lost", Op::kLeft, std::uint8_t{0x81}, 1, std::uint8_t{0x02}},
      {"byte << 8 clears", Op::kLeft, std::uint8_t{255}, 8, std::uint8_t{0}},
      {"short -32768 >> 15", Op::kRight, std::int16_t{-32768}, 15, std::int16_t{1}},
      {"long min >> 31", Op::kRight, std::int32_t{std::numeric_limits<std::int32_t>::min()}, 31, std::int32_t{1}},
      {"byte 200 >> 3", Op::kRight, std::uint8_t{200}, 3, std::uint8_t{25}},
      {"byte >> 8 clears", Op::kRight, std::uint8_t{200}, 8, std::uint8_t{0}},
      // A true logical shift: zeros come in from the top, nothing is rounded.
      {"short 3 >> 1", Op::kRight, std::int16_t{3}, 1, std::int16_t{1}},
      {"short -1 >> 1", Op::kRight, std::int16_t{-1}, 1, std::int16_t{32767}},
      {"long -1 >> 1", Op::kRight, std::int32_t{-1}, 1, std::int32_t{2147483647}},
      {"long 7 >> 2", Op::kRight, std::int32_t{7}, 2, std::int32_t{1}},
      {"short >> 16 clears", Op::kRight, std::int16_t{-1}, 16, std::int16_t{0}},
      {"long >> 32 clears", Op::kRight, std::int32_t{-1}, 32, std::int32_t{0}},
      {"negative count turns right into left", Op::kRight, std::int16_t{3}, -2, std::int16_t{12}},
      {"negative count turns left into right", Op::kLeft, std::int32_t{12}, -2, std::int32_t{3}},
      {"count 0 keeps a text", Op::kRight, Value("abc"), 0, Value("abc")},
      {"count 0 keeps a double", Op::kLeft, 2.5, 0, 2.5},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.what);
    Value got = c.op == Op::kRight ? RShift(c.in, c.count) : LShift(c.in, c.count);
    // Describe() shows the actual value when the comparison fails.
    EXPECT_EQ(got, c.out) << got.Describe();
  }
}

// For a negative count, Shift recurses in the opposite direction before the type is checked. The
// error source therefore names the opposite routine from the one called.
TEST(BinaryShiftTest, OtherTypesAreRejectedByTheRoutineThatShifts) {
  struct Case {
    Op op;
    Value in;
    std::int32_t count;
    const char* source;
  } cases[] = {
      {Op::kRight, Value("abc"), 1, "BinaryShift.RShift"},
      {Op::kLeft, 1.5, 3, "BinaryShift.LShift"},
      {Op::kRight, Value(), 2, "BinaryShift.RShift"},
      // With a negative count the other routine finds the bad type.
      {Op::kRight, Value("abc"), -1, "BinaryShift.LShift"},
      {Op::kLeft, 1.5, -1, "BinaryShift.RShift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      // The result is discarded; reaching the next line means no error was thrown.
      c.op == Op::kRight ? RShift(c.in, c.count) : LShift(c.in, c.count);
      FAIL() << "no error";
    } catch (const Error& e) {
      // number() is signed, so the unsigned constant is cast to the same 32-bit pattern before
      // comparing.
      EXPECT_EQ(e.number(), static_cast<std::int32_t>(0x80070057u));
      EXPECT_EQ(e.source(), c.source);
      EXPECT_EQ(e.description(), "wrong data type");
    }
  }
}

// kMin is the only count whose negation overflows int32_t. The shifted value does not matter,
// because the check comes before the tag is read.
TEST(BinaryShiftTest, TheCountThatCannotBeNegatedIsAnOverflow) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  for (Op op : {Op::kRight, Op::kLeft}) {
    try {
      op == Op::kRight ? RShift(std::int16_t{1}, kMin) : LShift(std::int16_t{1}, kMin);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kErrOverflow);
      EXPECT_EQ(e.description(), "overflow");
    }
  }
}

// max has the largest exponent below all ones, and denorm_min has an exponent of zero; neither
// counts, and neither does either sign of zero. NaN and infinity of both signs do count.
TEST(IsNotFiniteTest, OnlyAllOnesExponentsCount) {
  EXPECT_EQ(IsNotFinite(std::numeric_limits<double>::quiet_NaN()), kTrue);
  EXPECT_EQ(IsNotFinite(-std::numeric_limits<double>::quiet_NaN()), kTrue);
  EXPECT_EQ(IsNotFinite(std::numeric_limits<double>::infinity()), kTrue);
  EXPECT_EQ(IsNotFinite(-std::numeric_limits<double>::infinity()), kTrue);
  EXPECT_EQ(IsNotFinite(std::numeric_limits<double>::max()), kFalse);
  EXPECT_EQ(IsNotFinite(std::numeric_limits<double>::denorm_min()), kFalse);
  EXPECT_EQ(IsNotFinite(0.0), kFalse);
  EXPECT_EQ(IsNotFinite(-0.0), kFalse);
}

}  // namespace
}  // namespace gnx::module
