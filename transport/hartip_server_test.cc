/*
 * Drives a live Server over real TCP and UDP sockets and checks what comes back on the wire:
 * session setup and teardown, header and PDU checks, inactivity timers, session limits, burst
 * publishing, held replies, UDP copies and load. The HartIpServer fixture starts the server with
 * device_ as the frame handler's device, an optional per-request hold from hold_, and a burst
 * source switched by burst_on_, and it collects log lines under a mutex. Its helpers open sockets,
 * establish sessions and probe whether a session still answers; each test calls Start() first,
 * since they all use server_ and its port. HartIpServerBoth runs the shared tests once over TCP
 * and once over UDP.
 */
#include "transport/hartip_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "testing/hartip_test_util.h"
#include "testing/raw_socket.h"
#include "transport/error.h"
#include "transport/hartip_client.h"

namespace transport::hartip {
namespace {

using gnx::testing::RawSocket;
using namespace std::chrono_literals;
using namespace test_util;
using ::testing::HasSubstr;

// Owns the server under test and the state it calls into; device_.executed counts the frames
// handed to the device, which tells a request that was run apart from one that was refused or
// replayed.
class HartIpServer : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    // Port 0 lets the system pick one free port for TCP and UDP alike, so runs of the suite never
    // clash on a fixed port.
    options.port = 0;
    // The serving thread appends here while a test may read log_, hence the lock.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    // A bound the test left at its default is narrowed to 50 ms and 10 min; these are the values
    // the SessionInitiate cases expect after clamping (1 ms is raised to 50, 0xFFFFFFFF ms lowered
    // to 600000). Comparing with a default-built ServerOptions keeps any bound a test set itself.
    if (options.min_inactivity == ServerOptions{}.min_inactivity) options.min_inactivity = 50ms;
    if (options.max_inactivity == ServerOptions{}.max_inactivity) options.max_inactivity = 10min;
    // Every request goes to device_, and its reply is held for whatever hold_ returns, 0 ms when
    // hold_ is unset; tests that set hold_ must do so before calling Start.
    server_ = std::make_unique<Server>(
        options,
        [this](std::span<const std::uint8_t> r) {
          // A slow device, as ddsim --delay makes it: its reply is held.
          return FrameReply(device_(r), hold_ ? hold_(r) : 0ms);
        },
        [this]() -> std::optional<Bytes> {
          // The burst source yields nothing while burst_on_ is false, so a test starts and stops
          // publishing by flipping it from its own thread.
          if (!burst_on_) return std::nullopt;
          return ReplyTo(Command(1));
        });
  }

  // A bare socket with no session yet.
  std::unique_ptr<RawSocket> Open(RawSocket::Kind kind) { return std::make_unique<RawSocket>(kind, server_->port()); }

  // A socket with a session.
  std::unique_ptr<RawSocket> Session(RawSocket::Kind kind, std::uint32_t inactivity_ms = 60000) {
    auto s = Open(kind);
    // Sequence 1 and the requested timer; the EXPECTs only record a failure, so the socket is
    // returned either way and later checks on it fail instead.
    EXPECT_TRUE(s->Send(Initiate(1, inactivity_ms)));
    Bytes reply = s->ReceiveMessage();
    EXPECT_EQ(HeaderOf(reply).type, MessageType::kResponse);
    return s;
  }

  // True when `s` has a working session: a PDU gets its reply.
  bool Works(RawSocket& s, std::uint16_t seq = 900) {
    // The low byte of the sequence goes into the command data (900 = 0x384 gives 0x84), so a stray
    // reply to an earlier request is unlikely to pass for this one; the reply must match type,
    // sequence and the reply to this exact frame.
    const Bytes frame = Command(1, {static_cast<std::uint8_t>(seq)});
    s.Send(Request(MessageId::kTokenPassingPdu, seq, frame));
    Bytes reply = s.ReceiveMessage();
    auto m = DecodeMessage(reply);
    return m && m->header.type == MessageType::kResponse && m->header.sequence == seq && m->body == ReplyTo(frame);
  }

