/*
 * Serves HART-IP on one port over both TCP and UDP, running every socket, timer and handler on a
 * single asio thread that Start launches. Each TCP connection is a TcpSession that splits its byte
 * stream into messages, and each UDP peer is keyed by its endpoint in udp_sessions_. Both paths
 * pass decoded messages to Impl::Process, which handles session initiate, close, keep-alive and
 * token-passing PDUs, and calls the frame handler under model_mutex_. A reply may be held back for
 * a delay, and later input from that peer waits until it goes out; sessions expire on inactivity
 * timers, and a periodic burst publishes a frame to every established session. Stop posts CloseAll
 * onto the loop and joins the thread.
 */
#include "transport/hartip_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "hart/frame.h"
#include "transport/error.h"

namespace transport::hartip {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// TCP connections beyond the session limit that may wait for a session initiate (which is
// then answered "all sessions in use"); more are closed at once.
constexpr int kSpareConnections = 16;
// Replies a TCP peer may leave unread before it is dropped.
constexpr std::size_t kMaxQueuedReplies = 64;
// How long a session being closed gets to take its last reply.
constexpr std::chrono::milliseconds kLingerForLastReply{1000};
// Bytes a TCP peer may send while its reply is held before the server stops reading it.
constexpr std::size_t kMaxWaitingBytes = kMaxQueuedReplies * kMaxMessageSize;

// Only IPv4 and IPv4-mapped IPv6 addresses are copied into the capture record; for any other
// address only the port is set and the address keeps its initial value.
Ipv4Endpoint CaptureEndpoint(const asio::ip::address& address, std::uint16_t port) {
  Ipv4Endpoint e{.port = port};
  if (address.is_v4()) {
    e.address = address.to_v4().to_bytes();
  } else if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    e.address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
  }
  return e;
}

template <typename Endpoint>
std::string Describe(const Endpoint& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// "request token-passing PDU seq=3 status=0 bytes=13 command=1"
std::string DescribeMessage(std::span<const std::uint8_t> bytes) {
  HeaderResult r = DecodeHeader(bytes);
  if (!r.header) return "garbage, " + std::to_string(bytes.size()) + " bytes";
  const Header& h = *r.header;
  std::ostringstream out;
  out << MessageTypeName(h.type) << ' ' << MessageIdName(h.id) << " seq=" << h.sequence << " status=" << int{h.status}
      << " bytes=" << h.byte_count;
  // The command byte is the second-to-last byte of the HART frame header, whose length the
  // delimiter gives: a 5-byte header puts it at pdu[3]. The size checks keep both pdu[0] and that
  // index in range.
  if (h.id == static_cast<std::uint8_t>(MessageId::kTokenPassingPdu) && bytes.size() > kHeaderSize) {
    auto pdu = bytes.subspan(kHeaderSize);
    if (auto delimiter = hart::Delimiter::Decode(pdu[0]); delimiter && pdu.size() >= delimiter->HeaderSize()) {
      out << " command=" << int{pdu[delimiter->HeaderSize() - 2]};
    }
  }
  // A header that decoded with an error is still described, with the error appended.
  if (r.error != HeaderError::kNone) out << " (" << Describe(r.error) << ')';
  return out.str();
}

// Per-session state used by both transports. A default one is not established, and only a
// successful initiate in Process sets it up. publish_sequence numbers the burst messages sent to
// this session, apart from request sequence numbers.
struct SessionState {
  bool established = false;
  std::uint8_t master_type = 1;
  std::chrono::milliseconds inactivity{0};
  std::uint16_t publish_sequence = 0;
};

// What Process decides for one message. An empty Outcome sends nothing and keeps the session open.
struct Outcome {
  std::optional<std::vector<std::uint8_t>> reply;
  bool close = false;
  std::chrono::milliseconds hold{0};  // the reply waits this long on a timer of its session
};

// Maps a header decoding error to the status of the error reply; every error not listed here falls
// through to kTooFewDataBytes.
std::uint8_t StatusFor(HeaderError error) {
  switch (error) {
    case HeaderError::kBadVersion:
      return status::kVersionNotSupported;
    case HeaderError::kBadMessageType:
      return status::kInvalidSelection;
    case HeaderError::kByteCountTooLarge:
      return status::kTooManyDataBytes;
    default:
      return status::kTooFewDataBytes;
  }
}

std::vector<std::uint8_t> ErrorReply(const Header& request, std::uint8_t status) {
  // The reply echoes the request's message id and sequence number so the client can match it to
  // its request.
  return EncodeMessage(MessageType::kError, static_cast<MessageId>(request.id), status, request.sequence);
}

}  // namespace

