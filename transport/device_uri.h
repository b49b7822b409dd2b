// Device addresses: where a master finds its device. An address is a scheme, the scheme's own
// part and options:
//
//   hartip://HOST[:PORT]                     HART-IP over TCP (port 5094 by default)
//   hartip+udp://HOST[:PORT]                 HART-IP over UDP
//   serial:PATH[?baud=1200&rts=1&master=secondary]
//   sim                                      the simulated transmitter in this process, where
//                                            the program registers it (ddhost does)
//
// `?poll=N` on any of them chooses the polling address (0–63, default 0); `?id=N` instead
// addresses the device by its long address, its 38-bit unique id (decimal or 0x-hex: the
// manufacturer code's low six bits, the device type, the 24-bit device id), as a multiplexer
// or a multidrop line with many devices needs. Options are joined by '&'. A HOST may be an
// IPv6 address in brackets.
//
// Each scheme is one row of one table: how its part and its options are read, how they are
// written back, and how its transport is opened. The table holds the schemes of this folder;
// a program adds its own at start (RegisterScheme).
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hart/transport.h"
#include "transport/error.h"
#include "transport/wire_tap.h"

namespace transport {

struct DeviceUri {
  std::string scheme;  // "hartip", "hartip+udp", "serial", ...
  int poll = 0;        // polling address, every scheme
  // The device's long address as one number (hart::Address::FromUniqueId), every scheme; when
  // given, command 0 goes by long frame to it, not by short frame to `poll`.
  std::optional<std::uint64_t> unique_id;
  bool secondary_master = false;  // this host talks as the secondary master (serial: master=secondary)
  std::any target;                // the scheme's own part, as its row reads it (HartIpTarget, SerialTarget)

  // The scheme's own part. Throws std::bad_any_cast when the scheme keeps another kind.
  template <typename T>
  const T& Target() const {
    return std::any_cast<const T&>(target);
  }
  template <typename T>
  T& Target() {
    return std::any_cast<T&>(target);
  }
};

// One option of an address, NAME=VALUE.
struct UriOption {
  std::string_view name;
  std::string_view value;
};

struct OpenOptions {
  std::chrono::milliseconds connect_timeout{3000};
  WireTap tap;  // sees the transport's traffic (a capture: PcapWriter::Tap())
};

// One scheme. Its functions throw Error(kBadAddress) with what is wrong (without the address,
// which the caller names); `open` throws Error with the address and the reason.
struct SchemeRow {
  std::string_view prefix;                    // "hartip://", "serial:", "sim": the scheme and what separates its part
  std::string_view part;                      // "HOST[:PORT]", "PATH"; empty: the scheme has no part
  std::span<const std::string_view> options;  // the scheme's own option names, besides poll and id
  // Reads the part (the text after the prefix, up to '?') into uri.target. Null when there is none.
  void (*parse_part)(std::string_view part, DeviceUri& uri) = nullptr;
  // Reads one option named in `options`, after the part.
  void (*parse_option)(const UriOption& option, DeviceUri& uri) = nullptr;
  // The canonical part; adds NAME=VALUE for each own option that is not at its default.
  std::string (*format)(const DeviceUri& uri, std::vector<std::string>& options) = nullptr;
  // Opens the transport, with `options.tap` on its medium (TapTransfers when it has none).
  std::unique_ptr<hart::Transport> (*open)(const DeviceUri& uri, const OpenOptions& options) = nullptr;

  // "hartip+udp": the prefix up to its ':'.
  constexpr std::string_view scheme() const { return prefix.substr(0, prefix.find(':')); }
};

// Adds `row` to the table, or replaces the row of its scheme. Thread-safe; a program does it
// at start, before it reads an address.
void RegisterScheme(const SchemeRow& row);

// Every scheme in the table as it is written, the registered ones first:
// "sim, hartip://HOST[:PORT], hartip+udp://HOST[:PORT], serial:PATH".
std::string SchemeList();

// Parses `text`. Throws Error(kBadAddress) naming the address and what is wrong with it.
DeviceUri ParseDeviceUri(std::string_view text);

// The canonical text of `uri`, which ParseDeviceUri reads back to the same.
std::string FormatDeviceUri(const DeviceUri& uri);

// Opens the transport `uri` names and, for HART-IP, connects and initiates the session, so
// that a refused connection is reported here. Throws Error when it cannot.
std::unique_ptr<hart::Transport> OpenTransport(const DeviceUri& uri, const OpenOptions& options);

// The device a host talks to: `given` (its --device option) when not empty, else the
// setting GNX_DEVICE, else "sim".
std::string ChosenDeviceAddress(const std::string& given);

// For the schemes' rows: "option NAME='VALUE': expected WHAT", thrown as kBadAddress.
[[noreturn]] void BadOptionValue(const UriOption& option, std::string_view expected);

// HOST[:PORT] or [V6][:PORT]. With a default port, a port given must be 1–65535; without one
// (a listen address) the port must be given and may be 0 (any free port). Throws
// Error(kBadAddress) saying what is wrong.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
HostPort ParseHostPort(std::string_view text, std::optional<std::uint16_t> default_port);
// The text ParseHostPort reads back: "10.0.0.7:5094", "[::1]:5094".
std::string FormatHostPort(const HostPort& at);

// ADDR:PORT, as a server listens: "127.0.0.1:5094", "[::1]:5094", "0.0.0.0:0".
struct ListenAddress {
  std::string address;
  std::uint16_t port = 0;
};
// Throws Error(kBadAddress) naming the address and what is wrong with it.
ListenAddress ParseListenAddress(std::string_view text);

}  // namespace transport
