/*
 * Parses, formats and opens device addresses through one process-wide table of scheme rows.
 * ParseDeviceUri splits the text into the scheme's prefix, its own part and '&'-joined options. It
 * handles poll and id itself, passes the other options to the row that names them, and wraps any
 * Error(kBadAddress) with the whole address. FormatDeviceUri writes the row's part and options
 * back, then appends poll and id. The table starts with the built-in rows; rows registered later
 * go in front of them, so lookups and SchemeList see them first.
 */
#include "transport/device_uri.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "hart/frame.h"
#include "transport/hartip_scheme.h"
#include "transport/serial_scheme.h"

namespace transport {
namespace {

// The schemes of this folder; programs register theirs in front of them.
const SchemeRow* const kBuiltInSchemes[] = {&kHartIpScheme, &kHartIpUdpScheme, &kSerialScheme};

class SchemeTable {
 public:
  // A function-local static is built once, and C++ makes that first construction thread-safe; the
  // mutex guards every later access.
  static SchemeTable& Get() {
    static SchemeTable table;
    return table;
  }

  // Replacing a row of the same scheme keeps its position and leaves registered_ unchanged. A new
  // row goes in at index registered_, so registrations keep their order ahead of the built-ins.
  // For example, registering "sim" and then "x" gives [sim, x, hartip, hartip+udp, serial].
  void Register(const SchemeRow& row) {
    std::lock_guard lock(mutex_);
    auto same = [&](const SchemeRow& r) { return r.scheme() == row.scheme(); };
    if (auto it = std::find_if(rows_.begin(), rows_.end(), same); it != rows_.end()) {
      *it = row;
      return;
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(registered_++), row);
  }

  // Returns a copy, so the caller can use the row after the lock is released; Register keeps each
  // scheme at most once.
  std::optional<SchemeRow> Find(std::string_view scheme) const {
    std::lock_guard lock(mutex_);
    for (const SchemeRow& row : rows_) {
      if (row.scheme() == scheme) return row;
    }
    return std::nullopt;
  }

  std::vector<SchemeRow> Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }

 private:
  SchemeTable() {
    for (const SchemeRow* row : kBuiltInSchemes) rows_.push_back(*row);
  }

  mutable std::mutex mutex_;
  std::vector<SchemeRow> rows_;
  std::size_t registered_ = 0;  // rows registered by the program, in front of the built-in ones
};

// At most nine characters, so any accepted value is below 10^9 and fits a long. from_chars accepts
// a leading '-' here, so callers check the range themselves; a leading '+' or any trailing text is
// rejected.
std::optional<long> Number(std::string_view text) {
  long value = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

[[noreturn]] void Bad(const std::string& why) { throw Error(ErrorCode::kBadAddress, why); }

// A unique id: decimal or 0x-hex, 1 to kMaxUniqueId (0 is the broadcast address).
std::uint64_t UniqueId(const UriOption& option) {
  // The order of the checks picks the message: bad syntax (including a bare "0x") comes first,
  // then too large, then zero. from_chars reports result_out_of_range separately from bad syntax,
  // so an over-long number such as "0x4000000000000000000" gets the 38-bit message.
  std::string_view digits = option.value;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    BadOptionValue(option, "a long address as a number, decimal or 0x-hex");
  }
  if (ec == std::errc::result_out_of_range || value > hart::kMaxUniqueId) {
    BadOptionValue(option, "a long address of at most 38 bits (0x3FFFFFFFFF)");
  }
  if (value == 0) BadOptionValue(option, "a device's long address, not 0 (the broadcast address)");
  return value;
}

std::string Joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) out.append(out.empty() ? "" : ", ").append(name);
  return out;
}

bool Names(const SchemeRow& row, std::string_view name) {
  return std::find(row.options.begin(), row.options.end(), name) != row.options.end();
}

// One option of `row`'s address: poll and id for every scheme, the row's own, or a mistake.
// Returns its name.
std::string_view ParseOption(std::string_view option, const SchemeRow& row, DeviceUri& uri) {
  // Splits at the first '=', so a value may itself contain '='. For an option no row knows, the
  // message lists the generic and own options; for one another scheme knows, it names the prefixes
  // of those schemes.
  const auto eq = option.find('=');
  if (eq == std::string_view::npos) Bad("option '" + std::string(option) + "' has no value (NAME=VALUE)");
  const UriOption o{.name = option.substr(0, eq), .value = option.substr(eq + 1)};
  if (o.name == "poll") {
    auto n = Number(o.value);
    if (!n || *n < 0 || *n > 63) BadOptionValue(o, "a polling address 0-63");
    uri.poll = static_cast<int>(*n);
    return o.name;
  }
  if (o.name == "id") {
    uri.unique_id = UniqueId(o);
    return o.name;
  }
  if (Names(row, o.name)) {
    row.parse_option(o, uri);
    return o.name;
  }
  std::string owners;
  // Searches every row so the message can name the schemes that own this option, e.g. a serial
  // option given on a hartip address.
  for (const SchemeRow& other : SchemeTable::Get().Rows()) {
    if (Names(other, o.name)) owners.append(owners.empty() ? "" : ", ").append(other.prefix);
  }
  if (!owners.empty()) Bad("option '" + std::string(o.name) + "' applies to " + owners + " addresses only");
  const std::string own = Joined(row.options);
  Bad("unknown option '" + std::string(o.name) + "' (poll, id" + (own.empty() ? "" : ", " + own) + ")");
}