class TcpSession;

class Server::Impl {
 public:
  Impl(ServerOptions options, FrameHandler handler, BurstSource burst)
      : options_(std::move(options)), handler_(std::move(handler)), burst_(std::move(burst)) {}

  void Start();
  void Stop();
  void CloseAll();

  Outcome Process(SessionState& state, const Header& header, std::span<const std::uint8_t> body);
  void Log(const char* direction, const char* protocol, const std::string& peer, std::span<const std::uint8_t> bytes) {
    if (options_.log) options_.log(std::string(protocol) + ' ' + peer + ' ' + direction + ' ' + DescribeMessage(bytes));
  }
  // Shows the tap a message this server sent to `peer` or received from it, or the end of a
  // connection with it.
  void Tap(WireKind kind, WireDirection direction, CaptureProtocol protocol, const Ipv4Endpoint& peer,
           std::span<const std::uint8_t> bytes) const {
    if (!options_.tap) return;
    options_.tap({.kind = kind,
                  .direction = direction,
                  .bytes = bytes,
                  .protocol = protocol,
                  .local = CaptureLocal(),
                  .remote = peer});
  }
  Ipv4Endpoint CaptureLocal() const { return CaptureEndpoint(local_address_, port_); }

  void Accept();
  void ReceiveUdp();
  void OnDatagram(std::size_t size);
  void HandleDatagram(const udp::endpoint& peer, std::span<const std::uint8_t> bytes);
  void SendUdp(const udp::endpoint& peer, std::vector<std::uint8_t> message);
  void ArmUdpTimer(const udp::endpoint& peer);
  void HoldUdp(const udp::endpoint& peer, std::vector<std::uint8_t> reply, std::chrono::milliseconds hold);
  void ReleaseUdp(const udp::endpoint& peer);
  void ArmBurst();

  // Declared first: destroyed last, after every socket and timer below.
  asio::io_context io_;
  ServerOptions options_;
  FrameHandler handler_;
  BurstSource burst_;
  // Held around every call to handler_ and burst_.
  std::mutex model_mutex_;
  tcp::acceptor acceptor_{io_};
  udp::socket udp_{io_};
  asio::steady_timer burst_timer_{io_};
  asio::steady_timer accept_retry_{io_};
  asio::ip::address local_address_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex stop_mutex_;
  // Set by CloseAll on the io thread, so handlers that were already queued return without acting.
  bool stopped_ = false;
  // sessions_ counts established sessions over both transports and is compared with max_sessions.
  // connections_ counts open TCP connections, established or not. The public accessors read both
  // from outside the io thread.
  std::atomic<int> sessions_{0};
  std::atomic<int> connections_{0};
  // Holds the server's reference to each TCP session. Close erases it, after which only pending
  // handlers keep the session alive.
  std::set<std::shared_ptr<TcpSession>> tcp_sessions_;
  // The last token-passing request a UDP session had answered, and the answer. A client
  // sends a request again when its answer is late; a copy (the same sequence number and
  // the same frame) is answered from here, so the device neither runs it twice nor falls
  // behind by one reply time per copy.
  struct LastAnswer {
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> request;  // the PDU
    std::vector<std::uint8_t> reply;    // the whole message sent
  };
  struct UdpSession {
    SessionState state;
    asio::steady_timer timer;
    std::optional<LastAnswer> last{};
    // A reply held for the device, its timer, and the datagrams that came meanwhile.
    asio::steady_timer hold_timer;
    std::optional<std::vector<std::uint8_t>> held{};
    std::deque<std::vector<std::uint8_t>> waiting{};
  };
  std::map<udp::endpoint, std::unique_ptr<UdpSession>> udp_sessions_;
  // One byte larger than the largest message, so a datagram longer than kMaxMessageSize arrives
  // longer than allowed and fails the byte-count check, instead of fitting exactly.
  std::array<std::uint8_t, kMaxMessageSize + 1> udp_buffer_{};
  udp::endpoint udp_peer_;
};

