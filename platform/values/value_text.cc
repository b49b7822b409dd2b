/*
 * Reads a value from user text. Quotes give a text, and an integer gives the narrowest of 16 and
 * 32 bits. Other numbers give a double, and anything else is a text as written. WithoutPlus drops
 * a leading plus that the conversions reject, and Whole accepts a conversion only when it consumes
 * the whole string.
 */
#include "platform/values/value_text.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace gnx::values {
namespace {

// The number conversions do not take a leading "+"; a user may write one.
std::string_view WithoutPlus(std::string_view v) {
  // Only a single plus before a non-sign is dropped: "+5" becomes "5", while "+", "++5" and "+-5"
  // stay as they are and then fail to convert.
  if (v.size() >= 2 && v.front() == '+' && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
  return v;
}

template <class T>
std::optional<T> Whole(std::string_view v) {
  T out{};
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Rejecting partial parses keeps "12 ", "5m" and "1e" as texts.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

}  // namespace

Value ParseValue(std::string_view text) {
  // The size of at least two keeps a lone quote from being read as an empty quoted text.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return Value(std::string(text.substr(1, text.size() - 2)));
  }
  std::string_view number = WithoutPlus(text);
  if (auto i = Whole<long long>(number)) {
    if (*i >= std::numeric_limits<std::int16_t>::min() && *i <= std::numeric_limits<std::int16_t>::max()) {
      return Value(static_cast<std::int16_t>(*i));
    }
    if (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()) {
      return Value(static_cast<std::int32_t>(*i));
    }
  }
  // Integers beyond 32 bits fall through to here and become doubles, as do points, exponents, inf
  // and nan: "2147483648" gives 2147483648.0.
  if (auto d = Whole<double>(number)) return Value(*d);
  // The text as written is kept, including any plus sign.
  return Value(std::string(text));
}

std::optional<Assignment> ParseAssignment(std::string_view text) {
  std::size_t eq = text.find('=');
  // eq == 0 rejects an empty name such as "=5", and any later "=" stays in the value.
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return Assignment{std::string(text.substr(0, eq)), ParseValue(text.substr(eq + 1))};
}

}  // namespace gnx::values
