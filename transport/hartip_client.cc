#include "transport/hartip_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "transport/error.h"

namespace transport::hartip {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::milliseconds;
using Steady = hart::Clock::Steady;

// How often a wait looks at the abort check.
constexpr milliseconds kAbortPoll{20};
// How long Close() waits for the answer to session close.
constexpr milliseconds kCloseWait{500};
// A keep-alive's answer is waited for its interval, but at least this long.
constexpr milliseconds kLeastKeepAliveWait{200};
// The keep-alive interval before the server granted a timer.
constexpr milliseconds kFallbackKeepAlive{1000};
// Frames published while the master is idle, kept for its next transfer; older ones go.
constexpr std::size_t kMaxHeldPublishes = 64;
// How long the link stays quiet before the idle runner takes the context: transfers that
// follow each other keep it, with no hand-over between them.
constexpr milliseconds kQuietBeforeIdle{20};

enum class Wait { kDone, kTimeout, kAborted };

std::string Where(const ClientOptions& options) {
  return std::string(options.udp ? "hartip+udp://" : "hartip://") + options.host + ":" + std::to_string(options.port);
}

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

// Deletes the link's io_context. While a host name lookup the link gave up on is still under
// way, the context's resolver thread would hold the deletion until the system's lookup ends;
// then the deletion is left to a thread of its own, and nobody waits for it.
struct ContextDeleter {
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

  void operator()(asio::io_context* io) const {
    if (lookups->load() > 0) {
      std::thread([io] { delete io; }).detach();
      return;
    }
    delete io;
  }
};

// The completion of one asynchronous operation, shared with its handler: a handler that runs
// after its wait gave up writes into its own state, never into a later operation's.
struct Completion {
  bool done = false;
  asio::error_code ec;
};
struct Lookup {
  bool done = false;
  asio::error_code ec;
  tcp::resolver::results_type results;
};

}  // namespace

// One connection and its session, driven through one io_context by whoever holds the
// client's mutex: a transfer, Connect, Close, or the idle runner.
class Client::Link {
 public:
  explicit Link(const ClientOptions& options) : options_(options), clock_(*options.clock) {}
  ~Link() {
    try {
      Drop();
    } catch (...) {
      // A capture that could not note the end of the connection.
    }
  }

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool connected() const { return connected_; }
  milliseconds granted() const { return milliseconds(granted_ms_.load()); }
  int sessions_initiated() const { return sessions_initiated_.load(); }
  const std::string& link_error() const { return link_error_; }
  int Sends() const { return options_.udp ? std::max(options_.retries, 0) + 1 : 1; }

  // From any thread: a turn of the context, so that its runner looks at who waits for it.
  void Wake() {
    asio::post(*io_, [] {});
  }

  // Connects and initiates a session by `deadline`. Throws Error; the link is down then.
  void Open(Steady deadline, const hart::AbortCheck& aborted) {
    Drop();
    link_error_.clear();
    link_protocol_ = false;
    try {
      Attach(Resolve(deadline, aborted), deadline, aborted);
      Initiate(deadline, aborted);
    } catch (const Error&) {
      Drop();
      throw;
    }
  }

  // Sends session close (waiting briefly for its answer) and disconnects.
  void Close() {
    if (connected_) {
      Message reply;
      Exchange(MessageId::kSessionClose, {}, clock_.Now() + kCloseWait, {}, reply, 1);
    }
    Drop();
  }

  void Drop() {
    if (socket_open_ && !options_.udp) Tap(WireKind::kConnectionClosed, WireDirection::kSent, {});
    socket_open_ = false;
    connected_ = false;
    ++connection_;  // handlers of the connection that ends here find it gone
    asio::error_code ec;
    tcp_.shutdown(tcp::socket::shutdown_both, ec);
    tcp_.close(ec);
    udp_.close(ec);
    keep_alive_timer_.cancel();
    keep_alive_.reset();
    inbox_.clear();
    writes_.clear();
  }

