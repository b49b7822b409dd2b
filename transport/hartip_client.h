// The master side of HART-IP: a hart::Transport over one session with a gateway or a device,
// on TCP (the default) or UDP.
//
// The session is initiated on Connect() or on the first transfer, kept alive with keep-alive
// messages while the master is idle, closed with session close at the end, and initiated
// anew after a lost connection. Each transfer waits at most its timeout, a reconnection
// included: on UDP the request is sent again after each share of it; on TCP it is sent again
// only over a new connection, so a device never executes one request twice over a working
// one. A reply counts only with the sequence number of the request under way; any other (the
// late reply to a copy of an earlier request) is dropped and the wait goes on until the
// deadline.
//
// Every wait runs one asio context that owns the resolver, the socket and the timers until
// the operation completes, its deadline passes or the abort check asks to stop; then the
// operation is cancelled and the wait returns at once (a host name lookup still under way is
// left to finish on its own). While no transfer runs, a small idle runner runs the same
// context for the keep-alives and yields it to a transfer at once: a keep-alive never holds a
// transfer back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "hart/clock.h"
#include "hart/transport.h"
#include "transport/hartip.h"
#include "transport/wire_tap.h"

namespace transport {

namespace hartip {

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  bool udp = false;
  std::uint8_t master_type = 1;  // 1 primary, 0 secondary
  std::chrono::milliseconds inactivity{60000};
  // How long Connect() may take; a transfer's own reconnection takes its transfer's deadline.
  std::chrono::milliseconds connect_timeout{3000};
  // Idle time after which a keep-alive goes out; zero: a third of the timer the server granted.
  std::chrono::milliseconds keep_alive{0};
  // UDP: sends after the first one within a transfer's timeout.
  int retries = 2;
  // Sees every message sent and received, and the end of each TCP connection.
  WireTap tap;
  // Called with each frame the server publishes (burst replies), from within a transfer;
  // frames published while the master is idle are handed over at its next transfer.
  std::function<void(std::span<const std::uint8_t> frame)> on_publish;
  // What deadlines and keep-alive due times are read from; none: hart::SystemTime().
  hart::Clock* clock = nullptr;
};

class Client : public hart::Transport {
 public:
  explicit Client(ClientOptions options);
  ~Client() override;  // Close()

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects and initiates the session now, within connect_timeout. Throws transport::Error
  // naming the address and the reason: kUnreachable (unknown host, refused, timed out, no
  // answer), kRefused (the server turned the session down, e.g. all sessions in use),
  // kProtocol (the answer is no HART-IP).
  void Connect();

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override;
  std::string Describe() const override;

  // Ends the session with session close and disconnects. A later transfer reconnects.
  void Close();

  // The inactivity timer the server granted (zero before a session).
  std::chrono::milliseconds granted_inactivity() const;
  // Sessions initiated so far, counting reconnections.
  int sessions_initiated() const;

 private:
  class Link;
  class Lease;
  void IdleLoop();

  ClientOptions options_;
  std::unique_ptr<Link> link_;
  std::mutex mutex_;                       // held by whoever runs the link's context
  std::atomic<int> wanted_{0};             // callers waiting for the link: the idle runner yields to them
  std::atomic<bool> idle_running_{false};  // the idle runner runs the link's context
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  bool idle_work_ = false;                             // a session is up for the idle runner to keep
  std::chrono::steady_clock::time_point quiet_until_;  // the runner leaves the link to transfers until then
  bool stopping_ = false;
  std::thread idle_;
};

}  // namespace hartip
}  // namespace transport