class TcpSession : public std::enable_shared_from_this<TcpSession> {
 public:
  TcpSession(Server::Impl* server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server->io_), hold_timer_(server->io_) {
    // If remote_endpoint fails, the peer is logged as "?".
    asio::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("?") : Describe(remote);
    capture_peer_ = CaptureEndpoint(remote.address(), remote.port());
  }

  void Start() {
    // A new connection must initiate a session within initiate_deadline, or its timer closes it.
    ArmTimer(server_->options_.initiate_deadline);
    Read();
  }

  // Messages leave in the order they are given. A direct send is tried only while no async write
  // is in progress, so it cannot overtake queued bytes. A partial send keeps the unsent tail: 10
  // of 30 bytes sent leaves 20 to queue. A peer that leaves kMaxQueuedReplies messages unread is
  // closed instead of queued.
  void Send(std::vector<std::uint8_t> message) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedReplies) {
      Close();
      return;
    }
    server_->Log("<", "tcp", peer_, message);
    server_->Tap(WireKind::kHartIpMessage, WireDirection::kSent, CaptureProtocol::kTcp, capture_peer_, message);
    if (!writing_) {
      // Nothing queued: a short reply goes out at once, the rest (if any) through the reactor.
      const ssize_t sent = ::send(socket_.native_handle(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(message.size())) return;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Close();
        return;
      }
      if (sent > 0) message.erase(message.begin(), message.begin() + sent);
    }
    queue_.push_back(std::move(message));
    if (!writing_) WriteNext();
  }

  // Closes once the replies queued so far are written.
  void CloseAfterReplies() {
    // While writes are pending, the linger timer bounds how long they may take; if it fires first,
    // the session closes with them unsent. Otherwise WriteNext closes once the queue is empty.
    closing_ = true;
    if (!writing_) {
      Close();
    } else {
      ArmTimer(kLingerForLastReply);
    }
  }

  // closed_ makes a second call a no-op, so the counters drop once per session. Cancelling both
  // timers makes their handlers see an error and do nothing. Erasing from tcp_sessions_ may drop
  // the last reference other than the one held by the handler that is running.
  void Close() {
    if (closed_) return;
    closed_ = true;
    if (state.established) --server_->sessions_;
    --server_->connections_;
    server_->Tap(WireKind::kConnectionClosed, WireDirection::kSent, CaptureProtocol::kTcp, capture_peer_, {});
    if (held_ && server_->options_.log)
      server_->options_.log("tcp " + peer_ + " dropped " + DescribeMessage(*held_) + " (session closed)");
    held_.reset();
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    timer_.cancel();
    hold_timer_.cancel();
    server_->tcp_sessions_.erase(shared_from_this());
  }

  // Public so the burst can skip sessions that are not established and can advance their publish
  // sequence.
  SessionState state;

 private:
  // One timer serves the initiate deadline, the inactivity limit and the linger before a close.
  // Rearming it cancels the previous wait, whose handler then gets an error and does not close.
  void ArmTimer(std::chrono::milliseconds after) {
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->Close();
    });
  }

  // Reads what the socket has and handles every whole message in it.
  void Read() {
    // reading_ stops HandleInbox from starting a second read while one is pending.
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              self->reading_ = false;
                              if (ec) {
                                self->Close();
                                return;
                              }
                              // Bytes are appended so that a message split across reads is joined
                              // before it is decoded.
                              self->inbox_.insert(self->inbox_.end(), self->chunk_.begin(),
                                                  self->chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                              self->HandleInbox();
                            });
  }

  // Handles the whole messages read so far, unless a reply is held: then they wait their turn
  // and the socket is read on (to notice a peer that goes), up to a limit.
  void HandleInbox() {
    // Stops while a reply is held, so messages are answered one at a time and in order;
    // kHeaderSize bytes are needed before a header can be decoded.
    while (!closed_ && !closing_ && !held_ && inbox_.size() >= kHeaderSize) {
      HeaderResult r = DecodeHeader(inbox_);
      if (r.error != HeaderError::kNone) {
        // The stream cannot be trusted past a bad header: answer it and end this session.
        const auto head = std::span(inbox_).first(kHeaderSize);
        server_->Log(">", "tcp", peer_, head);
        server_->Tap(WireKind::kHartIpMessage, WireDirection::kReceived, CaptureProtocol::kTcp, capture_peer_, head);
        Send(ErrorReply(*r.header, StatusFor(r.error)));
        CloseAfterReplies();
        return;
      }
      const Header header = *r.header;
      if (inbox_.size() < header.byte_count) break;  // the rest is still on its way
      // byte_count covers the whole message, header included, so the body starts at kHeaderSize in
      // this copy.
      const std::vector<std::uint8_t> whole(inbox_.begin(), inbox_.begin() + header.byte_count);
      inbox_.erase(inbox_.begin(), inbox_.begin() + header.byte_count);
      OnMessage(header, whole);
    }
    // Reading stops once kMaxWaitingBytes are waiting. It resumes when the released hold calls
    // HandleInbox again and the inbox has shrunk.
    if (!closed_ && !closing_ && !reading_ && inbox_.size() < kMaxWaitingBytes) Read();
  }

  void OnMessage(const Header& header, const std::vector<std::uint8_t>& whole) {
    server_->Log(">", "tcp", peer_, whole);
    server_->Tap(WireKind::kHartIpMessage, WireDirection::kReceived, CaptureProtocol::kTcp, capture_peer_, whole);
    Outcome outcome = server_->Process(state, header, std::span(whole).subspan(kHeaderSize));
    // A held reply skips the close and timer handling below. Process sets hold only on PDU
    // replies, and those never close.
    if (outcome.reply && outcome.hold.count() > 0) {
      Hold(std::move(*outcome.reply), outcome.hold);
      return;
    }
    if (outcome.reply) Send(std::move(*outcome.reply));
    if (outcome.close) {
      CloseAfterReplies();
      return;
    }
    // Before the session is established the initiate deadline applies again, so a client that
    // keeps sending other requests must still initiate in time.
    ArmTimer(state.established ? state.inactivity : server_->options_.initiate_deadline);
  }

  // The session is busy, not idle, while its reply is held: its inactivity timer starts again
  // once the reply is out.
  void Hold(std::vector<std::uint8_t> reply, std::chrono::milliseconds hold) {
    // Cancelling timer_ pauses the initiate or inactivity timeout while the reply waits. The
    // handler checks closed_ and held_ because Close drops the held reply. Once the reply is sent,
    // it resumes the inbox, which may already hold the next message.
    held_ = std::move(reply);
    timer_.cancel();
    hold_timer_.expires_after(hold);
    hold_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->closed_ || !self->held_) return;
      std::vector<std::uint8_t> reply = std::move(*self->held_);
      self->held_.reset();
      self->Send(std::move(reply));
      self->ArmTimer(self->state.inactivity);
      self->HandleInbox();
    });
  }

  // The front element is popped only after its write completes, so the buffer stays valid;
  // push_back on a deque does not move existing elements. When the queue empties and closing_ is
  // set, the session closes.
  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      if (closing_) Close();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          self->Close();
                          return;
                        }
                        self->queue_.pop_front();
                        self->WriteNext();
                      });
  }

  Server::Impl* server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::steady_timer hold_timer_;
  std::optional<std::vector<std::uint8_t>> held_;
  std::string peer_;
  Ipv4Endpoint capture_peer_;
  std::array<std::uint8_t, kMaxMessageSize> chunk_{};
  std::vector<std::uint8_t> inbox_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool writing_ = false;
  bool reading_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

