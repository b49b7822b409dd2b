// Tagged values and 16-bit flags shared by host and module.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace gnx {

// A 16-bit boolean as the host interfaces carry it: true is -1, false is 0.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;

// A current value or an argument value. Empty stands for "nothing stored yet";
// where a value is compared with a number it counts as 0.
//
// The wire's own kinds have their tags too: a 32-bit unsigned integer (u32) and a single
// float (f32), so a value read from a device keeps its exact width. Both read as numbers
// like the others: AsDouble widens them exactly; AsLong saturates a u32 above 2^31-1;
// AsString gives a u32 in full and an f32 in its shortest single-precision decimal
// ("0.0123", not the widened double's digits).
class Value {
 public:
  // New alternatives go at the end: a tag is the variant's index.
  using Storage =
      std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, double, std::string, std::uint32_t, float>;
  enum class Tag { kEmpty, kByte, kShort, kLong, kDouble, kString, kULong, kFloat };

  Value() = default;
  Value(std::uint8_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(std::int16_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(std::int32_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(double v) : v_(v) {}                    // NOLINT(google-explicit-constructor)
  Value(std::uint32_t v) : v_(v) {}             // NOLINT(google-explicit-constructor)
  Value(float v) : v_(v) {}                     // NOLINT(google-explicit-constructor)
  Value(std::string v) : v_(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  Value(const char* v) : v_(std::string(v)) {}  // NOLINT(google-explicit-constructor)

  Tag tag() const { return static_cast<Tag>(v_.index()); }
  bool empty() const { return tag() == Tag::kEmpty; }
  bool is_number() const { return tag() != Tag::kString; }
  const Storage& storage() const { return v_; }

  // Numeric reading; empty is 0, a string that is not a number is 0.
  double AsDouble() const;
  // Truncating integer reading of AsDouble, saturated to the 32-bit range.
  std::int32_t AsLong() const;
  std::string AsString() const;  // numbers in their shortest decimal form

  // "empty", "7:i16", "3.6:f64", "4000000000:u32", "0.25:f32", "\"abc\"" and so on: the
  // form traces use.
  std::string Describe() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

const char* TagName(Value::Tag tag);

}  // namespace gnx
