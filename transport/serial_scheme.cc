/*
 * Defines the serial: address scheme as one row of callbacks. ParsePart turns the path after the
 * prefix into a SerialTarget. ParseOption then changes that target, or the address's master role,
 * once for each option. Format adds only the options that differ from their defaults and returns
 * the path, and Open hands the settings to SerialMaster. ParseOption, Format and Open all read the
 * target that ParsePart stored, so ParsePart must run on the address first.
 */
#include "transport/serial_scheme.h"

#include <charconv>

#include "transport/serial.h"

namespace transport {
namespace {

// The option names this scheme's row lists; ParseOption reads any name other than baud or rts as
// master.
constexpr std::string_view kOptions[] = {"baud", "rts", "master"};

void ParsePart(std::string_view part, DeviceUri& uri) {
  if (part.empty()) throw Error(ErrorCode::kBadAddress, "missing device path (serial:/dev/ttyUSB0)");
  uri.target = SerialTarget{.path = std::string(part)};
}

void ParseOption(const UriOption& option, DeviceUri& uri) {
  SerialTarget& target = uri.Target<SerialTarget>();
  const std::string_view value = option.value;
  if (option.name == "baud") {
    int baud = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), baud);
    // The whole value must be digits that from_chars reads to the end: "12x" stops early, so end
    // misses the value's end, and an empty value is refused outright.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !IsSupportedBaud(baud)) {
      BadOptionValue(option, "a supported baud rate (1200 for HART)");
    }
    target.baud = baud;
  } else if (option.name == "rts") {
    if (value != "0" && value != "1") BadOptionValue(option, "0 or 1");
    target.rts = value == "1";
  } else {
    if (value != "primary" && value != "secondary") BadOptionValue(option, "primary or secondary");
    uri.secondary_master = value == "secondary";
  }
}

std::string Format(const DeviceUri& uri, std::vector<std::string>& options) {
  const SerialTarget& target = uri.Target<SerialTarget>();
  // Compared with a fresh SerialTarget's baud, so a target at the default 1200 adds no baud
  // option.
  if (target.baud != SerialTarget{}.baud) options.push_back("baud=" + std::to_string(target.baud));
  if (target.rts) options.emplace_back("rts=1");
  if (uri.secondary_master) options.emplace_back("master=secondary");
  return target.path;
}

std::unique_ptr<hart::Transport> Open(const DeviceUri& uri, const OpenOptions& options) {
  const SerialTarget& target = uri.Target<SerialTarget>();
  return SerialMaster::Open(
      {.path = target.path, .line = {.baud = target.baud, .rts = target.rts, .tap = options.tap}});
}

}  // namespace

constexpr SchemeRow kSerialScheme{.prefix = "serial:",
                                  .part = "PATH",
                                  .options = kOptions,
                                  .parse_part = ParsePart,
                                  .parse_option = ParseOption,
                                  .format = Format,
                                  .open = Open};

}  // namespace transport