  // Polls every 5 ms until the condition holds or `within` has passed; used where the server
  // updates its counts on its own thread, possibly after the reply has already reached the test.
  template <typename F>
  static bool Eventually(F condition, std::chrono::milliseconds within = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  EchoDevice device_;
  // How long the reply to a request is held; set before Start().
  std::function<std::chrono::milliseconds(std::span<const std::uint8_t> request)> hold_;
  // Atomic because the test thread writes it while the serving thread reads it in the burst
  // source.
  std::atomic<bool> burst_on_{false};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<Server> server_;  // last: it calls into the members above until it is gone
};

// The body of a whole message; empty when `message` is none.
Bytes BodyOf(const Bytes& message) {
  auto decoded = DecodeMessage(message);
  return decoded ? decoded->body : Bytes{};
}

// Behaviour that is the same on TCP and UDP.
class HartIpServerBoth : public HartIpServer, public ::testing::WithParamInterface<RawSocket::Kind> {};

// Each TEST_P below runs twice, named Tcp and Udp, with GetParam() giving the socket kind.
INSTANTIATE_TEST_SUITE_P(Protocols, HartIpServerBoth, ::testing::Values(RawSocket::Kind::kTcp, RawSocket::Kind::kUdp),
                         [](const auto& info) { return info.param == RawSocket::Kind::kTcp ? "Tcp" : "Udp"; });

// Each case opens a fresh socket, so every initiate arrives without a session; a case that makes
// one closes it before the next, so the session count starts from 0 each time.
TEST_P(HartIpServerBoth, SessionInitiate) {
  Start();
  struct Case {
    const char* name;
    Bytes request;
    MessageType type;
    std::uint8_t status;
    std::optional<SessionInitiate> echo;
  };
  // The third argument of Initiate comes back as the first field of the echo: 1 and 0 are
  // accepted, 2 is refused with kInvalidSelection. Timers outside the bounds set in Start are
  // clamped and flagged kTimerAdjusted, and the echo carries the value the server will use.
  const Case cases[] = {
      {"primary, 60 s", Initiate(1, 60000, 1), MessageType::kResponse, status::kSuccess, SessionInitiate{1, 60000}},
      {"secondary, 1 s", Initiate(2, 1000, 0), MessageType::kResponse, status::kSuccess, SessionInitiate{0, 1000}},
      {"timer below the least", Initiate(3, 1, 1), MessageType::kResponse, status::kTimerAdjusted,
       SessionInitiate{1, 50}},
      {"timer beyond the most", Initiate(4, 0xFFFFFFFF, 1), MessageType::kResponse, status::kTimerAdjusted,
       SessionInitiate{1, 600000}},
      {"master type 2", Initiate(5, 60000, 2), MessageType::kError, status::kInvalidSelection, std::nullopt},
      {"body of 4 bytes", Request(MessageId::kSessionInitiate, 6, Bytes{1, 0, 0, 0}), MessageType::kError,
       status::kTooFewDataBytes, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Open(GetParam());
    ASSERT_TRUE(s->Send(c.request));
    auto reply = DecodeMessage(s->ReceiveMessage());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.type, c.type);
    // Session initiate replies carry message id 0 whatever the outcome, and refused ones carry no
    // body to decode.
    EXPECT_EQ(reply->header.id, 0);
    EXPECT_EQ(reply->header.status, c.status);
    EXPECT_EQ(reply->header.sequence, HeaderOf(c.request).sequence);
    EXPECT_EQ(DecodeSessionInitiate(reply->body), c.echo);
    EXPECT_EQ(server_->session_count(), c.echo ? 1 : 0);
    if (c.echo) {
      // A second initiate on the same session is refused and keeps the first.
      s->Send(Initiate(7, 5000, 0));
      auto again = DecodeMessage(s->ReceiveMessage());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->header.status, status::kSessionAlreadyEstablished);
      EXPECT_EQ(DecodeSessionInitiate(again->body), c.echo);
      // Closing and waiting for the count to fall keeps the next case's session_count check valid.
      s->Send(Request(MessageId::kSessionClose, 8));
      EXPECT_EQ(HeaderOf(s->ReceiveMessage()).type, MessageType::kResponse);
      EXPECT_TRUE(Eventually([&] { return server_->session_count() == 0; }));
    }
  }
}

// Covers 0, small and middle values, 0x8000 with only the top bit set, and 0xFFFF; each keep-alive
// reply (id 2) and each PDU reply must echo the number as sent.
TEST_P(HartIpServerBoth, SequenceNumbersAreEchoed) {
  Start();
  auto s = Session(GetParam());
  for (std::uint16_t seq : {0, 1, 0x1234, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(seq);
    s->Send(Request(MessageId::kKeepAlive, seq));
    Header keep_alive = HeaderOf(s->ReceiveMessage());
    EXPECT_EQ(keep_alive.sequence, seq);
    EXPECT_EQ(keep_alive.id, 2);
    EXPECT_TRUE(Works(*s, seq));
  }
}

// Each PDU is a frame damaged in one way inside an otherwise well-formed message; every damaged
// one is answered with kBadPdu and its own sequence, and only the whole frame raises
// device_.executed.
TEST_P(HartIpServerBoth, OnlyWholeFramesReachTheDevice) {
  Start();
  auto s = Session(GetParam());
  Bytes bad_checksum = Command(1);
  // Only the last byte changes, so the length stays that of a whole frame.
  bad_checksum.back() ^= 0x01;
  Bytes cut = Command(1, {1, 2, 3});
  cut.pop_back();
  Bytes trailing = Command(1);
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes pdu;
    bool executed;
  };
  const Case cases[] = {
      {"whole", Command(1, {7, 8}), true},
      {"bad checksum", bad_checksum, false},
      {"cut short", cut, false},
      {"a byte too many", trailing, false},
      {"empty", {}, false},
  };
  // Pre-incremented, so the five cases use sequences 11 to 15 and each reply is matched to its own
  // case.
  std::uint16_t seq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = device_.executed;
    s->Send(Request(MessageId::kTokenPassingPdu, ++seq, c.pdu));
    auto reply = DecodeMessage(s->ReceiveMessage());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.sequence, seq);
    EXPECT_EQ(device_.executed - before, c.executed ? 1 : 0);
    if (c.executed) {
      EXPECT_EQ(reply->header.type, MessageType::kResponse);
      EXPECT_EQ(reply->body, ReplyTo(c.pdu));
    } else {
      EXPECT_EQ(reply->header.type, MessageType::kError);
      EXPECT_EQ(reply->header.status, status::kBadPdu);
    }
  }
  // A frame for another device gets no answer; the session goes on.
  s->Send(Request(MessageId::kTokenPassingPdu, 50, Command(1, {}, 5)));
  // 200 ms of silence stands for no answer; Works then shows the session survived it.
  EXPECT_TRUE(s->ReceiveMessage(200ms).empty());
  EXPECT_TRUE(Works(*s));
}

