#include "transport/hartip_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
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

class HartIpClient : public ::testing::TestWithParam<bool> {
 protected:
  void Start(ServerOptions options = {}) {
    options.min_inactivity = 50ms;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<Server>(
        options, [this](std::span<const std::uint8_t> r) { return device_(r); },
        [this]() -> std::optional<Bytes> {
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
  EXPECT_EQ(client.sessions_initiated(), 1);
  EXPECT_EQ(server_->session_count(), 1);
}

TEST_P(HartIpClient, SessionClosedAtTheEnd) {
  Start({.port = 0});
  {
    Client client(Options());
    std::string error;
    ASSERT_TRUE(client.Connect(&error)) << error;
    EXPECT_EQ(client.granted_inactivity(), 60s);
    EXPECT_EQ(server_->session_count(), 1);
  }
  const auto deadline = Clock::now() + 2s;
  while (server_->session_count() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->session_count(), 0);
  EXPECT_EQ(LogLinesWith("< response session close"), 1);
}

TEST_P(HartIpClient, KeepAliveWhileIdle) {
  Start({.port = 0});
  ClientOptions options = Options();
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
  const Bytes other_device = Command(1, {}, 5);
  auto start = Clock::now();
  auto result = client.Transfer(other_device, 300ms, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 1500ms);
  // UDP sends again within the timeout; TCP never does over a working connection.
  EXPECT_EQ(device_.executed, GetParam() ? 3 : 1);

  start = Clock::now();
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
  server_.reset();
  Start({.port = port});
  auto result = client.Transfer(Command(1, {4}), 3s, {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  EXPECT_EQ(result.frame, ReplyTo(Command(1, {4})));
  EXPECT_EQ(client.sessions_initiated(), 2);
}

TEST_P(HartIpClient, AllSessionsInUseIsNamed) {
  Start({.port = 0, .max_sessions = 1});
  Client first(Options());
  std::string error;
  ASSERT_TRUE(first.Connect(&error)) << error;
  Client second(Options());
  EXPECT_FALSE(second.Connect(&error));
  EXPECT_THAT(error, HasSubstr(second.Describe()));
  EXPECT_THAT(error, HasSubstr("all sessions in use"));
  auto result = second.Transfer(Command(1), 1s, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kLinkError);
  EXPECT_THAT(result.error, HasSubstr("all sessions in use"));
}

TEST_P(HartIpClient, PublishedFramesReachTheCallback) {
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
  asio::ip::udp::socket mute_udp(io, {asio::ip::make_address("127.0.0.1"), mute.local_endpoint().port()});
  struct Case {
    const char* name;
    ClientOptions options;
    std::vector<std::string> message;
  };
  const bool udp = GetParam();
  const Case cases[] = {
      {"refused",
       {.port = free_port, .udp = udp},
       {"127.0.0.1:" + std::to_string(free_port), udp ? "refused" : "refused"}},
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
    EXPECT_FALSE(client.Connect(&error));
    EXPECT_LT(Clock::now() - start, 2500ms);
    for (const std::string& part : c.message) EXPECT_THAT(error, HasSubstr(part));
    EXPECT_THAT(error, HasSubstr(udp ? "hartip+udp://" : "hartip://"));
  }
}

}  // namespace
}  // namespace transport::hartip