// Shared by TCP and UDP. It changes state in place and returns what to send. For a UDP peer
// without a session, state is a scratch copy, and its established flag tells the caller to create
// one.
Outcome Server::Impl::Process(SessionState& state, const Header& h, std::span<const std::uint8_t> body) {
  // Nothing answers a response, a publish, an error or a NAK from a client.
  if (h.type != MessageType::kRequest) return {};
  const auto respond = [&](std::uint8_t status, std::span<const std::uint8_t> reply_body = {}) {
    return EncodeMessage(MessageType::kResponse, static_cast<MessageId>(h.id), status, h.sequence, reply_body);
  };
  switch (static_cast<MessageId>(h.id)) {
    case MessageId::kSessionInitiate: {
      // A repeated initiate reports the current settings and changes nothing.
      if (state.established) {
        auto current = EncodeSessionInitiate(
            {.master_type = state.master_type, .inactivity_ms = static_cast<std::uint32_t>(state.inactivity.count())});
        return {.reply = respond(status::kSessionAlreadyEstablished, current)};
      }
      auto request = DecodeSessionInitiate(body);
      if (!request) return {.reply = ErrorReply(h, status::kTooFewDataBytes)};
      // Only master types 0 and 1 are accepted.
      if (request->master_type > 1) return {.reply = ErrorReply(h, status::kInvalidSelection)};
      // When the limit is reached, the initiate is refused and the transport is asked to close.
      if (sessions_.load() >= options_.max_sessions)
        return {.reply = ErrorReply(h, status::kAllSessionsInUse), .close = true};
      const auto asked = std::chrono::milliseconds(request->inactivity_ms);
      // A request outside the server's bounds is clamped: asking 1000 ms against a 5000 ms minimum
      // grants 5000 and answers kTimerAdjusted.
      const auto granted = std::clamp(asked, options_.min_inactivity, options_.max_inactivity);
      state.established = true;
      state.master_type = request->master_type;
      state.inactivity = granted;
      ++sessions_;
      auto echo = EncodeSessionInitiate(
          {.master_type = state.master_type, .inactivity_ms = static_cast<std::uint32_t>(granted.count())});
      return {.reply = respond(granted == asked ? status::kSuccess : status::kTimerAdjusted, echo)};
    }
    case MessageId::kSessionClose:
      // Answered even without a session. The transport then ends the session and adjusts
      // sessions_.
      return {.reply = respond(status::kSuccess), .close = true};
    case MessageId::kKeepAlive:
      if (!state.established) return {.reply = ErrorReply(h, status::kNoSession)};
      return {.reply = respond(status::kSuccess)};
    case MessageId::kTokenPassingPdu: {
      if (!state.established) return {.reply = ErrorReply(h, status::kNoSession)};
      if (!IsWholeFrame(body)) return {.reply = ErrorReply(h, status::kBadPdu)};
      FrameReply answer;
      {
        std::lock_guard lock(model_mutex_);
        answer = handler_(body);
      }
      // When the handler gives no frame, the request goes unanswered.
      if (!answer.frame) return {};
      return {.reply = respond(status::kSuccess, *answer.frame), .hold = answer.hold};
    }
  }
  // Request ids not handled by the switch fall through to here.
  return {.reply = ErrorReply(h, status::kUnknownMessageId)};
}

