// Text from a user or a file, made safe to echo in a message: control bytes would move the
// terminal's cursor, ring its bell or hide what follows.
#pragma once

#include <string>
#include <string_view>

namespace gnx::text {

// `text` with every control byte (below 0x20, and 0x7F) written as \t, \r, \n or \xNN.
// Everything else, UTF-8 included, stays as it is.
std::string Printable(std::string_view text);

}  // namespace gnx::text
