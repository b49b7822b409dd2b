#include "transport/hartip_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "transport/error.h"

namespace transport::hartip {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// How often a wait looks at the abort check.
constexpr std::chrono::milliseconds kAbortPoll{20};
constexpr std::chrono::milliseconds kCloseWait{500};

enum class Wait { kDone, kTimeout, kAborted };

Ipv4Endpoint CaptureEndpoint(const asio::ip::address& address, std::uint16_t port) {
  Ipv4Endpoint e{.port = port};
  if (address.is_v4()) e.address = address.to_v4().to_bytes();
  return e;
}

std::string StatusText(std::uint8_t s) {
  switch (s) {
    case status::kInvalidSelection:
      return "invalid selection";
    case status::kTooManyDataBytes:
      return "message too long";
    case status::kTooFewDataBytes:
      return "too few data bytes";
    case status::kVersionNotSupported:
      return "version not supported";
    case status::kAllSessionsInUse:
      return "all sessions in use";
    case status::kSessionAlreadyEstablished:
      return "session already established";
    case status::kNoSession:
      return "no session";
    case status::kUnknownMessageId:
      return "unknown message id";
    case status::kBadPdu:
      return "frame malformed or checksum wrong, not executed";
    default:
      return "status " + std::to_string(s);
  }
}

}  // namespace

// One connection and its session. Used under the client's mutex only.
class Client::Link {
 public:
  explicit Link(const ClientOptions& options) : options_(options) {}
  ~Link() { Drop(); }

  bool connected() const { return connected_; }
  std::chrono::milliseconds granted() const { return granted_; }
  Clock::time_point last_activity() const { return last_activity_; }

  // Connects and initiates a session. On failure `error` says why; kAborted when asked to stop.
  Wait Open(std::string& error, const hart::AbortCheck& aborted) {
    Drop();
    const Clock::time_point deadline = Clock::now() + options_.connect_timeout;
    const std::string where = Where();
    // Resolve.
    asio::error_code ec;
    std::optional<asio::ip::address> address;
    if (auto literal = asio::ip::make_address(options_.host, ec); !ec) {
      address = literal;
    } else {
      Resolver::results_type results;
      bool done = false;
      resolver_.async_resolve(options_.host, std::to_string(options_.port),
                              [&](const asio::error_code& e, Resolver::results_type r) {
                                ec = e;
                                results = std::move(r);
                                done = true;
                              });
      Wait w = Run(done, deadline, aborted, [&] { resolver_.cancel(); });
      if (w != Wait::kDone) {
        error = where + ": " + (w == Wait::kAborted ? "aborted" : "host name lookup timed out");
        return w;
      }
      if (ec || results.empty()) {
        error = where + ": unknown host (" + (ec ? ec.message() : std::string("no address")) + ")";
        return Wait::kTimeout;
      }
      address = results.begin()->endpoint().address();
    }
    if (options_.udp) {
      udp::endpoint remote(*address, options_.port);
      udp_.open(remote.protocol(), ec);
      if (!ec) udp_.connect(remote, ec);
      if (ec) {
        error = where + ": " + ec.message();
        Drop();
        return Wait::kTimeout;
      }
      capture_local_ = CaptureEndpoint(udp_.local_endpoint(ec).address(), udp_.local_endpoint(ec).port());
    } else {
      tcp::endpoint remote(*address, options_.port);
      bool done = false;
      tcp_.async_connect(remote, [&](const asio::error_code& e) {
        ec = e;
        done = true;
      });
      Wait w = Run(done, deadline, aborted, [&] { CancelSockets(); });
      if (w != Wait::kDone || ec) {
        error = where + ": " +
                (w == Wait::kAborted   ? std::string("aborted")
                 : w == Wait::kTimeout ? std::string("connection timed out")
                                       : ec.message());
        Drop();
        return w == Wait::kAborted ? w : Wait::kTimeout;
      }
      tcp_.set_option(tcp::no_delay(true), ec);
      capture_local_ = CaptureEndpoint(tcp_.local_endpoint(ec).address(), tcp_.local_endpoint(ec).port());
    }
    capture_remote_ = CaptureEndpoint(*address, options_.port);
    socket_open_ = true;

    // Session initiate; on UDP sent again when unanswered.
    const auto body = EncodeSessionInitiate({.master_type = options_.master_type,
                                             .inactivity_ms = static_cast<std::uint32_t>(options_.inactivity.count())});
    const int sends = options_.udp ? options_.retries + 1 : 1;
    const auto share = (deadline - Clock::now()) / sends;
    for (int i = 0; i < sends; ++i) {
      const std::uint16_t seq = ++sequence_;
      std::string link_error;
      Clock::time_point send_deadline = i + 1 == sends ? deadline : Clock::now() + share;
      if (!Send(EncodeMessage(MessageType::kRequest, MessageId::kSessionInitiate, 0, seq, body), deadline,
                link_error)) {
        error = where;
        error.append(": ").append(link_error);
        Drop();
        return Wait::kTimeout;
      }
      Message reply;
      Wait w = Receive(MessageId::kSessionInitiate, seq, send_deadline, aborted, reply, link_error);
      if (w == Wait::kAborted) {
        error = where + ": aborted";
        Drop();
        return w;
      }
      if (!link_error.empty()) {
        error = where;
        error.append(": ").append(link_error);
        Drop();
        return Wait::kTimeout;
      }
      if (w == Wait::kTimeout) continue;
      const auto echoed = DecodeSessionInitiate(reply.body);
      if (reply.header.type != MessageType::kResponse ||
          (reply.header.status != status::kSuccess && reply.header.status != status::kTimerAdjusted) || !echoed) {
        error = where + ": session refused (" + StatusText(reply.header.status) + ")";
        Drop();
        return Wait::kTimeout;
      }
      granted_ = std::chrono::milliseconds(echoed->inactivity_ms);
      connected_ = true;
      ++sessions_initiated_;
      last_activity_ = Clock::now();
      return Wait::kDone;
    }
    error = where + ": no answer to session initiate";
    Drop();
    return Wait::kTimeout;
  }

