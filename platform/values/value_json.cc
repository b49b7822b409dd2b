/*
 * Maps a Value to JSON by its tag. An empty value becomes null and a text stays a string. A finite
 * number becomes a JSON number, and a non-finite one becomes its text.
 */
#include "platform/values/value_json.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace gnx::values {

nlohmann::ordered_json ValueJson(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kEmpty:
      return nullptr;
    case Value::Tag::kString:
      return v.AsString();
    case Value::Tag::kDouble:
      if (!std::isfinite(v.AsDouble())) return v.AsString();
      return v.AsDouble();
    case Value::Tag::kFloat:
      if (!std::isfinite(v.AsDouble())) return v.AsString();
      // This goes through the value's text, so 0.1f becomes the double 0.1.
      return std::stod(v.AsString());  // the single's shortest decimal, not its widened digits
    case Value::Tag::kULong:
      // The value is read directly as an unsigned 32-bit number, so 4000000000 is written as that
      // number.
      return std::get<std::uint32_t>(v.storage());
    default:
      // Every remaining tag, including the narrower integers, goes through AsLong.
      return v.AsLong();
  }
}

}  // namespace gnx::values