// Before a session both keep-alive and token-passing PDU are refused with kNoSession, and no frame
// reaches the device.
TEST_P(HartIpServerBoth, NothingButSessionInitiateBeforeASession) {
  Start();
  auto s = Open(GetParam());
  for (MessageId id : {MessageId::kKeepAlive, MessageId::kTokenPassingPdu}) {
    SCOPED_TRACE(MessageIdName(static_cast<std::uint8_t>(id)));
    s->Send(Request(id, 3, Command(0)));
    Header h = HeaderOf(s->ReceiveMessage());
    EXPECT_EQ(h.type, MessageType::kError);
    EXPECT_EQ(h.status, status::kNoSession);
  }
  EXPECT_EQ(device_.executed, 0);
}

// Ids 0 to 3 are those the other tests use; these lie just past them, in between and with the top
// bit set. Each error must echo the id as sent, and the session must keep working.
TEST_P(HartIpServerBoth, UnknownMessageIdIsAnsweredAndTheSessionGoesOn) {
  Start();
  auto s = Session(GetParam());
  for (std::uint8_t id : {4, 5, 77, 128, 255}) {
    SCOPED_TRACE(int{id});
    s->Send(EncodeMessage(MessageType::kRequest, static_cast<MessageId>(id), 0, 21, Bytes{1, 2, 3}));
    Header h = HeaderOf(s->ReceiveMessage());
    EXPECT_EQ(h.type, MessageType::kError);
    EXPECT_EQ(h.id, id);
    EXPECT_EQ(h.status, status::kUnknownMessageId);
  }
  EXPECT_TRUE(Works(*s));
}

// idle asks for 150 ms and sends nothing; kept asks for 300 ms and sends a keep-alive every 100 ms
// for about 800 ms, so only idle's timer can run out.
TEST_P(HartIpServerBoth, InactivityTimerEndsTheSessionAndKeepAliveResetsIt) {
  Start();
  auto idle = Session(GetParam(), 150);
  auto kept = Session(GetParam(), 300);
  EXPECT_EQ(server_->session_count(), 2);
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    kept->Send(Request(MessageId::kKeepAlive, static_cast<std::uint16_t>(i)));
    EXPECT_EQ(HeaderOf(kept->ReceiveMessage()).type, MessageType::kResponse);
  }
  // By now idle has been silent for at least 800 ms, well past its 150 ms.
  EXPECT_EQ(server_->session_count(), 1);
  EXPECT_TRUE(Works(*kept));
  // A TCP session ends with its connection; a UDP peer keeps its socket, so the end shows only as
  // kNoSession on its next request.
  if (GetParam() == RawSocket::Kind::kTcp) {
    EXPECT_TRUE(idle->ClosedByPeer(100ms));
  } else {
    idle->Send(Request(MessageId::kKeepAlive, 99));
    EXPECT_EQ(HeaderOf(idle->ReceiveMessage()).status, status::kNoSession);
  }
}

// The close reply carries id 1 and the request's sequence; the session count falls on the serving
// thread, hence Eventually.
TEST_P(HartIpServerBoth, SessionCloseEndsTheSession) {
  Start();
  auto s = Session(GetParam());
  s->Send(Request(MessageId::kSessionClose, 40));
  Header h = HeaderOf(s->ReceiveMessage());
  EXPECT_EQ(h.type, MessageType::kResponse);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.sequence, 40);
  EXPECT_TRUE(Eventually([&] { return server_->session_count() == 0; }));
  if (GetParam() == RawSocket::Kind::kTcp) {
    EXPECT_TRUE(s->ClosedByPeer());
  } else {
    EXPECT_FALSE(Works(*s));
  }
}

