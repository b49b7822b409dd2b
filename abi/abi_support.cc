/*
 * Shared helpers for both sides of the plugin boundary: an error whose message carries its numeric
 * code in hex, the registry folder chosen from environment variables, GUID text in the braced hex
 * form and its parser, and a name for each item kind. None of them keeps state, so they can be
 * called in any order.
 */
#include "gnx/abi_support.h"

#include <cstdio>
#include <cstdlib>

#include "gnx/error.h"
#include "gnx/host.h"
#include "gnx/plugin.h"

namespace gnx {

// The message is built in the base initializer, which runs before the members, so the lambda reads
// source and description before they are moved; number -5 shows as "0xFFFFFFFB".
Error::Error(std::int32_t number, std::string source, std::string description)
    : std::runtime_error([&] {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(number));
        return source + ": " + description + " (" + code + ")";
      }()),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

// Precedence: GNX_REGISTRY_DIR as given, then XDG_CONFIG_HOME/gnx/registry, then
// HOME/.config/gnx/registry, then ".gnx-registry" relative to the working directory; a variable
// that is set but empty counts as unset.
std::filesystem::path RegistryDirectory() {
  if (const char* dir = std::getenv("GNX_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "gnx" / "registry";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config" / "gnx" / "registry";
  }
  return ".gnx-registry";
}

std::string ToString(const Guid& g) {
  // The braced form is 38 characters, so 40 leaves room for the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

bool ParseGuid(const std::string& text, Guid* out) {
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  int used = 0;
  // %n stores how many characters were consumed; requiring both the size and that count to be 38
  // means the closing brace matched and nothing trails it. On any failure out is left untouched.
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
      used != 38) {
    return false;
  }
  out->data1 = d1;
  out->data2 = static_cast<std::uint16_t>(d2);
  out->data3 = static_cast<std::uint16_t>(d3);
  for (int i = 0; i < 8; ++i) out->data4[i] = static_cast<std::uint8_t>(b[i]);
  return true;
}

// Each entry of item_kinds.def expands to one case returning its text, with or without a record; a
// code not listed there gives "unknown".
const char* ItemKindName(std::int32_t kind) {
  switch (kind) {
#define GNX_ITEM_KIND(Name, code, text, ...) \
  case k##Name##Item:                        \
    return text;
#define GNX_RECORDLESS_ITEM_KIND(Name, code, text) \
  case k##Name##Item:                              \
    return text;
#include "gnx/item_kinds.def"
    default:
      return "unknown";
  }
}

}  // namespace gnx
