// Prompt texts: %{n} fields, display formats and option lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gnx/value.h"

namespace gnx::methods {

// A value as a display format shows it: "%G", "6.4f", ".1f", "4d", "10u", "x" and the like
// (a leading "%" is optional). A format that is not one number conversion, a text value,
// or an empty format gives the value's plain decimal form.
std::string FormatValue(const Value& value, std::string_view display_format);

// Fills every %{n} of `text` with show(ids[n]). A field whose n is beyond `ids` becomes
// "<%{n}?>"; what show gives for an id that names no variable is its own affair.
// Anything else, including a lone "%", stays as it is.
std::string ExpandFields(std::string_view text, std::span<const std::int32_t> ids,
                         const std::function<std::string(std::int32_t id)>& show);

// "a;b;c" -> {"a", "b", "c"}; an empty text gives no options.
std::vector<std::string> SplitOptions(std::string_view options);

}  // namespace gnx::methods
