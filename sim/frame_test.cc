// The data link of the simulated transmitter: which frames it answers, with what frame, and
// that nothing damaged or misaddressed changes it. Also the injected faults and the
// in-process transport.
#include <gtest/gtest.h>

#include <random>

#include "hart/error.h"
#include "hart/identity.h"
#include "hart/status.h"
#include "sim/in_process.h"
#include "testing/sim_device.h"

namespace sim {
namespace {

using hart::MasterRole;
using testing::Bytes;
using testing::Cat;
using testing::F;

// NOLINTBEGIN(cert-err58-cpp): constants of the tests; an allocation that fails before main ends the run anyway
const Bytes kTag = {0x58, 0x13, 0x94, 0x3D, 0x22, 0x53};    // "VANTORIS"
const Bytes kOther = {0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20};  // "PT-101"
// NOLINTEND(cert-err58-cpp)

class Frames : public testing::SimDevice {
 protected:
  void SetUp() override { Start(); }
  std::optional<Bytes> Ask(const Bytes& frame) { return device_->HandleFrame(frame); }
  hart::Frame AskDecoded(const Bytes& frame) {
    auto reply = Ask(frame);
    EXPECT_TRUE(reply.has_value());
    return reply ? hart::DecodeFrame(*reply) : hart::Frame{};
  }
};

TEST_F(Frames, CommandZeroGoldenReplies) {
  // From a primary master, then from a secondary one: each sees the cold start once.
  EXPECT_EQ(Ask({0x02, 0x80, 0x00, 0x00, 0x82}), (Bytes{0x06, 0x80, 0x00, 0x0E, 0x00, 0x20, 0xFE, 0x5A, 0x09, 0x05,
                                                        0x05, 0x07, 0x47, 0x08, 0x00, 0x0A, 0x1B, 0x2C, 0x70}));
  EXPECT_EQ(Ask({0x02, 0x00, 0x00, 0x00, 0x02}), (Bytes{0x06, 0x00, 0x00, 0x0E, 0x00, 0x20, 0xFE, 0x5A, 0x09, 0x05,
                                                        0x05, 0x07, 0x47, 0x08, 0x00, 0x0A, 0x1B, 0x2C, 0xF0}));
  EXPECT_EQ(Ask({0x02, 0x80, 0x00, 0x00, 0x82}).value()[5], 0x00);
}

TEST_F(Frames, AnswersOnlyWhatIsAddressedToIt) {
  hart::Address own = Long();
  hart::Address other_id = hart::Address::Long(0x5A, 9, 0x0A1B2D);
  hart::Address other_type = hart::Address::Long(0x5A, 8, 0x0A1B2C);
  struct Row {
    const char* what;
    Bytes frame;
    bool answered;
  };
  Bytes bad_checksum = Frame(own, 1);
  bad_checksum.back() ^= 0x01;
  Bytes ack = Frame(own, 1);
  ack[0] = 0x86;
  ack.back() ^= 0x84;  // a well-formed reply frame is no request
  const Row rows[] = {
      {"0 at polling address 0", Frame(hart::Address::Short(0), 0), true},
      {"0 at polling address 1", Frame(hart::Address::Short(1), 0), false},
      {"1 by short frame", Frame(hart::Address::Short(0), 1), false},
      {"0 by long frame", Frame(own, 0), true},
      {"1 by long frame, secondary master", Frame(Long(MasterRole::kSecondary), 1), true},
      {"1 to another device id", Frame(other_id, 1), false},
      {"1 to another device type", Frame(other_type, 1), false},
      {"11 at the broadcast address", Frame(hart::Address::Broadcast(), 11, kTag), true},
      {"11 broadcast, another tag", Frame(hart::Address::Broadcast(), 11, kOther), false},
      {"11 at its own address, another tag", Frame(own, 11, kOther), false},
      {"11 broadcast, tag cut short: too few bytes", Frame(hart::Address::Broadcast(), 11, {0x58}), true},
      {"1 at the broadcast address", Frame(hart::Address::Broadcast(), 1), false},
      {"bad checksum", bad_checksum, false},
      {"a reply frame", ack, false},
      {"empty", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Ask(row.frame).has_value(), row.answered);
  }
}

TEST_F(Frames, ReplyEchoesAddressCommandAndBurstBit) {
  hart::Frame reply = AskDecoded(Frame(Long(MasterRole::kSecondary), 1));
  EXPECT_EQ(reply.type, hart::FrameType::kAck);
  EXPECT_TRUE(reply.address.is_long);
  EXPECT_FALSE(reply.address.primary_master);
  EXPECT_FALSE(reply.address.burst);
  EXPECT_EQ(reply.command, 1);
  EXPECT_EQ(reply.data.size(), 2u + 5u);

  EXPECT_EQ(AskDecoded(Frame(Long(MasterRole::kSecondary), 109, {1})).data, (Bytes{0, 0x40, 1}));
  auto burst = device_->BurstFrame();
  hart::Frame read = AskDecoded(Frame(Long(), 1));
  EXPECT_TRUE(read.address.burst);
  EXPECT_EQ(read.data[1], 0x60);  // the burst reply left the primary master its cold start
  ASSERT_TRUE(burst);
  hart::Frame b = hart::DecodeFrame(*burst);
  EXPECT_EQ(b.type, hart::FrameType::kBack);
  EXPECT_EQ(b.command, 1);
}

TEST_F(Frames, PollingAddressMovesTheShortAddress) {
  AskDecoded(Frame(Long(), 6, {3}));
  EXPECT_FALSE(Ask(Frame(hart::Address::Short(0), 0)));
  EXPECT_TRUE(Ask(Frame(hart::Address::Short(3), 0)));
  // Multidrop: the loop current is parked at 4 mA and command 40 is refused.
  Reply fixed = Send(40, F(12));
  EXPECT_EQ(fixed.code, 11);
  EXPECT_EQ(testing::FloatAt(Send(2).data, 0), 4.0f);
}

TEST_F(Frames, ColdStartAndConfigurationChangedPerMaster) {
  auto status = [&](MasterRole m, std::uint8_t command = 1, const Bytes& data = {}) {
    return AskDecoded(Frame(Long(m), command, data)).data.at(1);
  };
  EXPECT_EQ(status(MasterRole::kPrimary), hart::kColdStart);
  EXPECT_EQ(status(MasterRole::kPrimary), 0);
  EXPECT_EQ(status(MasterRole::kSecondary), hart::kColdStart);
  EXPECT_EQ(status(MasterRole::kPrimary, 34, F(1)), hart::kConfigurationChanged);
  EXPECT_EQ(status(MasterRole::kPrimary, 38), 0);
  EXPECT_EQ(status(MasterRole::kPrimary), 0);
  EXPECT_EQ(status(MasterRole::kSecondary), hart::kConfigurationChanged);
  EXPECT_EQ(status(MasterRole::kPrimary, 42), 0);  // the reset comes after its reply
  Advance(Config{}.restart_s);                     // and is heard from again once restarted
  EXPECT_EQ(status(MasterRole::kPrimary), hart::kColdStart);
  EXPECT_EQ(status(MasterRole::kSecondary), hart::kColdStart | hart::kConfigurationChanged);
}

TEST_F(Frames, DamagedFramesNeverChangeTheConfiguration) {
  Bytes write = Frame(Long(), 18, Cat({kOther, Bytes(12, 0x82), {0x0C, 0x0B, 0x78}}));
  Configuration before = device_->configuration();
  for (std::size_t n = 0; n < write.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "cut to " << n << " bytes");
    EXPECT_FALSE(Ask(Bytes(write.begin(), write.begin() + static_cast<long>(n))));
  }
  for (std::size_t bit = 0; bit < write.size() * 8; ++bit) {
    SCOPED_TRACE(::testing::Message() << "bit " << bit << " flipped");
    Bytes flipped = write;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(Ask(flipped));
  }
  Bytes longer = write;
  longer.push_back(0x00);
  EXPECT_FALSE(Ask(longer));
  EXPECT_EQ(device_->configuration(), before);
  EXPECT_TRUE(Ask(write));
  EXPECT_EQ(device_->configuration().tag, "PT-101");
}

TEST_F(Frames, RandomBytesNeverCrashOrChangeTheConfiguration) {
  std::mt19937 random(20261213);
  Configuration before = device_->configuration();
  hart::Address own = Long();
  for (int i = 0; i < 20000; ++i) {
    Bytes frame(random() % 40);
    for (auto& b : frame) b = static_cast<std::uint8_t>(random());
    if (i % 2 == 1 && frame.size() > 9) {
      // Half of them start as a frame to this device, so that they reach the command layer.
      Bytes head = Frame(own, static_cast<std::uint8_t>(random()), Bytes(frame.size() - 9));
      std::copy(head.begin(), head.begin() + 7, frame.begin());
    }
    device_->HandleFrame(frame);
  }
  EXPECT_EQ(device_->configuration(), before);
}

class Faults : public testing::SimDevice {
 protected:
  std::vector<bool> Pattern(Config config, int requests) {
    Start(std::move(config));
    std::vector<bool> answered;
    answered.reserve(static_cast<std::size_t>(requests));
    for (int i = 0; i < requests; ++i) answered.push_back(device_->HandleFrame(Frame(Long(), 1)).has_value());
    return answered;
  }
};

TEST_F(Faults, DropCorruptForceAndBusy) {
  Config config;
  config.faults.drop_requests = {2};
  config.faults.corrupt_requests = {3};
  config.faults.forced_codes = {{.command = 1, .code = 6, .count = 1}};
  config.faults.busy = {{.from_s = 10, .duration_s = 5}};
  Start(config);
  Bytes read = Frame(Long(), 1);
  auto first = device_->HandleFrame(read);  // forced code 6, no data
  ASSERT_TRUE(first);
  EXPECT_EQ(hart::DecodeFrame(*first).data, (Bytes{6, hart::kColdStart}));
  EXPECT_FALSE(device_->HandleFrame(read));  // dropped
  auto corrupt = device_->HandleFrame(read);
  ASSERT_TRUE(corrupt);
  EXPECT_THROW(hart::DecodeFrame(*corrupt), hart::Error);
  EXPECT_EQ(hart::DecodeFrame(*device_->HandleFrame(read)).data.at(0), 0);  // the forced code was used up

  Advance(11);
  EXPECT_EQ(Send(144, {1}).code, 32);
  EXPECT_EQ(Send(0).code, 0);
  Reply pv = Send(1);
  EXPECT_EQ(pv.code, 8);  // "update fail", with data
  EXPECT_EQ(pv.data.size(), 5u);
  Advance(5);
  EXPECT_EQ(Send(144, {1}).code, 0);
}

TEST_F(Faults, RatesAreDeterministicWithTheSeed) {
  Config config;
  config.faults.drop_rate = 0.5;
  config.faults.seed = 7;
  std::vector<bool> a = Pattern(config, 64);
  std::vector<bool> b = Pattern(config, 64);
  EXPECT_EQ(a, b);
  config.faults.seed = 8;
  EXPECT_NE(Pattern(config, 64), a);
  auto dropped = std::count(a.begin(), a.end(), false);
  EXPECT_GT(dropped, 10);
  EXPECT_LT(dropped, 54);
}

class InProcess : public testing::SimDevice {
 protected:
  hart::TransferResult Transfer(InProcessTransport& t, const Bytes& frame, const hart::AbortCheck& abort = {}) {
    return t.Transfer(frame, std::chrono::milliseconds(500), abort);
  }
};

TEST_F(InProcess, RepliesNoRepliesDelaysAndAborts) {
  Config config;
  config.faults.drop_requests = {2};
  config.faults.delay = std::chrono::milliseconds(100);
  Start(config);
  InProcessTransport t(*device_, clock_);
  EXPECT_EQ(t.Describe(), "sim");

  Duration t0 = clock_.Now();
  hart::TransferResult r = Transfer(t, Frame(hart::Address::Short(0), 0));
  EXPECT_EQ(r.status, hart::TransferStatus::kReply);
  EXPECT_EQ(hart::DecodeFrame(r.frame).command, 0);
  EXPECT_EQ(clock_.Now() - t0, std::chrono::milliseconds(100));

  t0 = clock_.Now();
  EXPECT_EQ(Transfer(t, Frame(Long(), 1)).status, hart::TransferStatus::kNoReply);
  EXPECT_EQ(clock_.Now() - t0, std::chrono::milliseconds(500));

  int polls = 0;
  r = Transfer(t, Frame(hart::Address::Short(5), 0), [&] { return ++polls > 3; });
  EXPECT_EQ(r.status, hart::TransferStatus::kAborted);

  Config slow;
  slow.faults.delay = std::chrono::milliseconds(800);
  Start(slow);
  InProcessTransport late(*device_, clock_);
  EXPECT_EQ(Transfer(late, Frame(Long(), 1)).status, hart::TransferStatus::kNoReply);
}

TEST(InProcessOwnDevice, StartsAtFactorySettings) {
  InProcessTransport t{Config{}};
  hart::TransferResult r = t.Transfer(Bytes{0x02, 0x80, 0x00, 0x00, 0x82}, std::chrono::milliseconds(100), {});
  ASSERT_EQ(r.status, hart::TransferStatus::kReply);
  EXPECT_EQ(hart::DecodeIdentity(hart::ReplyPayload(hart::DecodeFrame(r.frame).data)).device_id, 0x0A1B2C);
}

}  // namespace
}  // namespace sim
