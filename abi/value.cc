/*
 * Reads a Value (empty, u8, i16, i32, double, string, u32 or float) as a double, a clamped 32-bit
 * integer, plain text or a typed description. AsDouble is the base numeric reading. AsLong clamps
 * it, and AsString falls back to AsLong for the byte, short and long tags. Floating values go
 * through to_chars in its shortest round-trip form, so a float prints its own digits rather than
 * those of the widened double.
 */
#include "gnx/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gnx {
namespace {

// to_chars with no precision writes the fewest digits that read back to the same value; "nan" is
// only returned if the conversion fails.
std::string ShortestDecimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// Converting the float itself, not a widened double, gives 0.0123f as "0.0123" instead of the long
// digit string of its double.
std::string ShortestDecimal(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

}  // namespace

double Value::AsDouble() const {
  switch (tag()) {
    case Tag::kEmpty:
      return 0;
    case Tag::kByte:
      return std::get<std::uint8_t>(v_);
    case Tag::kShort:
      return std::get<std::int16_t>(v_);
    case Tag::kLong:
      return std::get<std::int32_t>(v_);
    case Tag::kDouble:
      return std::get<double>(v_);
    case Tag::kULong:
      return std::get<std::uint32_t>(v_);
    case Tag::kFloat:
      return std::get<float>(v_);
    // The whole string must parse, or the result is 0: "12.5" gives 12.5, while "12.5x" and ""
    // give 0. from_chars takes no leading spaces or '+'.
    case Tag::kString: {
      const std::string& s = std::get<std::string>(v_);
      double d = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      return ec == std::errc() && ptr == s.data() + s.size() ? d : 0;
    }
  }
  // Reached only by a tag outside the enumerators listed.
  return 0;
}

// NaN reads as 0, and values beyond the int32 range clamp to its limits. A u32 of 4000000000 gives
// 2147483647, and -2.5 truncates toward zero to -2.
std::int32_t Value::AsLong() const {
  double d = AsDouble();
  if (std::isnan(d)) return 0;
  // The bounds are compared as doubles before the cast, because casting an out-of-range double to
  // int32 is undefined.
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

std::string Value::AsString() const {
  switch (tag()) {
    case Tag::kEmpty:
      return "";
    case Tag::kString:
      return std::get<std::string>(v_);
    case Tag::kDouble:
      return ShortestDecimal(std::get<double>(v_));
    case Tag::kULong:
      return std::to_string(std::get<std::uint32_t>(v_));
    case Tag::kFloat:
      return ShortestDecimal(std::get<float>(v_));
    // Byte, short and long fit in int32, so AsLong gives them exactly.
    default:
      return std::to_string(AsLong());
  }
}

// Appends the width as a suffix, for example "200:u8". A string is quoted, with only quote,
// backslash, newline and carriage return escaped; other bytes pass through unchanged.
std::string Value::Describe() const {
  switch (tag()) {
    case Tag::kEmpty:
      return "empty";
    case Tag::kByte:
      return std::to_string(std::get<std::uint8_t>(v_)) + ":u8";
    case Tag::kShort:
      return std::to_string(std::get<std::int16_t>(v_)) + ":i16";
    case Tag::kLong:
      return std::to_string(std::get<std::int32_t>(v_)) + ":i32";
    case Tag::kDouble:
      return ShortestDecimal(std::get<double>(v_)) + ":f64";
    case Tag::kULong:
      return std::to_string(std::get<std::uint32_t>(v_)) + ":u32";
    case Tag::kFloat:
      return ShortestDecimal(std::get<float>(v_)) + ":f32";
    case Tag::kString: {
      std::string out = "\"";
      for (char c : std::get<std::string>(v_)) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\r') {
          out += "\\r";
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
  }
  return "?";
}

const char* TagName(Value::Tag tag) {
  switch (tag) {
    case Value::Tag::kEmpty:
      return "empty";
    case Value::Tag::kByte:
      return "byte";
    case Value::Tag::kShort:
      return "short";
    case Value::Tag::kLong:
      return "long";
    case Value::Tag::kDouble:
      return "double";
    case Value::Tag::kString:
      return "string";
    case Value::Tag::kULong:
      return "ulong";
    case Value::Tag::kFloat:
      return "float";
  }
  return "?";
}

}  // namespace gnx
