// Many devices behind one frame handler: which device each frame reaches, what sets the
// devices apart, and their bursts.
#include "sim/multiplexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "sim/error.h"
#include "sim/tables.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

constexpr std::uint8_t kReadUniqueId = 0;
constexpr std::uint8_t kReadTag = 13;
constexpr std::uint8_t kReadUniqueIdByTag = 11;

hart::Address LongOf(std::size_t index) {
  return hart::Address::Long(kManufacturerId, kDeviceType, static_cast<std::uint32_t>(kDefaultDeviceId + index));
}

Bytes Request(const hart::Address& to, std::uint8_t command, Bytes data = {}) {
  return hart::EncodeFrame(hart::MakeRequest(to, command, std::move(data)));
}

Bytes TagData(const std::string& tag) {
  Bytes data;
  hart::AppendPackedAscii(data, tag, 8);
  return data;
}

class MultiplexerTest : public ::testing::Test {
 protected:
  Multiplexer& Make(std::size_t count, const Config& base = {}) {
    mux_ = std::make_unique<Multiplexer>(base, FleetPlan{.count = count}, clock_);
    return *mux_;
  }
  std::optional<hart::Frame> Ask(const Bytes& frame) {
    const FrameResponse response = mux_->Handle(frame);
    if (!response.frame) return std::nullopt;
    return hart::DecodeFrame(*response.frame);
  }
  // The device id a command 0 reply names.
  static std::uint32_t DeviceIdOf(const hart::Frame& reply) {
    return hart::DecodeIdentity(std::span(reply.data).subspan(2)).device_id;
  }

  ManualClock clock_;
  std::unique_ptr<Multiplexer> mux_;
};

// Short frames reach the first 64 devices by their channel, long frames every device by its
// address, the broadcast the device whose tag it carries; everything else meets silence.
TEST_F(MultiplexerTest, RoutesEachFrameToItsDevice) {
  Make(70);
  Bytes damaged = Request(LongOf(3), kReadTag);
  damaged.back() ^= 0x01;
  struct Case {
    const char* what;
    Bytes request;
    std::optional<std::size_t> answered_by;
  };
  const Case cases[] = {
      {"command 0 at poll 0", Request(hart::Address::Short(0), kReadUniqueId), 0},
      {"command 0 at poll 37", Request(hart::Address::Short(37), kReadUniqueId), 37},
      {"command 0 at poll 63", Request(hart::Address::Short(63), kReadUniqueId), 63},
      {"command 13 by short frame", Request(hart::Address::Short(5), kReadTag), std::nullopt},
      {"command 0 by long frame to device 69", Request(LongOf(69), kReadUniqueId), 69},
      {"command 13 to device 64", Request(LongOf(64), kReadTag), 64},
      {"a long address of no device", Request(LongOf(70), kReadTag), std::nullopt},
      {"another device type", Request(hart::Address::Long(kManufacturerId, 8, kDefaultDeviceId), 0), std::nullopt},
      {"command 11 for PT-0042", Request(hart::Address::Broadcast(), kReadUniqueIdByTag, TagData("PT-0042")), 41},
      {"command 11 for no tag here", Request(hart::Address::Broadcast(), kReadUniqueIdByTag, TagData("PT-9999")),
       std::nullopt},
      {"command 0 to the broadcast address", Request(hart::Address::Broadcast(), kReadUniqueId), std::nullopt},
      {"a damaged frame", damaged, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<hart::Frame> reply = Ask(c.request);
    ASSERT_EQ(reply.has_value(), c.answered_by.has_value());
    if (!reply) continue;
    const hart::Frame request = hart::DecodeFrame(c.request);
    EXPECT_EQ(hart::ReplyMismatch(request, *reply), "");
    if (reply->command == kReadTag) {
      EXPECT_EQ(hart::UnpackAscii(std::span(reply->data).subspan(2, 6)), FleetTag("PT", *c.answered_by) + " ");
    } else {
      EXPECT_EQ(DeviceIdOf(*reply), kDefaultDeviceId + *c.answered_by);
    }
  }
}

// Fewer than 64 devices: the polling addresses past the last one reach nothing.
TEST_F(MultiplexerTest, PollingAddressesPastTheLastDeviceAreSilent) {
  Make(3);
  EXPECT_TRUE(Ask(Request(hart::Address::Short(2), kReadUniqueId)));
  EXPECT_FALSE(Ask(Request(hart::Address::Short(3), kReadUniqueId)));
  EXPECT_FALSE(Ask(Request(hart::Address::Short(63), kReadUniqueId)));
}

// A device with a polling address of its own is still reached at its channel, and its reply
// comes back under the address asked, with a right checksum.
TEST_F(MultiplexerTest, ADevicesOwnPollingAddressStaysBehindItsChannel) {
  Config base;
  base.polling_address = 7;
  Make(10, base);
  for (const hart::MasterRole master : {hart::MasterRole::kPrimary, hart::MasterRole::kSecondary}) {
    SCOPED_TRACE(master == hart::MasterRole::kPrimary ? "primary" : "secondary");
    const std::optional<hart::Frame> reply = Ask(Request(hart::Address::Short(4, master), kReadUniqueId));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->address, hart::Address::Short(4, master));
    EXPECT_EQ(DeviceIdOf(*reply), kDefaultDeviceId + 4);
  }
  EXPECT_EQ(mux_->device(4).polling_address(), 7);
}

