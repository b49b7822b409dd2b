// The device side of HART-IP: TCP and UDP on one port, several sessions, each with its own
// inactivity timer, token-passing PDUs handed to a frame handler, and burst replies
// published to every session.
//
// The server knows nothing of the device: a frame handler turns one request frame into the
// reply frame (or nothing), and a burst source yields the frame to publish (or nothing while
// burst mode is off). All calls into either are serialised, so the device model behind them
// needs no locking of its own.
//
// Everything runs on one serving thread that never sleeps. A reply the handler asks to hold
// (a slow device) waits on a timer of its session while every other session is served; the
// requests its session sends meanwhile wait their turn behind it, in order, and a session
// closed meanwhile drops it.
//
// A UDP client sends a request again when its reply is late. A copy of the token-passing
// request a UDP session had answered last (the same sequence number and the same frame) is
// answered with that reply again, without the frame handler: a slow device neither runs one
// request twice nor falls one reply time further behind for every copy. TCP has no copies
// (a client sends again only over a new connection), so every request there is handled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transport/hartip.h"
#include "transport/wire_tap.h"

namespace transport {
namespace hartip {

// What the device makes of one request: the reply frame (none: no reply) and how long the
// reply is held before it goes out.
struct FrameReply {
  FrameReply() = default;
  // A reply sent at once; what a handler that returns a frame or nothing gives.
  FrameReply(std::optional<std::vector<std::uint8_t>> reply) : frame(std::move(reply)) {}
  FrameReply(std::optional<std::vector<std::uint8_t>> reply, std::chrono::milliseconds hold_for)
      : frame(std::move(reply)), hold(hold_for) {}

  std::optional<std::vector<std::uint8_t>> frame;
  std::chrono::milliseconds hold{0};
};

using FrameHandler = std::function<FrameReply(std::span<const std::uint8_t> request)>;
using BurstSource = std::function<std::optional<std::vector<std::uint8_t>>()>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = kDefaultPort;  // 0: the system chooses one port for TCP and UDP alike
  int max_sessions = 16;
  std::chrono::milliseconds burst_period{1000};
  // The inactivity timer a client asks for is held within these bounds (status 8 when moved).
  std::chrono::milliseconds min_inactivity{100};
  std::chrono::milliseconds max_inactivity{std::chrono::hours(1)};
  // How long a TCP connection may stay without a session, and how long a started message
  // may take to arrive whole, before the connection is closed.
  std::chrono::milliseconds initiate_deadline{10000};
  // Sees every message sent and received, and the end of each TCP connection.
  WireTap tap;
  // One line per request and reply.
  std::function<void(const std::string& line)> log;
};

class Server {
 public:
  // Binds and starts serving on a thread of its own. Throws transport::Error naming the
  // address when it cannot listen: kBadAddress for an address that is no IP address,
  // kCannotOpen when it cannot be bound (port in use).
  Server(ServerOptions options, FrameHandler handler, BurstSource burst = {});
  ~Server();  // Stop()

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port TCP and UDP listen on.
  std::uint16_t port() const;
  const std::string& address() const;
  // Established sessions, TCP and UDP.
  int session_count() const;
  // Open TCP connections, with or without a session.
  int connection_count() const;

  // Closes every session and the listening sockets and waits for the serving thread.
  void Stop();

  class Impl;  // the serving machinery, in hartip_server.cc

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hartip
}  // namespace transport
