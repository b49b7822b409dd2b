// What a transport puts on its medium and takes off it, for whoever watches: a capture file
// (PcapWriter::Tap()), a test. A transport with a tap set calls it once per frame or message,
// on the thread that sent or read it, and never holds it beyond its own lifetime.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "hart/transport.h"

namespace transport {

// An end of an IP conversation as a capture shows it (an IPv6 end shows as 127.0.0.1).
struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{127, 0, 0, 1};
  std::uint16_t port = 0;

  // NOLINTNEXTLINE(modernize-use-nullptr): the check reads the defaulted comparison's own `0`
  friend auto operator<=>(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

enum class CaptureProtocol { kTcp, kUdp };

enum class WireKind {
  kHartFrame,         // a HART frame, delimiter through checksum, no preambles (a line, a device in process)
  kHartIpMessage,     // one HART-IP message, header and body
  kConnectionClosed,  // the end of a TCP connection (no bytes); kSent: this side closed it
};

enum class WireDirection { kSent, kReceived };

struct WireEvent {
  WireKind kind = WireKind::kHartFrame;
  WireDirection direction = WireDirection::kSent;
  std::span<const std::uint8_t> bytes;
  // HART-IP only: the socket's protocol and its two ends.
  CaptureProtocol protocol = CaptureProtocol::kTcp;
  Ipv4Endpoint local;
  Ipv4Endpoint remote;
};

using WireTap = std::function<void(const WireEvent& event)>;

// `inner`, with each transfer's request (kSent) and reply (kReceived) shown to `tap` as HART
// frames: for a transport without a medium of its own, such as a device in the same process.
std::unique_ptr<hart::Transport> TapTransfers(std::unique_ptr<hart::Transport> inner, WireTap tap);

}  // namespace transport