// Each device has its own id, tag and process; the same index gives the same device again.
TEST_F(MultiplexerTest, DevicesDifferByTheirIndexAndAlwaysTheSameWay) {
  Config base;
  base.device_id = 0xFFFFFE;  // the ids wrap within 24 bits
  Make(20, base);
  ManualClock other_clock;
  Multiplexer again(base, FleetPlan{.count = 20}, other_clock);
  std::set<std::uint32_t> ids;
  std::set<std::string> tags;
  std::set<double> pressures;
  for (std::size_t i = 0; i < mux_->size(); ++i) {
    SCOPED_TRACE(i);
    Device& d = mux_->device(i);
    ids.insert(d.identity().device_id);
    tags.insert(d.configuration().tag);
    const Reading reading = d.Read();
    pressures.insert(reading.applied_pa);
    EXPECT_GT(reading.pv, 50) << "within the factory range, 0-1000 mbar";
    EXPECT_LT(reading.pv, 950);
    EXPECT_EQ(again.device(i).identity(), d.identity());
    EXPECT_EQ(again.device(i).Read().applied_pa, reading.applied_pa);
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(tags.size(), 20u);
  EXPECT_EQ(pressures.size(), 20u);
  EXPECT_EQ(mux_->device(0).identity().device_id, 0xFFFFFEu);
  EXPECT_EQ(mux_->device(2).identity().device_id, 0u);
  EXPECT_EQ(mux_->device(0).configuration().tag, "PT-0001");
}

TEST(FleetPlan, TagsMustFitAndCountsStayInRange) {
  struct Case {
    FleetPlan plan;
    const char* error;  // "" when it is fine
  };
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "not-a-folder";
  { std::ofstream(file) << "x"; }
  const Case cases[] = {
      {{.count = 9999, .tag_prefix = "PT"}, ""},
      {{.count = 10000, .tag_prefix = "PT"}, ""},
      {{.count = 999, .tag_prefix = "TIC"}, ""},
      {{.count = 10000, .tag_prefix = "TIC"}, "TIC-10000 does not fit"},
      {{.count = 1, .tag_prefix = "LONGTAG"}, "LONGTAG-0001 does not fit"},
      {{.count = 1, .tag_prefix = "P~"}, "does not fit 8 packed-ASCII"},
      {{.count = 0}, "from 1 to 10000"},
      {{.count = 10001}, "from 1 to 10000"},
      {{.count = 2, .state_dir = file.string()}, "cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan.tag_prefix + " " + std::to_string(c.plan.count));
    try {
      CheckFleetPlan(c.plan);
      EXPECT_STREQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
      EXPECT_STRNE(c.error, "");
    }
  }
  EXPECT_EQ(FleetTag("PT", 0), "PT-0001");
  EXPECT_EQ(FleetTag("PT", 9999), "PT-10000");
}

// The devices in burst mode take turns; the others never burst.
TEST_F(MultiplexerTest, DevicesInBurstModeTakeTurns) {
  Make(8);
  EXPECT_FALSE(mux_->BurstFrame());
  for (const std::size_t i : {2, 6}) {
    ASSERT_EQ(mux_->device(i).Execute(hart::MasterRole::kPrimary, 109, Bytes{1}).code, 0);
  }
  std::vector<std::uint32_t> from;
  for (int n = 0; n < 4; ++n) {
    const std::optional<Bytes> frame = mux_->BurstFrame();
    ASSERT_TRUE(frame);
    const hart::Frame burst = hart::DecodeFrame(*frame);
    EXPECT_EQ(burst.type, hart::FrameType::kBack);
    from.push_back(burst.address.device_id - kDefaultDeviceId);
  }
  EXPECT_THAT(from, ::testing::ElementsAre(2, 6, 2, 6));
}

}  // namespace
}  // namespace sim
