/*
 * Tests of Client against the in-process Server, each run once over TCP and once over UDP through
 * the suite's boolean parameter, and of a UDP client against a scripted peer that sends replies
 * the server never sends. The fixture's Start builds a server whose device is the fixture's
 * EchoDevice and whose publish source yields a reply to command 3 only while burst_on_ is set.
 * Tests then make a Client from Options(), drive it with Transfer or Connect, and check the
 * replies, the client's session counters, the device's execution count and the lines the server
 * logged.
 */
#include "transport/hartip_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "transport/hartip_server.h"
#include "transport/hartip_test_util.h"

namespace transport::hartip {
namespace {

using namespace std::chrono_literals;
using namespace test_util;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The parameter is true for UDP; Options() passes it straight into ClientOptions::udp.
class HartIpClient : public ::testing::TestWithParam<bool> {
 protected:
  void Start(ServerOptions options = {}) {
    options.min_inactivity = 50ms;
    // The server writes log_ through this callback and LogLinesWith reads it from the test thread,
    // so both take log_mutex_.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<Server>(
        options, [this](std::span<const std::uint8_t> r) { return device_(r); },
        [this]() -> std::optional<Bytes> {
          // Until a test sets burst_on_, there is nothing to publish, so tests that never set it
          // see no publish messages.
          if (!burst_on_) return std::nullopt;
          return ReplyTo(Command(3));
        });
  }
  ClientOptions Options() const { return {.port = server_->port(), .udp = GetParam()}; }
  int LogLinesWith(const std::string& text) {
    std::lock_guard lock(log_mutex_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  EchoDevice device_;
  std::atomic<bool> burst_on_{false};
  std::unique_ptr<Server> server_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

INSTANTIATE_TEST_SUITE_P(Protocols, HartIpClient, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

TEST_P(HartIpClient, TransfersFramesOverOneSession) {
  Start({.port = 0});
  Client client(Options());
  EXPECT_EQ(client.Describe(),
            std::string(GetParam() ? "hartip+udp" : "hartip") + "://127.0.0.1:" + std::to_string(server_->port()));
  for (int i = 0; i < 50; ++i) {
    const Bytes frame = Command(static_cast<std::uint8_t>(i), {static_cast<std::uint8_t>(i)});
    auto result = client.Transfer(frame, 2s, {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    EXPECT_EQ(result.frame, ReplyTo(frame));
  }
  // Fifty transfers over one session: one initiate on the client and one session on the server
  // show that no transfer reconnected.
  EXPECT_EQ(client.sessions_initiated(), 1);
  EXPECT_EQ(server_->session_count(), 1);
}

TEST_P(HartIpClient, SessionClosedAtTheEnd) {
  Start({.port = 0});
  {
    Client client(Options());
    ASSERT_NO_THROW(client.Connect());
    // Sixty seconds is the client's default inactivity, so the server granted the timer as asked.
    EXPECT_EQ(client.granted_inactivity(), 60s);
    EXPECT_EQ(server_->session_count(), 1);
  }
  // The session close is sent by the client's destructor, and the server may count it a little
  // later, so the count is polled for up to two seconds.
  const auto deadline = Clock::now() + 2s;
  while (server_->session_count() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->session_count(), 0);
  EXPECT_EQ(LogLinesWith("< response session close"), 1);
}

TEST_P(HartIpClient, KeepAliveWhileIdle) {
  Start({.port = 0});
  ClientOptions options = Options();
  // With keep_alive left at zero the client sends one every third of the granted timer; a 200 ms
  // grant gives about 66 ms, so 700 ms of idling yields well over the three asked for.
  options.inactivity = 200ms;
  Client client(options);
  ASSERT_EQ(client.Transfer(Command(1), 2s, {}).status, hart::TransferStatus::kReply);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(server_->session_count(), 1);
  EXPECT_GE(LogLinesWith("> request keep alive"), 3);
  ASSERT_EQ(client.Transfer(Command(1), 2s, {}).status, hart::TransferStatus::kReply);
  EXPECT_EQ(client.sessions_initiated(), 1);
}

TEST_P(HartIpClient, NoReplyWaitsTheTimeoutAndAbortEndsTheWait) {
  Start({.port = 0});
  Client client(Options());
  // The device gives no reply to this frame, so the transfer can only end at its deadline or on
  // its abort check.
  const Bytes other_device = Command(1, {}, 5);
  auto start = Clock::now();
  auto result = client.Transfer(other_device, 300ms, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  // The wait lasts the whole timeout, but returns soon after it instead of hanging.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 1500ms);
  // UDP sends again within the timeout; TCP never does over a working connection.
  EXPECT_EQ(device_.executed, GetParam() ? 3 : 1);

  start = Clock::now();
  // The abort check turns true after 100 ms, far inside the 10 s timeout, so kAborted must come
  // back within a second.
  result = client.Transfer(other_device, 10s, [&] { return Clock::now() - start > 100ms; });
  EXPECT_EQ(result.status, hart::TransferStatus::kAborted);
  EXPECT_LT(Clock::now() - start, 1s);
  // The next exchange is not confused by the answers that never came.
  ASSERT_EQ(client.Transfer(Command(2), 2s, {}).status, hart::TransferStatus::kReply);
}

TEST_P(HartIpClient, RefusedRequestIsALinkError) {
  Start({.port = 0});
  Client client(Options());
  Bytes bad = Command(1);
  // Corrupting the last byte makes the server refuse the frame unexecuted, which the client
  // reports as a link error carrying the status text.
  bad.back() ^= 0xFF;
  auto result = client.Transfer(bad, 2s, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kLinkError);
  EXPECT_THAT(result.error, HasSubstr("not executed"));
  EXPECT_EQ(device_.executed, 0);
}

TEST_P(HartIpClient, ReconnectsAfterTheServerWentAway) {
  Start({.port = 0});
  const std::uint16_t port = server_->port();
  Client client(Options());
  ASSERT_EQ(client.Transfer(Command(1), 2s, {}).status, hart::TransferStatus::kReply);
  // The old server goes and a new one listens on the same port; the next transfer must notice the
  // lost connection or the forgotten session and initiate a second session within its 3 s.
  server_.reset();
  Start({.port = port});
  auto result = client.Transfer(Command(1, {4}), 3s, {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  EXPECT_EQ(result.frame, ReplyTo(Command(1, {4})));
  EXPECT_EQ(client.sessions_initiated(), 2);
}

TEST_P(HartIpClient, AllSessionsInUseIsNamed) {
  // With room for one session, the second client's initiate is refused, and its later transfer,
  // which tries to connect again, reports the same reason.
  Start({.port = 0, .max_sessions = 1});
  Client first(Options());
  ASSERT_NO_THROW(first.Connect());
  Client second(Options());
  std::string error;
  try {
    second.Connect();
    ADD_FAILURE() << "a second session in a server of one";
  } catch (const Error& e) {
    error = e.what();
  }
  EXPECT_THAT(error, HasSubstr(second.Describe()));
  EXPECT_THAT(error, HasSubstr("all sessions in use"));
  auto result = second.Transfer(Command(1), 1s, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kLinkError);
  EXPECT_THAT(result.error, HasSubstr("all sessions in use"));
}

TEST_P(HartIpClient, PublishedFramesReachTheCallback) {
  // Publishing every 10 ms while transfers are 5 ms apart means frames arrive both between
  // transfers, to be held, and during them, to be handed over at once.
  Start({.port = 0, .burst_period = 10ms});
  std::mutex mutex;
  std::vector<Bytes> published;
  ClientOptions options = Options();
  options.on_publish = [&](std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex);
    published.emplace_back(frame.begin(), frame.end());
  };
  Client client(options);
  burst_on_ = true;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(5ms);
    auto result = client.Transfer(Command(1, {1}), 2s, {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply);
    EXPECT_EQ(result.frame, ReplyTo(Command(1, {1})));
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(published.empty());
  // Every frame handed to on_publish, held or direct, must be exactly the published reply to
  // command 3.
  for (const Bytes& frame : published) EXPECT_EQ(frame, ReplyTo(Command(3)));
}

TEST_P(HartIpClient, ConnectionErrorsNameTheAddressAndDoNotHang) {
  // A port nobody listens on.
  std::uint16_t free_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  // A TCP listener that never answers: the connection is accepted by the kernel's backlog.
  asio::io_context io;
  asio::ip::tcp::acceptor mute(io, {asio::ip::make_address("127.0.0.1"), 0});
  // A UDP socket on the mute acceptor's port gives the UDP case the same silence: datagrams are
  // received but never answered.
  asio::ip::udp::socket mute_udp(io, {asio::ip::make_address("127.0.0.1"), mute.local_endpoint().port()});
  struct Case {
    const char* name;
    ClientOptions options;
    std::vector<std::string> message;
  };
  const bool udp = GetParam();
  // Each case must fail within 2.5 s with an error naming the scheme; the refused case also names
  // the address and port.
  const Case cases[] = {
      {"refused", {.port = free_port, .udp = udp}, {"127.0.0.1:" + std::to_string(free_port), "refused"}},
      {"silent",
       {.port = mute.local_endpoint().port(), .udp = udp, .connect_timeout = 300ms},
       {"no answer to session initiate"}},
      {"unknown host",
       {.host = "no-such-host.invalid", .port = 5094, .udp = udp, .connect_timeout = 2s},
       {"no-such-host.invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.options);
    const auto start = Clock::now();
    std::string error;
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const Error& e) {
      error = e.what();
    }
    // The bound exceeds the largest connect_timeout, two seconds, so only a hang fails this.
    EXPECT_LT(Clock::now() - start, 2500ms);
    for (const std::string& part : c.message) EXPECT_THAT(error, HasSubstr(part));
    EXPECT_THAT(error, HasSubstr(udp ? "hartip+udp://" : "hartip://"));
  }
}

// A HART-IP peer on UDP that grants every session and answers each token-passing request
// with what the test makes of it, so a test can send replies no real server sends.
class ScriptedUdpPeer {
 public:
  // The datagrams to send back for one request, in order.
  using Answer = std::function<std::vector<Bytes>(const Message& request)>;

  // Bound to loopback on port 0; getsockname then reports the port the system chose, which port()
  // hands to the client.
  explicit ScriptedUdpPeer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "no UDP socket";
      return;
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve polls in 20 ms slices, so it sees stop_ within about that long and the join does not
  // hang.
  ~ScriptedUdpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    std::array<std::uint8_t, 2048> buffer{};
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) continue;
      auto message = DecodeMessage(std::span(buffer.data(), static_cast<std::size_t>(n)));
      // Replies and undecodable datagrams are ignored; only requests are answered.
      if (!message || message->header.type != MessageType::kRequest) continue;
      std::vector<Bytes> replies;
      const auto id = static_cast<MessageId>(message->header.id);
      if (id == MessageId::kTokenPassingPdu) {
        ++requests_;
        replies = answer_(*message);
      } else {
        // Session initiate, keep-alive and session close are answered with success and their own
        // body echoed, so the client reads back the inactivity timer it asked for.
        replies.push_back(
            EncodeMessage(MessageType::kResponse, id, status::kSuccess, message->header.sequence, message->body));
      }
      for (const Bytes& reply : replies) {
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        std::this_thread::sleep_for(20ms);  // each its own moment: the client has read the one before
      }
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

Bytes PduResponse(std::uint16_t seq, const Bytes& frame, MessageId id = MessageId::kTokenPassingPdu) {
  return EncodeMessage(MessageType::kResponse, id, status::kSuccess, seq, frame);
}

// Each request gets four datagrams, three of them not matching the request under way; the client
// must drop those and take the fourth. With 3 s and three sends the first share is 1 s, while the
// fourth reply comes after about 60 ms, so nothing is sent again and the peer counts five
// requests.
TEST(HartIpClientUdp, AReplyWithAnotherSequenceNumberIsDroppedAndTheWaitGoesOn) {
  const Bytes earlier_frame = Command(1, {0xEE});
  ScriptedUdpPeer peer([&](const Message& request) {
    const std::uint16_t seq = request.header.sequence;
    return std::vector<Bytes>{
        // The answer to an earlier request (a copy of it, answered late) comes first,
        PduResponse(static_cast<std::uint16_t>(seq - 1), ReplyTo(earlier_frame)),
        // then one with a number not sent yet, and one with this number for another message,
        PduResponse(static_cast<std::uint16_t>(seq + 1), ReplyTo(earlier_frame)),
        PduResponse(seq, {}, MessageId::kKeepAlive),
        // then the answer to this one.
        PduResponse(seq, ReplyTo(request.body)),
    };
  });
  Client client({.port = peer.port(), .udp = true});
  for (std::uint8_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(int{i});
    const Bytes frame = Command(1, {i});
    auto result = client.Transfer(frame, 3s, {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    EXPECT_EQ(result.frame, ReplyTo(frame));
  }
  EXPECT_EQ(peer.requests(), 5) << "each reply came within the first share of the timeout";
}

TEST(HartIpClientUdp, OnlyStaleRepliesAreNoReplyAtTheDeadline) {
  ScriptedUdpPeer peer([](const Message& request) {
    return std::vector<Bytes>{
        PduResponse(static_cast<std::uint16_t>(request.header.sequence - 1), ReplyTo(request.body))};
  });
  Client client({.port = peer.port(), .udp = true});
  const auto start = Clock::now();
  // 600 ms over three sends (retries 2 plus one) gives shares of 200 ms; no matching reply ever
  // comes, so the request goes out at 0, 200 and 400 ms and the transfer ends as kNoReply at 600
  // ms.
  auto result = client.Transfer(Command(1, {7}), 600ms, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  EXPECT_GE(Clock::now() - start, 600ms);
  EXPECT_EQ(peer.requests(), 3) << "sent again after each share of the timeout";
}

}  // namespace
}  // namespace transport::hartip