  // Sends session close (waiting briefly for its answer) and disconnects.
  void Close() {
    if (connected_) {
      const std::uint16_t seq = ++sequence_;
      std::string ignored;
      const auto deadline = Clock::now() + kCloseWait;
      if (Send(EncodeMessage(MessageType::kRequest, MessageId::kSessionClose, 0, seq), deadline, ignored)) {
        Message reply;
        Receive(MessageId::kSessionClose, seq, deadline, {}, reply, ignored);
      }
    }
    Drop();
  }

  void Drop() {
    if (socket_open_ && !options_.udp) Tap(WireKind::kConnectionClosed, WireDirection::kSent, {});
    socket_open_ = false;
    connected_ = false;
    asio::error_code ec;
    tcp_.shutdown(tcp::socket::shutdown_both, ec);
    tcp_.close(ec);
    udp_.close(ec);
    inbox_.clear();
    datagrams_.clear();
  }

  // One request/response exchange. kDone with `reply` set; kTimeout with `link_error` set
  // when the connection failed, empty when nothing came.
  Wait Exchange(MessageId id, std::span<const std::uint8_t> body, Clock::time_point deadline,
                const hart::AbortCheck& aborted, Message& reply, std::string& link_error, int sends) {
    const std::uint16_t seq = ++sequence_;
    const auto message = EncodeMessage(MessageType::kRequest, id, 0, seq, body);
    const auto share = (deadline - Clock::now()) / sends;
    for (int i = 0; i < sends; ++i) {
      if (!Send(message, deadline, link_error)) return Wait::kTimeout;
      const Clock::time_point until = i + 1 == sends ? deadline : Clock::now() + share;
      Wait w = Receive(id, seq, until, aborted, reply, link_error);
      if (w != Wait::kTimeout || !link_error.empty()) return w;
    }
    return Wait::kTimeout;
  }

 private:
  using Resolver = tcp::resolver;

  std::string Where() const {
    return std::string(options_.udp ? "hartip+udp://" : "hartip://") + options_.host + ":" +
           std::to_string(options_.port);
  }

  void CancelSockets() {
    asio::error_code ec;
    tcp_.cancel(ec);
    udp_.cancel(ec);
  }

  // Runs the io_context until `done`, the deadline or the abort check. On the latter two the
  // operation is cancelled and its handler run before returning.
  template <typename Cancel>
  Wait Run(bool& done, Clock::time_point deadline, const hart::AbortCheck& aborted, Cancel cancel) {
    io_.restart();
    Wait result = Wait::kDone;
    while (!done) {
      const auto now = Clock::now();
      if (aborted && aborted()) {
        result = Wait::kAborted;
        break;
      }
      if (now >= deadline) {
        result = Wait::kTimeout;
        break;
      }
      io_.run_one_for(std::min<Clock::duration>(deadline - now, kAbortPoll));
    }
    if (!done) {
      cancel();
      io_.restart();
      while (!done) io_.run_one();
    }
    return result;
  }