// Parse does the work without the address; ParseDeviceUri wraps its errors with the full text.
DeviceUri Parse(std::string_view text) {
  if (text.empty()) Bad("empty; use one of " + SchemeList());
  const std::optional<SchemeRow> row = SchemeTable::Get().Find(text.substr(0, text.find_first_of(":?")));
  if (!row || !text.starts_with(row->prefix)) Bad("unknown kind of address; use one of " + SchemeList());
  DeviceUri uri{.scheme = std::string(row->scheme())};
  std::string_view part = text.substr(row->prefix.size());
  std::string_view query;
  if (const auto q = part.find('?'); q != std::string_view::npos) {
    query = part.substr(q + 1);
    part = part.substr(0, q);
    if (query.empty()) Bad("empty option list after '?'");
  }
  // A row without parse_part accepts only an empty part, so "sim/x" is rejected.
  if (row->parse_part) {
    row->parse_part(part, uri);
  } else if (!part.empty()) {
    Bad("unknown kind of address; use one of " + SchemeList());
  }
  bool poll_given = false;
  // An empty option between "&&" fails in ParseOption for lack of '='. A trailing '&' leaves the
  // query empty and ends the loop.
  while (!query.empty()) {
    const auto amp = query.find('&');
    poll_given |= ParseOption(query.substr(0, amp), *row, uri) == "poll";
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  // "poll=0" written out counts as given, so it still conflicts with id.
  if (poll_given && uri.unique_id)
    Bad("options poll and id exclude each other: id= names the device by its long address");
  return uri;
}

// Needed because a DeviceUri can be built by hand with a scheme this program never registered.
SchemeRow RowOf(const DeviceUri& uri) {
  std::optional<SchemeRow> row = SchemeTable::Get().Find(uri.scheme);
  if (!row) Bad("no transport for '" + uri.scheme + "' addresses in this program; use one of " + SchemeList());
  return *row;
}

}  // namespace

void RegisterScheme(const SchemeRow& row) { SchemeTable::Get().Register(row); }

std::string SchemeList() {
  std::string out;
  for (const SchemeRow& row : SchemeTable::Get().Rows()) {
    out.append(out.empty() ? "" : ", ").append(row.prefix).append(row.part);
  }
  return out;
}

DeviceUri ParseDeviceUri(std::string_view text) {
  try {
    return Parse(text);
  } catch (const Error& e) {
    // Only Error is caught and rewrapped; other exceptions pass through unchanged.
    throw Error(ErrorCode::kBadAddress, "bad device address '" + std::string(text) + "': " + e.what());
  }
}

std::string FormatDeviceUri(const DeviceUri& uri) {
  const SchemeRow row = RowOf(uri);
  std::vector<std::string> options;
  // The row's own options come first, then poll only when it is not 0, then id. The first option
  // is joined by '?' and the rest by '&': own ["a=1"] with poll 3 gives "PREFIXPART?a=1&poll=3".
  std::string out = std::string(row.prefix) + (row.format ? row.format(uri, options) : "");
  if (uri.poll != 0) options.push_back("poll=" + std::to_string(uri.poll));
  if (uri.unique_id) options.push_back("id=" + hart::UniqueIdText(*uri.unique_id));
  for (std::size_t i = 0; i < options.size(); ++i) out += (i ? "&" : "?") + options[i];
  return out;
}

std::unique_ptr<hart::Transport> OpenTransport(const DeviceUri& uri, const OpenOptions& options) {
  return RowOf(uri).open(uri, options);
}

std::string ChosenDeviceAddress(const std::string& given) {
  if (!given.empty()) return given;
  // An empty GNX_DEVICE counts as unset.
  if (const char* env = std::getenv("GNX_DEVICE"); env != nullptr && *env != '\0') return env;
  return "sim";
}

void BadOptionValue(const UriOption& option, std::string_view expected) {
  Bad("option " + std::string(option.name) + "='" + std::string(option.value) + "': expected " + std::string(expected));
}

HostPort ParseHostPort(std::string_view text, std::optional<std::uint16_t> default_port) {
  HostPort out{.port = default_port.value_or(0)};
  std::optional<std::string_view> port_text;
  // Bracketed host: the text between the brackets is taken as it stands, and after ']' only
  // nothing or ":PORT" may follow. "[::1]:5094" gives host "::1" and port 5094; "[]" fails as a
  // missing host.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) Bad("unclosed '[' in the host");
    out.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') Bad("unexpected text after the host");
      port_text = rest.substr(1);
    }
  } else {
    // Unbracketed host: the last ':' splits off the port, and a second ':' means an IPv6 address
    // written without brackets.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      if (text.find(':') != colon) Bad("an IPv6 host must be written in brackets");
      port_text = text.substr(colon + 1);
      text = text.substr(0, colon);
    }
    out.host = std::string(text);
  }
  if (out.host.empty()) Bad("missing host");
  if (port_text && port_text->empty()) Bad("missing port after ':'");
  if (!port_text) {
    if (!default_port) Bad("missing port (ADDR:PORT)");
    return out;
  }
  auto value = Number(*port_text);
  if (!value || *value < (default_port ? 1 : 0) || *value > 65535) Bad("bad port '" + std::string(*port_text) + "'");
  out.port = static_cast<std::uint16_t>(*value);
  return out;
}

std::string FormatHostPort(const HostPort& at) {
  // Any ':' in the host marks IPv6, so it is bracketed again and ParseHostPort reads it back the
  // same way.
  return (at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host) + ":" + std::to_string(at.port);
}

ListenAddress ParseListenAddress(std::string_view text) {
  try {
    // No default port, so the port is required and may be 0.
    HostPort at = ParseHostPort(text, std::nullopt);
    return {.address = std::move(at.host), .port = at.port};
  } catch (const Error& e) {
    throw Error(ErrorCode::kBadAddress, "bad listen address '" + std::string(text) + "': " + e.what());
  }
}

}  // namespace transport