void Server::Impl::Start() {
  asio::error_code ec;
  local_address_ = asio::ip::make_address(options_.address, ec);
  if (ec) throw Error(ErrorCode::kBadAddress, "cannot listen on " + options_.address + ": not an IP address");
  const std::string where = [&] {
    std::ostringstream out;
    out << tcp::endpoint(local_address_, options_.port);
    return out.str();
  }();
  // With port 0 the system picks the TCP port; UDP must get the same one, which another
  // program may hold, so a few picks are tried.
  for (int attempt = 0;; ++attempt) {
    // Closing first lets a retry reopen both sockets. On the first pass nothing is open and the
    // error is ignored.
    acceptor_.close(ec);
    udp_.close(ec);
    tcp::endpoint tcp_at(local_address_, options_.port);
    acceptor_.open(tcp_at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp_at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    // A TCP failure is never retried.
    if (ec) throw Error(ErrorCode::kCannotOpen, "cannot listen on TCP " + where + ": " + ec.message());
    // The port actually bound, which differs from options_.port when that is 0.
    port_ = acceptor_.local_endpoint().port();
    udp::endpoint udp_at(local_address_, port_);
    udp_.open(udp_at.protocol(), ec);
    if (!ec) udp_.bind(udp_at, ec);
    if (!ec) break;
    // A fixed port fails at once. With port 0, up to 21 picks (attempts 0 through 20) are tried.
    if (options_.port != 0 || attempt >= 20) {
      acceptor_.close();
      throw Error(ErrorCode::kCannotOpen, "cannot listen on UDP " + where + ": " + ec.message());
    }
  }
  // The async operations are queued before the thread starts, so io_.run has work and keeps
  // running.
  Accept();
  ReceiveUdp();
  ArmBurst();
  thread_ = std::thread([this] { io_.run(); });
}

void Server::Impl::Stop() {
  std::lock_guard lock(stop_mutex_);
  // After a first call the thread is joined and no longer joinable, so later calls return here.
  if (!thread_.joinable()) return;
  asio::post(io_, [this] {
    CloseAll();
    // Posted from inside the CloseAll handler, so it is queued only after CloseAll has run.
    asio::post(io_, [this] { io_.stop(); });
  });
  thread_.join();
}

void Server::Impl::CloseAll() {
  stopped_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  udp_.close(ec);
  burst_timer_.cancel();
  accept_retry_.cancel();
  // Iterates over a copy because each Close erases itself from the set.
  auto sessions = tcp_sessions_;
  for (const auto& s : sessions) s->Close();
  // UDP sessions have no Close, so the established ones are subtracted from sessions_ here before
  // the map is cleared.
  sessions_ -= static_cast<int>(std::count_if(udp_sessions_.begin(), udp_sessions_.end(),
                                              [](const auto& s) { return s.second->state.established; }));
  udp_sessions_.clear();
}

void Server::Impl::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly rather than spin.
      accept_retry_.expires_after(std::chrono::milliseconds(50));
      accept_retry_.async_wait([this](const asio::error_code& e) {
        if (!e && !stopped_) Accept();
      });
      return;
    }
    // Up to kSpareConnections connections beyond max_sessions are kept so they can be told that
    // all sessions are in use. With max_sessions 4, a connection arriving while 20 are open is
    // closed on accept.
    if (connections_.load() >= options_.max_sessions + kSpareConnections) {
      asio::error_code ignored;
      socket.close(ignored);
    } else {
      asio::error_code ignored;
      // Nagle is turned off so small replies are sent without delay.
      socket.set_option(tcp::no_delay(true), ignored);
      ++connections_;
      auto session = std::make_shared<TcpSession>(this, std::move(socket));
      tcp_sessions_.insert(session);
      session->Start();
    }
    Accept();
  });
}