  bool Send(const std::vector<std::uint8_t>& message, Clock::time_point deadline, std::string& error) {
    Tap(WireKind::kHartIpMessage, WireDirection::kSent, message);
    // A short message goes out at once; the reactor is for a full socket buffer only.
    const ssize_t sent = ::send(Fd(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(message.size())) return true;
    if (sent > 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      error = sent > 0 ? std::string("connection lost (short write)")
                       : "connection lost (" + std::string(std::strerror(errno)) + ")";
      Drop();
      return false;
    }
    asio::error_code ec;
    bool done = false;
    auto handler = [&](const asio::error_code& e, std::size_t) {
      ec = e;
      done = true;
    };
    if (options_.udp) {
      udp_.async_send(asio::buffer(message), handler);
    } else {
      asio::async_write(tcp_, asio::buffer(message), handler);
    }
    Wait w = Run(done, deadline, {}, [&] { CancelSockets(); });
    if (w != Wait::kDone) {
      error = "sending timed out";
      Drop();
      return false;
    }
    if (ec) {
      error = "connection lost (" + ec.message() + ")";
      Drop();
      return false;
    }
    return true;
  }

  // Waits for the answer to (`id`, `seq`) until `deadline`; publishes go to on_publish. Any
  // other answer is stale (over UDP, the late reply to a copy of an earlier request) and is
  // dropped, and the wait goes on. Sets `link_error` (and drops the link) when the
  // connection fails.
  Wait Receive(MessageId id, std::uint16_t seq, Clock::time_point deadline, const hart::AbortCheck& aborted,
               Message& reply, std::string& link_error) {
    for (;;) {
      std::optional<Message> message = NextMessage(link_error);
      if (!link_error.empty()) {
        Drop();
        return Wait::kTimeout;
      }
      if (message) {
        last_activity_ = Clock::now();
        if (options_.tap) {
          auto bytes = EncodeMessage(message->header.type, static_cast<MessageId>(message->header.id),
                                     message->header.status, message->header.sequence, message->body);
          Tap(WireKind::kHartIpMessage, WireDirection::kReceived, bytes);
        }
        if (message->header.type == MessageType::kPublish) {
          if (options_.on_publish) options_.on_publish(message->body);
          continue;
        }
        if (message->header.sequence != seq || message->header.id != static_cast<std::uint8_t>(id)) continue;
        reply = std::move(*message);
        return Wait::kDone;
      }
      // Nothing whole yet: wait for more on the socket itself (cheaper than a reactor turn).
      const int fd = Fd();
      const ssize_t n = ::recv(fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
      if (n > 0) {
        Take(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 && !options_.udp) {
        link_error = "connection closed by the server";
        Drop();
        return Wait::kTimeout;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        link_error = "connection lost (" + std::string(std::strerror(errno)) + ")";
        Drop();
        return Wait::kTimeout;
      }
      if (aborted && aborted()) return Wait::kAborted;
      const auto now = Clock::now();
      if (now >= deadline) return Wait::kTimeout;
      const auto slice = std::min<Clock::duration>(deadline - now, kAbortPoll);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
  }

  int Fd() { return options_.udp ? udp_.native_handle() : tcp_.native_handle(); }

  void Tap(WireKind kind, WireDirection direction, std::span<const std::uint8_t> bytes) const {
    if (!options_.tap) return;
    options_.tap({.kind = kind,
                  .direction = direction,
                  .bytes = bytes,
                  .protocol = options_.udp ? CaptureProtocol::kUdp : CaptureProtocol::kTcp,
                  .local = capture_local_,
                  .remote = capture_remote_});
  }

  void Take(std::size_t n) {
    if (options_.udp) {
      // One datagram, one message: a datagram that does not decode is dropped whole.
      std::string ignored;
      if (auto m = DecodeMessage(std::span(chunk_.data(), n), &ignored)) datagrams_.push_back(std::move(*m));
      return;
    }
    inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  std::optional<Message> NextMessage(std::string& link_error) {
    if (options_.udp) {
      if (datagrams_.empty()) return std::nullopt;
      Message m = std::move(datagrams_.front());
      datagrams_.erase(datagrams_.begin());
      return m;
    }
    if (inbox_.size() < kHeaderSize) return std::nullopt;
    HeaderResult r = DecodeHeader(inbox_);
    if (r.error != HeaderError::kNone) {
      link_error = "bad message from the server (" + std::string(hartip::Describe(r.error)) + ")";
      return std::nullopt;
    }
    if (inbox_.size() < r.header->byte_count) return std::nullopt;
    Message m{.header = *r.header, .body = {inbox_.begin() + kHeaderSize, inbox_.begin() + r.header->byte_count}};
    inbox_.erase(inbox_.begin(), inbox_.begin() + r.header->byte_count);
    return m;
  }

  const ClientOptions& options_;
  asio::io_context io_;
  Resolver resolver_{io_};
  tcp::socket tcp_{io_};
  udp::socket udp_{io_};
  bool socket_open_ = false;
  bool connected_ = false;
  std::uint16_t sequence_ = 0;
  std::chrono::milliseconds granted_{0};
  Clock::time_point last_activity_{};
  std::array<std::uint8_t, kMaxMessageSize + 1> chunk_{};
  std::vector<std::uint8_t> inbox_;
  std::vector<Message> datagrams_;
  Ipv4Endpoint capture_local_;
  Ipv4Endpoint capture_remote_;

 public:
  int sessions_initiated_ = 0;
};

Client::Client(ClientOptions options) : options_(std::move(options)), link_(std::make_unique<Link>(options_)) {
  keep_alive_ = std::thread([this] { KeepAliveLoop(); });
}

Client::~Client() {
  try {
    {
      std::lock_guard lock(idle_mutex_);
      stopping_ = true;
    }
    idle_cv_.notify_all();
    keep_alive_.join();
    Close();
  } catch (...) {
    // A session close that could not be sent: the server's inactivity timer ends the session.
  }
}

void Client::Connect() {
  std::lock_guard lock(mutex_);
  if (link_->connected()) return;
  std::string why;
  if (link_->Open(why, {}) != Wait::kDone) throw Error(ErrorCode::kUnreachable, why);
  idle_cv_.notify_all();
}

void Client::Close() {
  std::lock_guard lock(mutex_);
  link_->Close();
}

std::chrono::milliseconds Client::granted_inactivity() const {
  std::lock_guard lock(mutex_);
  return link_->granted();
}

int Client::sessions_initiated() const {
  std::lock_guard lock(mutex_);
  return link_->sessions_initiated_;
}

std::string Client::Describe() const {
  return std::string(options_.udp ? "hartip+udp://" : "hartip://") + options_.host + ":" +
         std::to_string(options_.port);
}

hart::TransferResult Client::Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                      const hart::AbortCheck& aborted) {
  std::lock_guard lock(mutex_);
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string last_error;
  // A lost TCP connection is made again once within the same transfer.
  for (int connection = 0; connection < 2; ++connection) {
    if (!link_->connected()) {
      std::string why;
      Wait w = link_->Open(why, aborted);
      if (w == Wait::kAborted) return {.status = hart::TransferStatus::kAborted};
      if (w != Wait::kDone) return {.status = hart::TransferStatus::kLinkError, .error = why};
      idle_cv_.notify_all();
    }
    Message reply;
    std::string link_error;
    const int sends = options_.udp ? options_.retries + 1 : 1;
    Wait w = link_->Exchange(MessageId::kTokenPassingPdu, request, deadline, aborted, reply, link_error, sends);
    if (w == Wait::kAborted) return {.status = hart::TransferStatus::kAborted};
    if (w == Wait::kDone && reply.header.type == MessageType::kError && reply.header.status == status::kNoSession) {
      // The server forgot the session (restarted, or its timer ran out): begin a new one.
      link_->Drop();
      w = Wait::kTimeout;
      link_error = "session no longer known to the server";
    }
    if (w == Wait::kDone) {
      if (reply.header.type == MessageType::kResponse && reply.header.status == status::kSuccess) {
        return {.status = hart::TransferStatus::kReply, .frame = std::move(reply.body)};
      }
      return {.status = hart::TransferStatus::kLinkError,
              .error = Describe() + ": request refused (" + StatusText(reply.header.status) + ")"};
    }
    if (link_error.empty()) return {.status = hart::TransferStatus::kNoReply};
    last_error = Describe() + ": " + link_error;
    if (Clock::now() >= deadline) break;
  }
  return {.status = hart::TransferStatus::kLinkError, .error = last_error};
}

void Client::KeepAliveLoop() {
  std::unique_lock idle(idle_mutex_);
  while (!stopping_) {
    std::chrono::milliseconds interval = options_.keep_alive;
    {
      std::lock_guard lock(mutex_);
      if (interval.count() <= 0) interval = link_->granted() / 3;
      if (interval.count() <= 0) interval = std::chrono::milliseconds(1000);
    }
    idle_cv_.wait_for(idle, interval);
    if (stopping_) break;
    idle.unlock();
    {
      std::lock_guard lock(mutex_);
      if (link_->connected() && Clock::now() - link_->last_activity() >= interval) {
        Message reply;
        std::string link_error;
        const int sends = options_.udp ? options_.retries + 1 : 1;
        const auto deadline = Clock::now() + std::max(interval, std::chrono::milliseconds(200));
        Wait w = link_->Exchange(MessageId::kKeepAlive, {}, deadline, {}, reply, link_error, sends);
        // A session the server no longer knows is made again by the next transfer.
        if (w != Wait::kDone || reply.header.type != MessageType::kResponse) link_->Drop();
      }
    }
    idle.lock();
  }
}

}  // namespace transport::hartip