  // One request/response exchange: the request is sent `sends` times within the time left.
  // kDone with `reply` set; kTimeout with link_error() set when the connection failed, empty
  // when nothing came.
  Wait Exchange(MessageId id, std::span<const std::uint8_t> body, Steady deadline, const hart::AbortCheck& aborted,
                Message& reply, int sends) {
    const std::uint16_t seq = ++sequence_;
    const auto message = EncodeMessage(MessageType::kRequest, id, 0, seq, body);
    expected_ = Expected{.id = static_cast<std::uint8_t>(id), .sequence = seq};
    reply_.reset();
    const auto share = (deadline - clock_.Now()) / sends;
    Wait w = Wait::kTimeout;
    for (int i = 0; i < sends && socket_open_ && w == Wait::kTimeout; ++i) {
      Send(message);
      const Steady until = i + 1 == sends ? deadline : clock_.Now() + share;
      w = Run([&] { return reply_.has_value() || !socket_open_; }, until, aborted);
    }
    expected_.reset();
    // A request cut short on a stream leaves the stream unusable.
    if (!reply_ && socket_open_ && !options_.udp && !writes_.empty()) LinkLost("sending timed out");
    if (!reply_) return w == Wait::kAborted ? Wait::kAborted : Wait::kTimeout;
    reply = std::move(*reply_);
    reply_.reset();
    return Wait::kDone;
  }

  // A transfer begins: publishes go to on_publish at once, the held ones first.
  void BeginTransfer() {
    in_transfer_ = true;
    std::deque<std::vector<std::uint8_t>> held;
    held.swap(held_publishes_);
    for (const auto& frame : held) options_.on_publish(frame);
  }
  void EndTransfer() { in_transfer_ = false; }

  // Runs the context for keep-alives until someone waits for it or the link is down.
  void RunIdle(const std::atomic<int>& wanted) {
    if (io_->stopped()) io_->restart();
    while (wanted.load() == 0 && connected_ && io_->run_one() > 0) {
    }
  }

 private:
  struct Expected {
    std::uint8_t id = 0;
    std::uint16_t sequence = 0;
  };
  struct KeepAlive {
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> message;
    Steady deadline;
    Steady::duration share;
    int sends_left = 0;
  };

  [[noreturn]] void Fail(ErrorCode code, const std::string& why) const {
    throw Error(code, Where(options_) + ": " + why);
  }

  // Runs the context until `done`, the deadline or the abort check. What is under way stays
  // under way: the caller cancels it or waits again.
  template <typename Done>
  Wait Run(const Done& done, Steady deadline, const hart::AbortCheck& aborted) {
    for (;;) {
      if (done()) return Wait::kDone;
      if (aborted && aborted()) return Wait::kAborted;
      const Steady now = clock_.Now();
      if (now >= deadline) return Wait::kTimeout;
      if (io_->stopped()) io_->restart();
      const auto slice = std::min<Steady::duration>(deadline - now, kAbortPoll);
      // Nothing left to run: nothing can complete.
      if (io_->run_one_for(slice) == 0 && io_->stopped()) return done() ? Wait::kDone : Wait::kTimeout;
    }
  }

  asio::ip::address Resolve(Steady deadline, const hart::AbortCheck& aborted) {
    asio::error_code ec;
    if (auto literal = asio::ip::make_address(options_.host, ec); !ec) return literal;
    auto lookup = std::make_shared<Lookup>();
    auto lookups = io_.get_deleter().lookups;
    ++*lookups;
    resolver_.async_resolve(options_.host, std::to_string(options_.port),
                            [lookup, lookups](const asio::error_code& e, tcp::resolver::results_type r) {
                              --*lookups;
                              *lookup = {.done = true, .ec = e, .results = std::move(r)};
                            });
    const Wait w = Run([&] { return lookup->done; }, deadline, aborted);
    if (w != Wait::kDone) {
      resolver_.cancel();  // the system's lookup runs on; its late answer goes nowhere
      if (w == Wait::kAborted) Fail(ErrorCode::kAborted, "aborted");
      Fail(ErrorCode::kUnreachable, "host name lookup timed out");
    }
    if (lookup->ec || lookup->results.empty())
      Fail(ErrorCode::kUnreachable,
           "unknown host (" + (lookup->ec ? lookup->ec.message() : std::string("no address")) + ")");
    return lookup->results.begin()->endpoint().address();
  }

