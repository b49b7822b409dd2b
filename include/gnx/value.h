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
class Value {
 public:
  using Storage = std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, double, std::string>;
  enum class Tag { kEmpty, kByte, kShort, kLong, kDouble, kString };

  Value() = default;
  Value(std::uint8_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(std::int16_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(std::int32_t v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  Value(double v) : v_(v) {}                    // NOLINT(google-explicit-constructor)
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

  // "empty", "7:i16", "3.6:f64", "\"abc\"" and so on: the form traces use.
  std::string Describe() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

const char* TagName(Value::Tag tag);

}  // namespace gnx