// max_sessions counts TCP and UDP together: one session of each fills both places, so a third is
// refused whatever its protocol.
TEST_P(HartIpServerBoth, AllSessionsInUse) {
  Start({.max_sessions = 2});
  auto first = Session(RawSocket::Kind::kTcp);
  auto second = Session(RawSocket::Kind::kUdp);
  auto third = Open(GetParam());
  third->Send(Initiate(1));
  Header h = HeaderOf(third->ReceiveMessage());
  EXPECT_EQ(h.type, MessageType::kError);
  EXPECT_EQ(h.status, status::kAllSessionsInUse);
  EXPECT_EQ(server_->session_count(), 2);
  // Freeing the UDP place lets a new session of either kind in, and the TCP session is untouched.
  second->Send(Request(MessageId::kSessionClose, 2));
  second->ReceiveMessage();
  ASSERT_TRUE(Eventually([&] { return server_->session_count() == 1; }));
  auto fourth = Session(GetParam());
  EXPECT_TRUE(Works(*fourth));
  EXPECT_TRUE(Works(*first));
}

TEST_P(HartIpServerBoth, BurstRepliesArePublishedToEverySession) {
  // With a 20 ms period, the 60 ms sleep and 100 ms wait would have carried several publishes had
  // the source been on.
  Start({.burst_period = 20ms});
  auto a = Session(GetParam());
  auto b = Session(RawSocket::Kind::kTcp);
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(a->ReceiveMessage(100ms).empty()) << "burst mode is off";
  burst_on_ = true;
  // Both sockets expect sequences 0, 1, 2, so each session numbers its own publishes from 0.
  for (RawSocket* s : {a.get(), b.get()}) {
    std::vector<std::uint16_t> sequences;
    for (int i = 0; i < 3; ++i) {
      auto m = DecodeMessage(s->ReceiveMessage());
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.type, MessageType::kPublish);
      EXPECT_EQ(m->header.id, 3);
      EXPECT_EQ(m->body, ReplyTo(Command(1)));
      sequences.push_back(m->header.sequence);
    }
    EXPECT_THAT(sequences, ::testing::ElementsAre(0, 1, 2));
  }
}

// In these headers byte 0 is the version, byte 1 the message type, bytes 4 and 5 the sequence (5)
// and bytes 6 and 7 the byte count (0xEA60 = 60000). Each case gets an error naming the fault and
// its own connection closed, while both bystanders keep working.
TEST_F(HartIpServer, MalformedHeaderClosesOnlyThatTcpSession) {
  Start();
  auto tcp_bystander = Session(RawSocket::Kind::kTcp);
  auto udp_bystander = Session(RawSocket::Kind::kUdp);
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"version 2", {0x02, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x08}, status::kVersionNotSupported},
      {"message type 9", {0x01, 0x09, 0x02, 0x00, 0x00, 0x05, 0x00, 0x08}, status::kInvalidSelection},
      {"byte count 4", {0x01, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x04}, status::kTooFewDataBytes},
      {"byte count 60000", {0x01, 0x00, 0x03, 0x00, 0x00, 0x05, 0xEA, 0x60}, status::kTooManyDataBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Session(RawSocket::Kind::kTcp);
    s->Send(c.bytes);
    Header h = HeaderOf(s->ReceiveMessage());
    EXPECT_EQ(h.type, MessageType::kError);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.sequence, 5);
    EXPECT_TRUE(s->ClosedByPeer());
    EXPECT_TRUE(Works(*tcp_bystander));
    EXPECT_TRUE(Works(*udp_bystander));
  }
  // Each case's session ended with its connection, leaving the two bystanders.
  EXPECT_TRUE(Eventually([&] { return server_->session_count() == 2; }));
}