  // Opens the socket to `address`: a UDP socket bound to the peer, or a TCP connection.
  void Attach(const asio::ip::address& address, Steady deadline, const hart::AbortCheck& aborted) {
    asio::error_code ec;
    if (options_.udp) {
      const udp::endpoint remote(address, options_.port);
      udp_.open(remote.protocol(), ec);
      if (!ec) udp_.connect(remote, ec);
      if (ec) Fail(ErrorCode::kUnreachable, ec.message());
      const auto local = udp_.local_endpoint(ec);
      capture_local_ = CaptureEndpoint(local.address(), local.port());
    } else {
      auto connect = std::make_shared<Completion>();
      tcp_.async_connect(tcp::endpoint(address, options_.port),
                         [connect](const asio::error_code& e) { *connect = {.done = true, .ec = e}; });
      const Wait w = Run([&] { return connect->done; }, deadline, aborted);
      if (w == Wait::kAborted) Fail(ErrorCode::kAborted, "aborted");
      if (w == Wait::kTimeout) Fail(ErrorCode::kUnreachable, "connection timed out");
      if (connect->ec) Fail(ErrorCode::kUnreachable, connect->ec.message());
      tcp_.set_option(tcp::no_delay(true), ec);
      const auto local = tcp_.local_endpoint(ec);
      capture_local_ = CaptureEndpoint(local.address(), local.port());
    }
    capture_remote_ = CaptureEndpoint(address, options_.port);
    socket_open_ = true;
    StartRead();
  }

  // Session initiate; on UDP sent again when unanswered.
  void Initiate(Steady deadline, const hart::AbortCheck& aborted) {
    const auto body = EncodeSessionInitiate({.master_type = options_.master_type,
                                             .inactivity_ms = static_cast<std::uint32_t>(options_.inactivity.count())});
    Message reply;
    const Wait w = Exchange(MessageId::kSessionInitiate, body, deadline, aborted, reply, Sends());
    if (w == Wait::kAborted) Fail(ErrorCode::kAborted, "aborted");
    if (!link_error_.empty()) Fail(link_protocol_ ? ErrorCode::kProtocol : ErrorCode::kUnreachable, link_error_);
    if (w != Wait::kDone) Fail(ErrorCode::kUnreachable, "no answer to session initiate");
    const std::uint8_t s = reply.header.status;
    if (reply.header.type != MessageType::kResponse || (s != status::kSuccess && s != status::kTimerAdjusted))
      Fail(ErrorCode::kRefused, "session refused (" + StatusText(s) + ")");
    const auto echoed = DecodeSessionInitiate(reply.body);
    if (!echoed) Fail(ErrorCode::kProtocol, "session initiate answered without its timer");
    granted_ms_ = echoed->inactivity_ms;
    connected_ = true;
    ++sessions_initiated_;
    ArmKeepAlive(last_sent_ + KeepAliveInterval());
  }