void Server::Impl::ReceiveUdp() {
  udp_.async_receive_from(asio::buffer(udp_buffer_), udp_peer_, [this](const asio::error_code& ec, std::size_t n) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    // Receive errors other than an abort are skipped, and receiving continues.
    if (!ec) OnDatagram(n);
    ReceiveUdp();
  });
}

void Server::Impl::SendUdp(const udp::endpoint& peer, std::vector<std::uint8_t> message) {
  const std::string who = Describe(peer);
  Log("<", "udp", who, message);
  Tap(WireKind::kHartIpMessage, WireDirection::kSent, CaptureProtocol::kUdp,
      CaptureEndpoint(peer.address(), peer.port()), message);
  // The shared_ptr captured by the handler keeps the bytes alive until the send completes; send
  // errors are ignored.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(message));
  udp_.async_send_to(asio::buffer(*buffer), peer, [buffer](const asio::error_code&, std::size_t) {});
}

void Server::Impl::OnDatagram(std::size_t size) {
  const udp::endpoint peer = udp_peer_;
  std::span<const std::uint8_t> bytes(udp_buffer_.data(), size);
  Log(">", "udp", Describe(peer), bytes);
  Tap(WireKind::kHartIpMessage, WireDirection::kReceived, CaptureProtocol::kUdp,
      CaptureEndpoint(peer.address(), peer.port()), bytes);
  if (auto it = udp_sessions_.find(peer); it != udp_sessions_.end() && it->second->held) {
    // Its turn comes when the held reply is out; beyond the limit the peer is not heard.
    if (it->second->waiting.size() < kMaxQueuedReplies) it->second->waiting.emplace_back(bytes.begin(), bytes.end());
    return;
  }
  HandleDatagram(peer, bytes);
}

