/*
 * Checks the "sim" device address once RegisterSimScheme has run. It covers parsing, formatting
 * and listing of sim addresses and their errors. It also checks that the in-process transport
 * answers command 0 at the polling address or device id asked, with the tap seeing both frames.
 */
#include "ddhost/sim_scheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hart/frame.h"
#include "testing/hartip_test_util.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using transport::hartip::test_util::Bytes;
using transport::hartip::test_util::Command;

class SimSchemeTest : public ::testing::Test {
 protected:
  // Every test registers again; the header makes a repeated registration no change.
  void SetUp() override { RegisterSimScheme(); }
};

TEST_F(SimSchemeTest, ParsesWithThePollingAddressAndIsListedFirst) {
  // Formatting the parsed address must give back exactly the text, so a bare "sim" stays without
  // "?poll=0".
  for (const auto& [text, poll] : {std::pair{"sim", 0}, std::pair{"sim?poll=3", 3}}) {
    SCOPED_TRACE(text);
    const transport::DeviceUri uri = transport::ParseDeviceUri(text);
    EXPECT_EQ(uri.scheme, kSimScheme.scheme());
    EXPECT_EQ(uri.poll, poll);
    EXPECT_EQ(transport::FormatDeviceUri(uri), text);
  }
  // "sim" is listed before the schemes built in.
  EXPECT_EQ(transport::SchemeList(), "sim, hartip://HOST[:PORT], hartip+udp://HOST[:PORT], serial:PATH");
  // Each bad address must throw transport::Error with the common prefix and a reason naming the
  // fault: empty, unknown kind, unknown option, or an option of another scheme.
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty; use one of sim, hartip://"},
      {"simulator", "unknown kind of address"},
      {"sim?timeout=3", "unknown option 'timeout' (poll, id)"},
      {"sim?rts=1", "option 'rts' applies to serial: addresses only"},
  };
  for (const auto& [text, why] : bad) {
    SCOPED_TRACE(text);
    try {
      transport::ParseDeviceUri(text);
      // Reached only when parsing did not throw.
      ADD_FAILURE() << "parsed";
    } catch (const transport::Error& e) {
      EXPECT_THAT(e.what(), StartsWith("bad device address '" + std::string(text) + "': "));
      EXPECT_THAT(e.what(), HasSubstr(why));
    }
  }
}

TEST_F(SimSchemeTest, AnswersAtThePollingAddressAskedAndShowsItsFrames) {
  for (int poll : {0, 5}) {
    SCOPED_TRACE(poll);
    std::vector<std::pair<transport::WireDirection, Bytes>> seen;
    auto transport = transport::OpenTransport(transport::ParseDeviceUri(poll ? "sim?poll=5" : "sim"),
                                              {.tap = [&](const transport::WireEvent& e) {
                                                EXPECT_EQ(e.kind, transport::WireKind::kHartFrame);
                                                seen.emplace_back(e.direction, Bytes(e.bytes.begin(), e.bytes.end()));
                                              }});
    EXPECT_EQ(transport->Describe(), "sim");
    // The request for command 0 takes the polling address as its third argument, so a device at
    // another polling address would stay silent.
    const Bytes request = Command(0, {}, static_cast<std::uint8_t>(poll));
    auto result = transport->Transfer(request, std::chrono::seconds(2), {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    EXPECT_EQ(hart::DecodeFrame(result.frame).command, 0);
    // Exactly two tap events: the request as sent, then the reply received, an acknowledge frame.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::pair(transport::WireDirection::kSent, request));
    EXPECT_EQ(seen[1].first, transport::WireDirection::kReceived);
    EXPECT_EQ(hart::DecodeFrame(seen[1].second).type, hart::FrameType::kAck);
  }
}

// sim?id= gives the embedded device the device id asked; its maker and type stay its own, so
// another maker's id reaches nothing.
TEST_F(SimSchemeTest, AnswersAtTheDeviceIdAsked) {
  struct Case {
    const char* address;
    std::uint64_t asked;
    bool answered;
  };
  // The two ids differ only in their top byte. Open copies just the device id out of the asked id,
  // so only the first reaches the device.
  const Case cases[] = {
      {"sim?id=0x1A09123456", 0x1A09123456, true},
      {"sim?id=0x1B09123456", 0x1B09123456, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto transport = transport::OpenTransport(transport::ParseDeviceUri(c.address), {});
    const Bytes request = hart::EncodeFrame(hart::MakeRequest(hart::Address::FromUniqueId(c.asked), 0));
    // A short timeout keeps the silent case quick.
    auto result = transport->Transfer(request, std::chrono::milliseconds(200), {});
    ASSERT_EQ(result.status == hart::TransferStatus::kReply, c.answered) << result.error;
    if (c.answered) {
      // The reply's long address carries the whole unique id asked.
      EXPECT_EQ(hart::DecodeFrame(result.frame).address.UniqueId(), c.asked);
    }
  }
}

}  // namespace
}  // namespace gnx::ddhost