// Fewer than 8 bytes are dropped without a word; from 8 bytes on, a header is read and a bad
// version, or a count that disagrees with the datagram's size, is answered with an error. The same
// peer must still be able to start a session afterwards.
TEST_F(HartIpServer, GarbageDatagramsAreAnsweredOrDropped) {
  Start();
  auto bystander = Session(RawSocket::Kind::kUdp);
  Bytes promising_more = Initiate(9);
  // Cut to 10 bytes, the datagram keeps a header that still counts the whole initiate body.
  promising_more.resize(10);
  Bytes longer = Initiate(9);
  longer.push_back(0);
  // kMaxMessageSize + 100 bytes with version 1 and a byte count equal to the datagram's size, so
  // only its length is at fault.
  Bytes over_long(kMaxMessageSize + 100, 0);
  over_long[0] = 1;
  over_long[6] = static_cast<std::uint8_t>(over_long.size() >> 8);
  over_long[7] = static_cast<std::uint8_t>(over_long.size());
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint8_t> status;  // nullopt: dropped without a word
  };
  const Case cases[] = {
      {"one byte", {0x01}, std::nullopt},
      {"seven bytes", {0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00}, std::nullopt},
      {"header promises more bytes than came", promising_more, status::kTooFewDataBytes},
      {"more bytes than the header counts", longer, status::kTooManyDataBytes},
      {"version 7", {0x07, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x08}, status::kVersionNotSupported},
      {"byte count 0", {0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00}, status::kTooFewDataBytes},
      {"over-long datagram", over_long, status::kTooManyDataBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Open(RawSocket::Kind::kUdp);
    s->Send(c.bytes);
    // 2 s for an expected error; 150 ms of silence stands for a dropped datagram.
    Bytes reply = s->ReceiveMessage(c.status ? 2000ms : 150ms);
    if (c.status) {
      EXPECT_EQ(HeaderOf(reply).type, MessageType::kError);
      EXPECT_EQ(HeaderOf(reply).status, *c.status);
    } else {
      EXPECT_TRUE(reply.empty());
    }
    // The same peer can still start a session.
    s->Send(Initiate(10));
    EXPECT_EQ(HeaderOf(s->ReceiveMessage()).status, status::kSuccess);
    EXPECT_TRUE(Works(*s));
    s->Send(Request(MessageId::kSessionClose, 11));
    s->ReceiveMessage();
  }
  EXPECT_TRUE(Works(*bystander));
  // Seven cases each ran one frame through Works, and the bystander one more: 7 * 1 + 1 = 8, so no
  // garbage reached the device.
  EXPECT_EQ(device_.executed, static_cast<int>(std::size(cases)) * 1 + 1);
}

TEST_F(HartIpServer, RandomGarbageNeverHurtsOtherSessions) {
  // The 200 ms initiate deadline closes TCP connections left holding part of a message, so the
  // connection count can fall back to the bystander's 1.
  Start({.initiate_deadline = 200ms});
  auto bystander = Session(RawSocket::Kind::kTcp);
  // A fixed seed makes the 100 rounds repeatable; each sends 1 to 600 random bytes over both
  // protocols, and every odd round aborts the socket instead of closing it.
  std::mt19937 random(1234);
  for (int i = 0; i < 100; ++i) {
    Bytes garbage(1 + random() % 600);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    if (i % 3 == 0) garbage[0] = 1;  // now and then a plausible version
    for (auto kind : {RawSocket::Kind::kTcp, RawSocket::Kind::kUdp}) {
      RawSocket s(kind, server_->port());
      s.Send(garbage);
      if (i % 2) s.Abort();
    }
  }
  EXPECT_TRUE(Works(*bystander));
  EXPECT_TRUE(Eventually([&] { return server_->connection_count() == 1; }));
  EXPECT_EQ(server_->session_count(), 1);
  // Only the bystander's Works reached the device.
  EXPECT_EQ(device_.executed, 1);
}

// cut has a session with a 150 ms timer and sends 15 bytes of a longer message; silent has none
// and sends 10 bytes of an initiate. Neither is answered, and each must be closed within 1 s, by
// the inactivity timer and the 200 ms initiate deadline respectively.
TEST_F(HartIpServer, HeaderPromisingMoreBytesThanComeEndsAtTheTimer) {
  Start({.initiate_deadline = 200ms});
  auto bystander = Session(RawSocket::Kind::kTcp);
  // Within a session: the inactivity timer ends it.
  auto cut = Session(RawSocket::Kind::kTcp, 150);
  Bytes message = Request(MessageId::kTokenPassingPdu, 3, Command(1, Bytes(20, 0)));
  cut->Send(std::span(message).first(15));
  // Without one: the initiate deadline.
  auto silent = Open(RawSocket::Kind::kTcp);
  silent->Send(std::span<const std::uint8_t>(Initiate(1)).first(10));
  EXPECT_TRUE(cut->ClosedByPeer(1s));
  EXPECT_TRUE(silent->ClosedByPeer(1s));
  EXPECT_TRUE(Works(*bystander));
  EXPECT_EQ(device_.executed, 1);
  EXPECT_TRUE(Eventually([&] { return server_->session_count() == 1 && server_->connection_count() == 1; }));
}

TEST_F(HartIpServer, ThousandConnectDisconnectCycles) {
  // 1000 connections in four patterns, 250 of each; the 500 ms deadline clears those left without
  // a session, so in the end no connection or session may remain and a new one must still work.
  Start({.initiate_deadline = 500ms});
  for (int i = 0; i < 1000; ++i) {
    RawSocket s(RawSocket::Kind::kTcp, server_->port());
    switch (i % 4) {
      case 0:  // orderly: initiate, close
        s.Send(Initiate(1));
        // ASSERT ends the whole test at the first failed initiate, naming the cycle.
        ASSERT_EQ(HeaderOf(s.ReceiveMessage()).status, status::kSuccess) << "cycle " << i;
        s.Send(Request(MessageId::kSessionClose, 2));
        s.ReceiveMessage();
        break;
      case 1:  // initiate, then vanish
        s.Send(Initiate(1));
        s.ReceiveMessage();
        s.Abort();
        break;
      case 2:  // connect and go
        break;
      case 3:  // half a request, then a reset
        s.Send(std::span<const std::uint8_t>(Initiate(1)).first(6));
        s.Abort();
        break;
    }
  }
  EXPECT_TRUE(Eventually([&] { return server_->connection_count() == 0 && server_->session_count() == 0; }));
  auto s = Session(RawSocket::Kind::kTcp);
  EXPECT_TRUE(Works(*s));
}

