// Device addresses: where a master finds its device.
//
//   sim                                      the simulated transmitter in this process
//   hartip://HOST[:PORT]                     HART-IP over TCP (port 5094 by default)
//   hartip+udp://HOST[:PORT]                 HART-IP over UDP
//   serial:PATH[?baud=1200&rts=1&master=secondary]
//
// `?poll=N` on any of them chooses the polling address (0–63, default 0). Options are
// joined by '&'. A HOST may be an IPv6 address in brackets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hart/transport.h"

namespace transport {

class PcapWriter;

struct DeviceUri {
  enum class Scheme { kSim, kHartIpTcp, kHartIpUdp, kSerial };
  Scheme scheme = Scheme::kSim;
  std::string host;               // HART-IP
  std::uint16_t port = 5094;      // HART-IP
  std::string path;               // serial
  int baud = 1200;                // serial
  bool rts = false;               // serial: key RTS for a half-duplex modem
  bool secondary_master = false;  // serial
  int poll = 0;                   // polling address
};

// Parses `text`; nullopt with `error` naming the address and what is wrong with it.
std::optional<DeviceUri> ParseDeviceUri(std::string_view text, std::string* error);

// The device a host talks to: `given` (its --device option) when not empty, else the
// setting GNX_DEVICE, else "sim".
std::string ChosenDeviceAddress(const std::string& given);

// The canonical text of `uri`, which ParseDeviceUri reads back to the same.
std::string FormatDeviceUri(const DeviceUri& uri);

// ADDR:PORT, as a server listens: "127.0.0.1:5094", "[::1]:5094", "0.0.0.0:0".
struct ListenAddress {
  std::string address;
  std::uint16_t port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error);

struct OpenOptions {
  std::chrono::milliseconds connect_timeout{3000};
  PcapWriter* capture = nullptr;
};

// Opens the transport `uri` names and, for HART-IP, connects and initiates the session, so
// that a refused connection is reported here. Null with `error` set when it cannot.
std::unique_ptr<hart::Transport> OpenTransport(const DeviceUri& uri, const OpenOptions& options, std::string* error);

}  // namespace transport
