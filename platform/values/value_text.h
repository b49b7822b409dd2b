// Values as a user writes them: on the command line (--set NAME=VALUE), in a run script
// (edit VALUE, reply ... NAME=VALUE) and in the terminal's dialogs. One reading for all.
//
//   "text"                    a text, without its quotes ("42" stays a text)
//   an integer (+/- allowed)  a 16-bit value; a 32-bit one when it does not fit in 16 bits;
//                             a double when it does not fit in 32 bits either
//   a number with a point or an exponent, inf, nan
//                             a double
//   anything else             a text, as written (also the empty text)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gnx/value.h"

namespace gnx::values {

Value ParseValue(std::string_view text);

struct Assignment {
  std::string name;
  Value value;
};

// "NAME=VALUE", split at the first "="; the value is read by ParseValue. Nothing when there
// is no "=" or no name before it.
std::optional<Assignment> ParseAssignment(std::string_view text);

}  // namespace gnx::values
