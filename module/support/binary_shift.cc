/*
 * Logical shifts for byte, short and long values, plus a test for non-finite doubles. RShift and
 * LShift both enter Shift. Shift turns a negative count into the opposite shift by the negated
 * count, and returns any value unchanged for a count of 0. Otherwise it dispatches by tag to
 * ShiftPattern, which shifts the bit pattern as unsigned.
 */
#include "module/support/binary_shift.h"

#include <bit>
#include <limits>

#include "gnx/error.h"

namespace gnx::module {
namespace {

enum class Direction { kRight, kLeft };

// Names the routine in errors. Once a negative count has flipped the direction, errors name the
// opposite routine.
const char* SourceOf(Direction d) { return d == Direction::kRight ? "BinaryShift.RShift" : "BinaryShift.LShift"; }

// Shifts the bit pattern as unsigned; a count at or above the width clears everything.
template <class Signed>
Signed ShiftPattern(Signed v, std::int32_t count, Direction d) {
  using Unsigned = std::make_unsigned_t<Signed>;
  constexpr int kWidth = std::numeric_limits<Unsigned>::digits;
  // Shifting by the full width or more is undefined in C++, so such counts return 0 before any
  // shift happens.
  if (count >= kWidth) return 0;
  auto bits = static_cast<Unsigned>(v);
  bits = d == Direction::kRight ? static_cast<Unsigned>(bits >> count) : static_cast<Unsigned>(bits << count);
  return static_cast<Signed>(bits);
}

Value Shift(const Value& value, std::int32_t count, Direction d) {
  if (count < 0) {
    // This is the one count whose negation cannot be represented in 32 bits.
    if (count == std::numeric_limits<std::int32_t>::min()) {
      throw Error(kErrOverflow, SourceOf(d), "overflow");
    }
    return Shift(value, -count, d == Direction::kRight ? Direction::kLeft : Direction::kRight);
  }
  if (count == 0) return value;
  switch (value.tag()) {
    case Value::Tag::kByte:
      return ShiftPattern(std::get<std::uint8_t>(value.storage()), count, d);
    case Value::Tag::kShort:
      return ShiftPattern(std::get<std::int16_t>(value.storage()), count, d);
    case Value::Tag::kLong:
      return ShiftPattern(std::get<std::int32_t>(value.storage()), count, d);
    default:
      throw Error(kErrInvalidArg, SourceOf(d), "wrong data type");
  }
}

}  // namespace

Value RShift(const Value& value, std::int32_t count) { return Shift(value, count, Direction::kRight); }
Value LShift(const Value& value, std::int32_t count) { return Shift(value, count, Direction::kLeft); }

Flag IsNotFinite(double x) {
  // The upper word holds the sign and the 11-bit exponent. An exponent with all bits set means
  // infinity or NaN, whatever the sign or mantissa.
  auto upper = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
  return (upper & 0x7FF00000u) == 0x7FF00000u ? kTrue : kFalse;
}

}  // namespace gnx::module
