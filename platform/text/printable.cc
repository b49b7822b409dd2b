/*
 * Copies a text byte by byte and replaces each control byte with a backslash escape, so it shows
 * as visible characters.
 */
#include "platform/text/printable.h"

namespace gnx::text {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The cast to unsigned makes UTF-8 bytes from 0x80 up compare as large, so they are copied
    // unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      // The high nibble comes first, then the low one: 0x1B is written as "\x1B".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace gnx::text