  // The connection failed: `why` is kept for the caller, and the link is down.
  void LinkLost(const std::string& why, bool protocol = false) {
    link_error_ = why;
    link_protocol_ = protocol;
    Drop();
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

  // Queues `message`; a short one goes out at once, the rest as the socket takes it.
  void Send(std::vector<std::uint8_t> message) {
    if (!socket_open_) return;
    Tap(WireKind::kHartIpMessage, WireDirection::kSent, message);
    last_sent_ = clock_.Now();
    if (writes_.empty()) {
      const ssize_t sent = ::send(Fd(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(message.size())) return;
      if ((sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || (sent >= 0 && options_.udp)) {
        LinkLost("connection lost (" + std::string(sent < 0 ? std::strerror(errno) : "short datagram") + ")");
        return;
      }
      if (sent > 0) message.erase(message.begin(), message.begin() + sent);
    }
    writes_.push_back(std::move(message));
    if (writes_.size() == 1) WriteNext();
  }

  void WriteNext() {
    auto done = [this, generation = connection_](const asio::error_code& ec, std::size_t) {
      if (generation != connection_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        LinkLost("connection lost (" + ec.message() + ")");
        return;
      }
      writes_.pop_front();
      if (!writes_.empty()) WriteNext();
    };
    if (options_.udp) {
      udp_.async_send(asio::buffer(writes_.front()), std::move(done));
    } else {
      asio::async_write(tcp_, asio::buffer(writes_.front()), std::move(done));
    }
  }

  void StartRead() {
    auto done = [this, generation = connection_](const asio::error_code& ec, std::size_t n) {
      if (generation != connection_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        LinkLost(ec == asio::error::eof ? std::string("connection closed by the server")
                                        : "connection lost (" + ec.message() + ")");
        return;
      }
      Take(n);
      if (generation == connection_) StartRead();
    };
    if (options_.udp) {
      udp_.async_receive(asio::buffer(chunk_), std::move(done));
    } else {
      tcp_.async_read_some(asio::buffer(chunk_), std::move(done));
    }
  }

  // Hands every whole message `n` new bytes complete to Dispatch.
  void Take(std::size_t n) {
    if (options_.udp) {
      // One datagram, one message: a datagram that does not decode is dropped whole.
      if (auto m = DecodeMessage(std::span(chunk_.data(), n))) Dispatch(std::move(*m));
      return;
    }
    inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
    const auto generation = connection_;
    while (generation == connection_ && inbox_.size() >= kHeaderSize) {
      const HeaderResult r = DecodeHeader(inbox_);
      if (r.error != HeaderError::kNone) {
        LinkLost("bad message from the server (" + std::string(hartip::Describe(r.error)) + ")", true);
        return;
      }
      if (inbox_.size() < r.header->byte_count) return;
      Message m{.header = *r.header, .body = {inbox_.begin() + kHeaderSize, inbox_.begin() + r.header->byte_count}};
      inbox_.erase(inbox_.begin(), inbox_.begin() + r.header->byte_count);
      Dispatch(std::move(m));
    }
  }

  // One message from the server: a publish, the answer to the keep-alive or to the exchange
  // under way, or something stale (over UDP, the late reply to a copy of an earlier request),
  // which is dropped.
  void Dispatch(Message m) {
    if (options_.tap) {
      const auto bytes =
          EncodeMessage(m.header.type, static_cast<MessageId>(m.header.id), m.header.status, m.header.sequence, m.body);
      Tap(WireKind::kHartIpMessage, WireDirection::kReceived, bytes);
    }
    const Header& h = m.header;
    if (h.type == MessageType::kPublish) {
      Publish(std::move(m.body));
    } else if (keep_alive_ && h.id == static_cast<std::uint8_t>(MessageId::kKeepAlive) &&
               h.sequence == keep_alive_->sequence) {
      keep_alive_.reset();
      // A session the server no longer knows is made again by the next transfer.
      if (h.type != MessageType::kResponse) return LinkLost("session no longer known to the server");
      ArmKeepAlive(last_sent_ + KeepAliveInterval());
    } else if (expected_ && h.id == expected_->id && h.sequence == expected_->sequence) {
      expected_.reset();
      reply_ = std::move(m);
    }
  }

  void Publish(std::vector<std::uint8_t> frame) {
    if (!options_.on_publish) return;
    if (in_transfer_) {
      options_.on_publish(frame);
      return;
    }
    held_publishes_.push_back(std::move(frame));
    if (held_publishes_.size() > kMaxHeldPublishes) held_publishes_.pop_front();
  }

  milliseconds KeepAliveInterval() const {
    milliseconds interval = options_.keep_alive;
    if (interval.count() <= 0) interval = granted() / 3;
    if (interval.count() <= 0) interval = kFallbackKeepAlive;
    return interval;
  }

  void ArmKeepAlive(Steady at) {
    keep_alive_timer_.expires_after(std::max<Steady::duration>(at - clock_.Now(), Steady::duration::zero()));
    keep_alive_timer_.async_wait([this, generation = connection_](const asio::error_code& ec) {
      if (!ec && generation == connection_ && connected_) OnKeepAliveTimer();
    });
  }

  // A keep-alive goes out once nothing was sent for the interval; unanswered, it is sent again
  // on UDP within its wait, and past that the session is given up (the next transfer begins
  // a new one).
  void OnKeepAliveTimer() {
    const Steady now = clock_.Now();
    if (!keep_alive_) {
      const milliseconds interval = KeepAliveInterval();
      if (now < last_sent_ + interval) return ArmKeepAlive(last_sent_ + interval);
      const milliseconds wait = std::max(interval, kLeastKeepAliveWait);
      const std::uint16_t seq = ++sequence_;
      keep_alive_ = KeepAlive{.sequence = seq,
                              .message = EncodeMessage(MessageType::kRequest, MessageId::kKeepAlive, 0, seq),
                              .deadline = now + wait,
                              .share = wait / Sends(),
                              .sends_left = Sends()};
    } else if (now >= keep_alive_->deadline) {
      return LinkLost("no answer to keep-alive");
    }
    if (keep_alive_->sends_left > 0) {
      --keep_alive_->sends_left;
      Send(keep_alive_->message);
      if (!keep_alive_) return;  // the connection failed
    }
    ArmKeepAlive(std::min(keep_alive_->deadline, now + keep_alive_->share));
  }

  // In an order that packs them; the io_context comes before every socket and timer (made
  // from it, destroyed before it).
  const ClientOptions& options_;
  hart::Clock& clock_;
  std::uint64_t connection_ = 0;  // counts connections: a handler of an ended one does nothing
  std::atomic<std::int64_t> granted_ms_{0};
  Steady last_sent_{};
  std::unique_ptr<asio::io_context, ContextDeleter> io_{new asio::io_context};
  std::vector<std::uint8_t> inbox_;
  std::string link_error_;
  std::optional<Message> reply_;
  std::optional<KeepAlive> keep_alive_;
  tcp::resolver resolver_{*io_};
  std::deque<std::vector<std::uint8_t>> held_publishes_;
  std::deque<std::vector<std::uint8_t>> writes_;
  tcp::socket tcp_{*io_};
  udp::socket udp_{*io_};
  asio::steady_timer keep_alive_timer_{*io_};
  std::atomic<int> sessions_initiated_{0};
  std::uint16_t sequence_ = 0;
  std::optional<Expected> expected_;
  Ipv4Endpoint capture_local_;
  Ipv4Endpoint capture_remote_;
  bool socket_open_ = false;
  bool connected_ = false;      // a session is established
  bool link_protocol_ = false;  // link_error_ is about a message that is no HART-IP
  bool in_transfer_ = false;
  std::array<std::uint8_t, kMaxMessageSize + 1> chunk_{};
};

// The right to run the link's context. Taking it asks the idle runner to yield at once;
// giving it back lets the runner carry on with the keep-alives.
class Client::Lease {
 public:
  explicit Lease(Client& client) : client_(client) {
    ++client_.wanted_;
    // The runner looks at wanted_ after it says it runs: one of the two sees the other.
    if (client_.idle_running_.load()) client_.link_->Wake();
    lock_ = std::unique_lock(client_.mutex_);
  }
  ~Lease() {
    bool session_began = false;
    {
      std::lock_guard idle(client_.idle_mutex_);
      const bool connected = client_.link_->connected();
      session_began = connected && !client_.idle_work_;
      client_.idle_work_ = connected;
      client_.quiet_until_ = std::chrono::steady_clock::now() + kQuietBeforeIdle;
      --client_.wanted_;
    }
    lock_.unlock();
    // A runner with a session to keep looks again by itself once the link was quiet.
    if (session_began) client_.idle_cv_.notify_all();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  Client& client_;
  std::unique_lock<std::mutex> lock_;
};

namespace {
ClientOptions WithClock(ClientOptions options) {
  if (!options.clock) options.clock = &hart::SystemTime();
  return options;
}
}  // namespace

Client::Client(ClientOptions options)
    : options_(WithClock(std::move(options))), link_(std::make_unique<Link>(options_)) {
  idle_ = std::thread([this] { IdleLoop(); });
}

Client::~Client() {
  {
    std::lock_guard idle(idle_mutex_);
    stopping_ = true;
  }
  ++wanted_;
  link_->Wake();
  idle_cv_.notify_all();
  idle_.join();
  --wanted_;
  try {
    Close();
  } catch (...) {
    // A session close that could not be sent: the server's inactivity timer ends the session.
  }
}

void Client::Connect() {
  Lease lease(*this);
  if (link_->connected()) return;
  link_->Open(options_.clock->Now() + options_.connect_timeout, {});
}

void Client::Close() {
  Lease lease(*this);
  link_->Close();
}

std::chrono::milliseconds Client::granted_inactivity() const { return link_->granted(); }

int Client::sessions_initiated() const { return link_->sessions_initiated(); }

std::string Client::Describe() const { return Where(options_); }

hart::TransferResult Client::Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                      const hart::AbortCheck& aborted) {
  Lease lease(*this);
  Link& link = *link_;
  const Steady deadline = options_.clock->Now() + timeout;
  link.BeginTransfer();
  struct EndTransfer {
    Link& link;
    ~EndTransfer() { link.EndTransfer(); }
  } end{link};
  std::string last_error;
  // A lost TCP connection is made again once within the same transfer, by its deadline.
  for (int connection = 0; connection < 2; ++connection) {
    if (!link.connected()) {
      try {
        link.Open(deadline, aborted);
      } catch (const Error& e) {
        if (e.code() == ErrorCode::kAborted) return {.status = hart::TransferStatus::kAborted};
        return {.status = hart::TransferStatus::kLinkError, .error = e.what()};
      }
    }
    Message reply;
    Wait w = link.Exchange(MessageId::kTokenPassingPdu, request, deadline, aborted, reply, link.Sends());
    if (w == Wait::kAborted) return {.status = hart::TransferStatus::kAborted};
    std::string link_error = link.connected() ? std::string() : link.link_error();
    if (w == Wait::kDone && reply.header.type == MessageType::kError && reply.header.status == status::kNoSession) {
      // The server forgot the session (restarted, or its timer ran out): begin a new one.
      link.Drop();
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
    if (options_.clock->Now() >= deadline) break;
  }
  return {.status = hart::TransferStatus::kLinkError, .error = last_error};
}

// Runs the link's context while no one else does and a session is up: keep-alives go out
// when due, and a connection the server closed is noticed.
void Client::IdleLoop() {
  std::unique_lock idle(idle_mutex_);
  while (!stopping_) {
    if (!idle_work_) {
      idle_cv_.wait(idle);
      continue;
    }
    // Real time, whatever the client's clock: this is when to look, not a time of the protocol.
    const auto now = std::chrono::steady_clock::now();
    if (wanted_.load() > 0 || now < quiet_until_) {
      idle_cv_.wait_until(idle, std::max(quiet_until_, now + kQuietBeforeIdle));
      continue;
    }
    idle.unlock();
    {
      std::lock_guard lock(mutex_);
      idle_running_ = true;
      link_->RunIdle(wanted_);
      idle_running_ = false;
      idle.lock();
      idle_work_ = link_->connected();
    }
  }
}

}  // namespace transport::hartip