void Server::Impl::HandleDatagram(const udp::endpoint& peer, std::span<const std::uint8_t> bytes) {
  // Runs both for fresh datagrams and for ones replayed from waiting after a held reply is
  // released.
  const std::size_t size = bytes.size();
  HeaderResult r = DecodeHeader(bytes);
  if (!r.header) return;  // too short to answer
  if (r.error != HeaderError::kNone) {
    SendUdp(peer, ErrorReply(*r.header, StatusFor(r.error)));
    return;
  }
  const Header header = *r.header;
  // A datagram must carry exactly one message. A header that says 20 bytes on a 15-byte datagram
  // is answered kTooFewDataBytes, and on a 25-byte one kTooManyDataBytes.
  if (header.byte_count != size) {
    SendUdp(peer, ErrorReply(header, header.byte_count > size ? status::kTooFewDataBytes : status::kTooManyDataBytes));
    return;
  }
  auto it = udp_sessions_.find(peer);
  const auto body = bytes.subspan(kHeaderSize);
  const bool pdu_request =
      header.type == MessageType::kRequest && header.id == static_cast<std::uint8_t>(MessageId::kTokenPassingPdu);
  // A repeat of the last answered PDU request, with the same sequence and the same bytes, gets the
  // stored reply without a call to the handler, and restarts the inactivity timer.
  if (pdu_request && it != udp_sessions_.end() && it->second->last && it->second->last->sequence == header.sequence &&
      std::equal(body.begin(), body.end(), it->second->last->request.begin(), it->second->last->request.end())) {
    SendUdp(peer, it->second->last->reply);
    ArmUdpTimer(peer);
    return;
  }
  SessionState scratch;
  SessionState& state = it != udp_sessions_.end() ? it->second->state : scratch;
  Outcome outcome = Process(state, header, body);
  if (pdu_request && it != udp_sessions_.end()) {
    // Only what the device answered is kept: an error reply costs nothing to make again.
    const HeaderResult answered = outcome.reply ? DecodeHeader(*outcome.reply) : HeaderResult{};
    if (answered.header && answered.header->type == MessageType::kResponse) {
      it->second->last =
          LastAnswer{.sequence = header.sequence, .request = {body.begin(), body.end()}, .reply = *outcome.reply};
    } else {
      it->second->last.reset();
    }
  }
  // Holding needs a session entry; a peer without one gets its reply at once.
  if (outcome.reply && outcome.hold.count() > 0 && it != udp_sessions_.end()) {
    HoldUdp(peer, std::move(*outcome.reply), outcome.hold);
    return;
  }
  if (outcome.reply) SendUdp(peer, std::move(*outcome.reply));
  if (it == udp_sessions_.end()) {
    // A session is kept only when this message established it, that is, after a successful
    // initiate. Any other message from a peer without a session leaves nothing behind.
    if (scratch.established) {
      udp_sessions_.emplace(peer, std::make_unique<UdpSession>(
                                      UdpSession{scratch, asio::steady_timer(io_), {}, asio::steady_timer(io_)}));
      ArmUdpTimer(peer);
    }
    return;
  }
  if (outcome.close) {
    // Only an established session is uncounted; the entry is erased either way.
    if (it->second->state.established) --sessions_;
    udp_sessions_.erase(it);
    return;
  }
  // Only requests count as activity; other message types leave the inactivity timer as it was.
  if (header.type == MessageType::kRequest) ArmUdpTimer(peer);
}

// As on TCP: the session is busy while its reply is held, and what it sends meanwhile waits.
void Server::Impl::HoldUdp(const udp::endpoint& peer, std::vector<std::uint8_t> reply, std::chrono::milliseconds hold) {
  // The caller has checked that the session exists. The peer is captured by value because the
  // entry may be gone when the timer fires.
  UdpSession& session = *udp_sessions_.at(peer);
  session.held = std::move(reply);
  session.timer.cancel();
  session.hold_timer.expires_after(hold);
  session.hold_timer.async_wait([this, peer](const asio::error_code& ec) {
    if (!ec && !stopped_) ReleaseUdp(peer);
  });
}