// One client vanishes two bytes short of a request, the other right after a whole one; once both
// are gone, a Client from hartip_client.h must get the reply to its own frame, not to either of
// theirs.
TEST_F(HartIpServer, ClientKilledMidRequestDoesNotDisturbTheNext) {
  Start();
  {
    auto s = Session(RawSocket::Kind::kTcp);
    Bytes message = Request(MessageId::kTokenPassingPdu, 2, Command(1, {1, 2, 3}));
    s->Send(std::span(message).first(message.size() - 2));
    s->Abort();
  }
  {
    auto s = Session(RawSocket::Kind::kTcp);
    s->Send(Request(MessageId::kTokenPassingPdu, 2, Command(1, {1, 2, 3})));
    s->Abort();  // gone before the reply
  }
  ASSERT_TRUE(Eventually([&] { return server_->connection_count() == 0; }));
  EXPECT_EQ(server_->session_count(), 0);
  ClientOptions options{.port = server_->port()};
  Client next(options);
  auto result = next.Transfer(Command(1, {9}), 2s, {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  EXPECT_EQ(result.frame, ReplyTo(Command(1, {9})));
}

TEST_F(HartIpServer, UdpCopyOfTheLastAnsweredRequestIsAnsweredWithoutTheDevice) {
  Start();
  auto s = Session(RawSocket::Kind::kUdp);
  const auto exchange = [&](std::uint16_t seq, const Bytes& frame) {
    s->Send(Request(MessageId::kTokenPassingPdu, seq, frame));
    return s->ReceiveMessage();
  };
  const Bytes frame = Command(1, {42});
  // device_.executed tells a run request from a replayed one throughout this test.
  const Bytes first = exchange(10, frame);
  ASSERT_EQ(HeaderOf(first).sequence, 10);
  EXPECT_EQ(BodyOf(first), ReplyTo(frame));
  EXPECT_EQ(device_.executed, 1);

  // The client sent it again (its reply was late): the same reply, the device not asked again.
  EXPECT_EQ(exchange(10, frame), first);
  // A second copy is replayed too: the kept reply is not used up by the first.
  EXPECT_EQ(exchange(10, frame), first);
  EXPECT_EQ(device_.executed, 1);

  // A new sequence number is a new request, even with the same frame.
  const Bytes next = exchange(11, frame);
  EXPECT_EQ(HeaderOf(next).sequence, 11);
  EXPECT_EQ(BodyOf(next), ReplyTo(frame));
  EXPECT_EQ(device_.executed, 2);
  // The same number with another frame is no copy: it is run.
  const Bytes other = Command(1, {43});
  EXPECT_EQ(BodyOf(exchange(11, other)), ReplyTo(other));
  EXPECT_EQ(device_.executed, 3);
  // A keep-alive between does not make the last answer forgotten or answered in its place.
  s->Send(Request(MessageId::kKeepAlive, 11));
  EXPECT_EQ(HeaderOf(s->ReceiveMessage()).id, static_cast<std::uint8_t>(MessageId::kKeepAlive));
  EXPECT_EQ(BodyOf(exchange(11, other)), ReplyTo(other));
  EXPECT_EQ(device_.executed, 3);
  // Only the last answer is kept: an older request's number runs the device again.
  EXPECT_EQ(BodyOf(exchange(10, frame)), ReplyTo(frame));
  EXPECT_EQ(device_.executed, 4);

  // A request the device did not answer has no reply to repeat: each copy asks the device.
  const Bytes elsewhere = Command(1, {}, 5);
  // Two copies to address 5 both reach the device (executed 4 to 6), since no reply was kept;
  // neither is answered, and Eventually waits because no reply marks when the second was handled.
  s->Send(Request(MessageId::kTokenPassingPdu, 12, elsewhere));
  s->Send(Request(MessageId::kTokenPassingPdu, 12, elsewhere));
  EXPECT_TRUE(s->ReceiveMessage(200ms).empty());
  EXPECT_TRUE(Eventually([&] { return device_.executed == 6; }));

  // Another peer with the same number and frame is another session: it is run.
  auto t = Session(RawSocket::Kind::kUdp);
  t->Send(Request(MessageId::kTokenPassingPdu, 10, frame));
  EXPECT_EQ(BodyOf(t->ReceiveMessage()), ReplyTo(frame));
  EXPECT_EQ(device_.executed, 7);
}

// Every reply is held 300 ms, and three copies go out before it is due. The copies queue behind
// the held reply, and by their turn it is the last request answered, so each gets that reply
// without the device: seq 20 leaves executed at 1, 21 at 2, 22 at 3, i.e. seq - 19.
TEST_F(HartIpServer, UdpCopiesSentWhileTheDeviceIsSlowDoNotPutItBehind) {
  hold_ = [](std::span<const std::uint8_t>) { return 300ms; };
  Start();
  auto s = Session(RawSocket::Kind::kUdp);
  for (std::uint16_t seq = 20; seq < 23; ++seq) {
    SCOPED_TRACE(seq);
    const Bytes frame = Command(1, {static_cast<std::uint8_t>(seq)});
    // Three copies before the first reply, as a client with a short share of its timeout sends.
    for (int copy = 0; copy < 3; ++copy) s->Send(Request(MessageId::kTokenPassingPdu, seq, frame));
    for (int copy = 0; copy < 3; ++copy) {
      auto reply = DecodeMessage(s->ReceiveMessage());
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->header.sequence, seq);
      EXPECT_EQ(reply->body, ReplyTo(frame));
    }
    EXPECT_EQ(device_.executed, seq - 19);
  }
}

// Over TCP the same sequence and frame sent twice is run twice: executed goes to 1, then 2.
TEST_F(HartIpServer, TcpRequestWithTheSameSequenceNumberIsRunAgain) {
  Start();
  auto s = Session(RawSocket::Kind::kTcp);
  const Bytes frame = Command(1, {42});
  for (int i = 1; i <= 2; ++i) {
    s->Send(Request(MessageId::kTokenPassingPdu, 10, frame));
    EXPECT_EQ(BodyOf(s->ReceiveMessage()), ReplyTo(frame));
    EXPECT_EQ(device_.executed, i);
  }
}

// 100 threads each use their own Client, every fifth on UDP (t % 5 == 4: 20 UDP, 80 TCP), and send
// 1000 frames tagged with the thread and the request index, so a reply meant for another request
// cannot match. executed is checked only as at least one run per request.
TEST_F(HartIpServer, HundredSessionsThousandRequestsEach) {
  Start({.max_sessions = 100});
  constexpr int kSessions = 100, kRequests = 1000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(kSessions);
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&, t] {
      Client client({.port = server_->port(), .udp = t % 5 == 4});
      for (int i = 0; i < kRequests; ++i) {
        const Bytes frame =
            Command(1, {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
        auto result = client.Transfer(frame, 5s, {});
        if (result.status != hart::TransferStatus::kReply || result.frame != ReplyTo(frame)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(device_.executed, kSessions * kRequests);
  EXPECT_TRUE(Eventually([&] { return server_->session_count() == 0; }));
}

// A request whose data begins with this byte has its reply held (hold_ below).
constexpr std::uint8_t kSlow = 0xEE;

// Frames whose data begins with kSlow are held for an hour, so the slow session's reply never goes
// out during the test; executed reaching 1 shows the device ran it and the hold began.
TEST_P(HartIpServerBoth, AHeldReplyHoldsOnlyItsOwnSession) {
  hold_ = [](std::span<const std::uint8_t> request) {
    const hart::Frame frame = hart::DecodeFrame(request);
    return !frame.data.empty() && frame.data[0] == kSlow ? std::chrono::milliseconds(std::chrono::hours(1)) : 0ms;
  };
  Start({.burst_period = 20ms});
  auto slow = Session(GetParam());
  ASSERT_TRUE(slow->Send(Request(MessageId::kTokenPassingPdu, 2, Command(1, {kSlow}))));
  ASSERT_TRUE(Eventually([&] { return device_.executed == 1; }));
  // Meanwhile every other session is served: a new one on either protocol, its keep-alive,
  // its command, and burst replies.
  for (auto kind : {RawSocket::Kind::kTcp, RawSocket::Kind::kUdp}) {
    SCOPED_TRACE(kind == RawSocket::Kind::kTcp ? "other on tcp" : "other on udp");
    auto other = Session(kind);
    other->Send(Request(MessageId::kKeepAlive, 5));
    EXPECT_EQ(HeaderOf(other->ReceiveMessage()).type, MessageType::kResponse);
    EXPECT_TRUE(Works(*other));
    // With a 20 ms period a publish follows soon after the source is turned on.
    burst_on_ = true;
    EXPECT_EQ(HeaderOf(other->ReceiveMessage()).type, MessageType::kPublish);
    burst_on_ = false;
    other->Send(Request(MessageId::kSessionClose, 6));
    EXPECT_TRUE(Eventually([&] { return server_->session_count() == 1; }));
  }
  // The held session's own later request waits its turn behind the held reply.
  slow->Send(Request(MessageId::kKeepAlive, 3));
  // Reading until 200 ms of silence drains publishes that reached slow while bursts were on; the
  // keep-alive reply never comes, as it queues behind the held reply.
  for (Bytes m = slow->ReceiveMessage(200ms); !m.empty(); m = slow->ReceiveMessage(200ms)) {
    EXPECT_EQ(HeaderOf(m).type, MessageType::kPublish) << "only burst replies come meanwhile";
  }
  // Three runs: the slow frame and one Works per other session; keep-alives do not reach the
  // device.
  EXPECT_EQ(device_.executed, 3);
  // Aborting the TCP peer ends its connection and session, and the log names the dropped reply by
  // its sequence 2; a UDP session has no connection to lose and stays.
  if (GetParam() == RawSocket::Kind::kTcp) {
    // The peer goes: the held reply is dropped with its session.
    slow->Abort();
    EXPECT_TRUE(Eventually([&] { return server_->connection_count() == 0 && server_->session_count() == 0; }));
    std::lock_guard lock(log_mutex_);
    EXPECT_THAT(log_, ::testing::Contains(HasSubstr("dropped response token-passing PDU seq=2")));
  } else {
    EXPECT_EQ(server_->session_count(), 1);
  }
  // Stopping does not wait for a held reply.
  server_->Stop();
  EXPECT_EQ(server_->session_count(), 0);
}

// Five requests go out back to back; each slow PDU is held 100 ms, and the replies must still come
// in the order sent, with empty bodies for keep-alive and close.
TEST_P(HartIpServerBoth, RequestsBehindAHeldReplyAreAnsweredInOrder) {
  hold_ = [](std::span<const std::uint8_t> request) {
    const hart::Frame frame = hart::DecodeFrame(request);
    return !frame.data.empty() && frame.data[0] == kSlow ? 100ms : 0ms;
  };
  Start();
  auto s = Session(GetParam());
  const Bytes slow = Command(1, {kSlow, 1});
  const Bytes quick = Command(1, {2});
  s->Send(Request(MessageId::kTokenPassingPdu, 10, slow));
  s->Send(Request(MessageId::kKeepAlive, 11));
  s->Send(Request(MessageId::kTokenPassingPdu, 12, quick));
  s->Send(Request(MessageId::kTokenPassingPdu, 13, slow));
  s->Send(Request(MessageId::kSessionClose, 14));
  struct Expected {
    std::uint16_t sequence;
    Bytes body;
  };
  const Expected expected[] = {{10, ReplyTo(slow)}, {11, {}}, {12, ReplyTo(quick)}, {13, ReplyTo(slow)}, {14, {}}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.sequence);
    auto m = DecodeMessage(s->ReceiveMessage());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, MessageType::kResponse);
    EXPECT_EQ(m->header.sequence, e.sequence);
    EXPECT_EQ(m->body, e.body);
  }
  EXPECT_TRUE(Eventually([&] { return server_->session_count() == 0; }));
  // Three PDUs ran; keep-alive and close do not reach the device.
  EXPECT_EQ(device_.executed, 3);
}

// Stop ends both sessions: the TCP peer sees its connection closed, and the UDP peer finds no
// session on its next request.
TEST_F(HartIpServer, StopClosesEverySession) {
  Start();
  auto tcp = Session(RawSocket::Kind::kTcp);
  auto udp = Session(RawSocket::Kind::kUdp);
  server_->Stop();
  EXPECT_TRUE(tcp->ClosedByPeer());
  EXPECT_EQ(server_->session_count(), 0);
  EXPECT_FALSE(Works(*udp));
}

// A second Server on the first one's port must fail with kCannotOpen and a message holding the
// address, the port and "in use"; an address that is not an IP literal, a host name included,
// fails with kBadAddress. The first server must still work afterwards.
TEST_F(HartIpServer, ListenErrorsNameTheAddress) {
  Start();
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    ServerOptions options;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"port in use", {.port = server_->port()}, ErrorCode::kCannotOpen, "127.0.0.1:"},
      {"not an address",
       {.address = "300.1.2.3", .port = 0},
       ErrorCode::kBadAddress,
       "cannot listen on 300.1.2.3: not an IP address"},
      {"a host name",
       {.address = "localhost", .port = 0},
       ErrorCode::kBadAddress,
       "cannot listen on localhost: not an IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The handler returns only an optional frame, which becomes a FrameReply sent at once
      // through its one-argument constructor; the burst source is left empty.
      Server second(c.options, [](std::span<const std::uint8_t>) { return std::optional<Bytes>(); });
      ADD_FAILURE() << "listening succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      if (std::string(c.name) == "port in use") {
        EXPECT_THAT(e.what(), HasSubstr(port));
        EXPECT_THAT(e.what(), HasSubstr("in use"));
      }
    }
  }
  auto s = Session(RawSocket::Kind::kTcp);
  EXPECT_TRUE(Works(*s));
}

}  // namespace
}  // namespace transport::hartip
