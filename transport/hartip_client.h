// The master side of HART-IP: a hart::Transport over one session with a gateway or a device,
// on TCP (the default) or UDP.
//
// The session is initiated on Connect() or on the first transfer, kept alive with keep-alive
// messages while the master is idle, closed with session close at the end, and initiated
// anew after a lost connection. Each transfer waits at most its timeout: on UDP the request
// is sent again after each share of it; on TCP it is sent again only over a new connection,
// so a device never executes one request twice over a working one. A reply counts only with
// the sequence number of the request under way; any other (the late reply to a copy of an
// earlier request) is dropped and the wait goes on until the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hart/transport.h"
#include "transport/error.h"
#include "transport/hartip.h"
#include "transport/wire_tap.h"

namespace transport::hartip {

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  bool udp = false;
  std::uint8_t master_type = 1;  // 1 primary, 0 secondary
  std::chrono::milliseconds inactivity{60000};
  std::chrono::milliseconds connect_timeout{3000};
  // Idle time after which a keep-alive goes out; zero: a third of the timer the server granted.
  std::chrono::milliseconds keep_alive{0};
  // UDP: sends after the first one within a transfer's timeout.
  int retries = 2;
  // Sees every message sent and received, and the end of each TCP connection.
  WireTap tap;
  // Called with each frame the server publishes (burst replies), from within a transfer.
  std::function<void(std::span<const std::uint8_t> frame)> on_publish;
};

class Client : public hart::Transport {
 public:
  explicit Client(ClientOptions options);
  ~Client() override;  // Close()

  // Connects and initiates the session now. Throws Error naming the address and the reason
  // (refused, timed out, all sessions in use, ...).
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
  void KeepAliveLoop();

  ClientOptions options_;
  mutable std::mutex mutex_;  // one exchange on the link at a time
  std::unique_ptr<Link> link_;
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  bool stopping_ = false;
  std::thread keep_alive_;
};

}  // namespace transport::hartip