void Server::Impl::ReleaseUdp(const udp::endpoint& peer) {
  auto it = udp_sessions_.find(peer);
  // A timer that fired as its session ended and the peer began another belongs to no one.
  if (it == udp_sessions_.end() || !it->second->held ||
      it->second->hold_timer.expiry() > asio::steady_timer::clock_type::now())
    return;
  SendUdp(peer, std::move(*it->second->held));
  it->second->held.reset();
  ArmUdpTimer(peer);
  // Then what came meanwhile, in order, until a reply is held again.
  std::deque<std::vector<std::uint8_t>> waiting;
  // The queue is swapped out because HandleDatagram may hold a new reply, which adds to waiting,
  // or may erase the session.
  waiting.swap(it->second->waiting);
  while (!waiting.empty()) {
    // The session is looked up again at each step because HandleDatagram may erase it or create a
    // new one. Once a reply is held again, the rest is put back to wait.
    if (auto s = udp_sessions_.find(peer); s != udp_sessions_.end() && s->second->held) {
      s->second->waiting = std::move(waiting);
      return;
    }
    const std::vector<std::uint8_t> next = std::move(waiting.front());
    waiting.pop_front();
    HandleDatagram(peer, next);
  }
}

// Rearming cancels the previous wait. On expiry the session is erased and, if established, no
// longer counted.
void Server::Impl::ArmUdpTimer(const udp::endpoint& peer) {
  auto it = udp_sessions_.find(peer);
  if (it == udp_sessions_.end()) return;
  it->second->timer.expires_after(it->second->state.inactivity);
  it->second->timer.async_wait([this, peer](const asio::error_code& ec) {
    if (ec || stopped_) return;
    auto found = udp_sessions_.find(peer);
    if (found == udp_sessions_.end()) return;
    if (found->second->state.established) --sessions_;
    udp_sessions_.erase(found);
  });
}

void Server::Impl::ArmBurst() {
  // Disabled when there is no burst source or the period is not positive.
  if (!burst_ || options_.burst_period.count() <= 0) return;
  burst_timer_.expires_after(options_.burst_period);
  burst_timer_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    // Publishing happens only while some session is established; burst_ may still return no frame.
    if (sessions_.load() > 0) {
      std::optional<std::vector<std::uint8_t>> frame;
      {
        std::lock_guard lock(model_mutex_);
        frame = burst_();
      }
      if (frame) {
        // Iterates over a copy because Send may close a session, which erases it from the set.
        auto sessions = tcp_sessions_;
        for (const auto& s : sessions) {
          if (!s->state.established) continue;
          s->Send(EncodeMessage(MessageType::kPublish, MessageId::kTokenPassingPdu, status::kSuccess,
                                s->state.publish_sequence++, *frame));
        }
        // UDP entries are created only when an initiate establishes them, so none needs the check
        // made for TCP.
        for (auto& [peer, s] : udp_sessions_) {
          SendUdp(peer, EncodeMessage(MessageType::kPublish, MessageId::kTokenPassingPdu, status::kSuccess,
                                      s->state.publish_sequence++, *frame));
        }
      }
    }
    ArmBurst();
  });
}

Server::Server(ServerOptions options, FrameHandler handler, BurstSource burst)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler), std::move(burst))) {
  // Starts listening before the constructor returns, so port() is valid at once and Start's errors
  // propagate from here.
  impl_->Start();
}

Server::~Server() { Stop(); }

// The bound port, which the system chose if the options asked for 0.
std::uint16_t Server::port() const { return impl_->port_; }
const std::string& Server::address() const { return impl_->options_.address; }
int Server::session_count() const { return impl_->sessions_.load(); }
int Server::connection_count() const { return impl_->connections_.load(); }
void Server::Stop() { impl_->Stop(); }

}  // namespace transport::hartip
