#include "transport/device_uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <string>

#include "hart/identity.h"
#include "testing/ddsim_process.h"
#include "testing/hartip_test_util.h"
#include "transport/hartip_server.h"

namespace transport {
namespace {

using ::testing::HasSubstr;
using Scheme = DeviceUri::Scheme;

TEST(DeviceUri, ParsesEveryKind) {
  struct Case {
    const char* text;
    DeviceUri uri;
    const char* canonical;
  };
  const Case cases[] = {
      {"sim", {.scheme = Scheme::kSim}, "sim"},
      {"sim?poll=3", {.scheme = Scheme::kSim, .poll = 3}, "sim?poll=3"},
      {"hartip://192.168.1.20", {.scheme = Scheme::kHartIpTcp, .host = "192.168.1.20"}, "hartip://192.168.1.20:5094"},
      {"hartip://gateway.local:20004/",
       {.scheme = Scheme::kHartIpTcp, .host = "gateway.local", .port = 20004},
       "hartip://gateway.local:20004"},
      {"hartip+udp://127.0.0.1:5094?poll=63",
       {.scheme = Scheme::kHartIpUdp, .host = "127.0.0.1", .port = 5094, .poll = 63},
       "hartip+udp://127.0.0.1:5094?poll=63"},
      {"hartip://[::1]:6000", {.scheme = Scheme::kHartIpTcp, .host = "::1", .port = 6000}, "hartip://[::1]:6000"},
      {"serial:/dev/ttyUSB0", {.scheme = Scheme::kSerial, .path = "/dev/ttyUSB0"}, "serial:/dev/ttyUSB0"},
      {"serial:/dev/ttyS1?baud=1200&rts=1&master=secondary&poll=2",
       {.scheme = Scheme::kSerial, .path = "/dev/ttyS1", .rts = true, .secondary_master = true, .poll = 2},
       "serial:/dev/ttyS1?rts=1&master=secondary&poll=2"},
      {"serial:/tmp/link?master=primary&baud=9600&rts=0",
       {.scheme = Scheme::kSerial, .path = "/tmp/link", .baud = 9600},
       "serial:/tmp/link?baud=9600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto uri = ParseDeviceUri(c.text, &error);
    ASSERT_TRUE(uri) << error;
    EXPECT_EQ(uri->scheme, c.uri.scheme);
    EXPECT_EQ(uri->host, c.uri.host);
    EXPECT_EQ(uri->port, c.uri.port);
    EXPECT_EQ(uri->path, c.uri.path);
    EXPECT_EQ(uri->baud, c.uri.baud);
    EXPECT_EQ(uri->rts, c.uri.rts);
    EXPECT_EQ(uri->secondary_master, c.uri.secondary_master);
    EXPECT_EQ(uri->poll, c.uri.poll);
    EXPECT_EQ(FormatDeviceUri(*uri), c.canonical);
    auto again = ParseDeviceUri(FormatDeviceUri(*uri), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(FormatDeviceUri(*again), c.canonical);
  }
}

TEST(DeviceUri, BadAddressesAreNamed) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"", "empty; use one of sim, hartip://"},
      {"tcp://host", "unknown kind of address"},
      {"simulator", "unknown kind of address"},
      {"hartip://", "missing host"},
      {"hartip://:5094", "missing host"},
      {"hartip://host:", "missing port after ':'"},
      {"hartip://host:0", "bad port '0'"},
      {"hartip://host:65536", "bad port '65536'"},
      {"hartip://host:50x4", "bad port '50x4'"},
      {"hartip://::1:5094", "IPv6 host must be written in brackets"},
      {"hartip://[::1", "unclosed '['"},
      {"hartip://host/path", "no path"},
      {"hartip://host?", "empty option list"},
      {"hartip://host?poll=64", "option poll='64': expected a polling address 0-63"},
      {"hartip://host?poll=-1", "option poll='-1'"},
      {"hartip://host?poll", "option 'poll' has no value"},
      {"hartip://host?baud=1200", "option 'baud' applies to serial: addresses only"},
      {"sim?timeout=3", "unknown option 'timeout' (poll)"},
      {"serial:", "missing device path"},
      {"serial:/dev/ttyS0?baud=fast", "option baud='fast': expected a supported baud rate"},
      {"serial:/dev/ttyS0?baud=1201", "option baud='1201': expected a supported baud rate"},
      {"serial:/dev/ttyS0?rts=yes", "option rts='yes': expected 0 or 1"},
      {"serial:/dev/ttyS0?master=tertiary", "expected primary or secondary"},
      {"serial:/dev/ttyS0?parity=none", "unknown option 'parity' (poll, baud, rts, master)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseDeviceUri(c.text, &error));
    EXPECT_THAT(error, HasSubstr("bad device address '" + std::string(c.text) + "': "));
    EXPECT_THAT(error, HasSubstr(c.why));
  }
}

TEST(ListenAddress, ParsesAndRejects) {
  std::string error;
  auto a = ParseListenAddress("0.0.0.0:0", &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->address, "0.0.0.0");
  EXPECT_EQ(a->port, 0);
  a = ParseListenAddress("[::1]:5094", &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->address, "::1");
  EXPECT_EQ(a->port, 5094);
  const std::pair<const char*, const char*> bad[] = {
      {"127.0.0.1", "missing port (ADDR:PORT)"},
      {"127.0.0.1:", "missing port after ':'"},
      {":5094", "missing host"},
      {"127.0.0.1:99999", "bad port '99999'"},
  };
  for (const auto& [text, why] : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseListenAddress(text, &error));
    EXPECT_EQ(error, "bad listen address '" + std::string(text) + "': " + why);
  }
}

TEST(OpenTransport, ConnectsToAServerAndNamesARefusal) {
  using namespace transport::hartip::test_util;
  hartip::test_util::EchoDevice device;
  hartip::Server server({.port = 0}, [&](std::span<const std::uint8_t> r) { return device(r); });
  for (const char* scheme : {"hartip://", "hartip+udp://"}) {
    SCOPED_TRACE(scheme);
    std::string error;
    auto uri = ParseDeviceUri(std::string(scheme) + "127.0.0.1:" + std::to_string(server.port()), &error);
    ASSERT_TRUE(uri) << error;
    auto transport = OpenTransport(*uri, {}, &error);
    ASSERT_TRUE(transport) << error;
    EXPECT_EQ(transport->Describe(), FormatDeviceUri(*uri));
    auto result = transport->Transfer(Command(0), std::chrono::seconds(2), {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply);
    EXPECT_EQ(result.frame, ReplyTo(Command(0)));
  }
  std::uint16_t free_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  std::string error;
  auto uri = ParseDeviceUri("hartip://127.0.0.1:" + std::to_string(free_port), &error);
  EXPECT_FALSE(OpenTransport(*uri, {}, &error));
  EXPECT_THAT(error, HasSubstr("cannot reach the device at hartip://127.0.0.1:" + std::to_string(free_port)));
  EXPECT_THAT(error, HasSubstr("refused"));
}

// A device slower than a share of the timeout: ddsim --delay 700 waits on its serving thread,
// and a 2 s transfer over UDP sends its request again after 667 ms, before the reply. The
// copies are answered from the server's last reply, so no request falls behind; before, the
// device ran every copy and the third transfer found it still busy with the second's.
TEST(OpenTransport, UdpToASlowDdsimGetsEveryReplyInTime) {
  gnx::testing::DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--delay", "700"});
  const std::string at = gnx::testing::DdsimProcess::HartIpAt(ddsim.ReadyLine());
  ASSERT_FALSE(at.empty()) << "ddsim did not say where it listens";
  std::string error;
  auto uri = ParseDeviceUri("hartip+udp://" + at, &error);
  ASSERT_TRUE(uri) << error;
  auto transport = OpenTransport(*uri, {}, &error);
  ASSERT_TRUE(transport) << error;

  auto result = transport->Transfer(hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0)),
                                    std::chrono::seconds(2), {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  hart::Frame reply = hart::DecodeFrame(result.frame);
  ASSERT_EQ(reply.command, 0);
  ASSERT_GE(reply.data.size(), 2u);
  const hart::Address device = hart::DecodeIdentity(std::span(reply.data).subspan(2)).LongAddress();
  for (const std::uint8_t command : {13, 12, 1, 2, 3, 13, 12}) {
    SCOPED_TRACE(int{command});
    result = transport->Transfer(hart::EncodeFrame(hart::MakeRequest(device, command)), std::chrono::seconds(2), {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    reply = hart::DecodeFrame(result.frame);
    EXPECT_EQ(reply.command, command) << "the reply to another request";
    ASSERT_GE(reply.data.size(), 2u);
    EXPECT_EQ(reply.data[0], 0) << "response code";
  }
}

TEST(OpenTransport, SimAnswersAtThePollingAddressAsked) {
  using namespace transport::hartip::test_util;
  for (int poll : {0, 5}) {
    SCOPED_TRACE(poll);
    std::string error;
    auto uri = ParseDeviceUri(poll ? "sim?poll=5" : "sim", &error);
    ASSERT_TRUE(uri) << error;
    auto transport = OpenTransport(*uri, {}, &error);
    ASSERT_TRUE(transport) << error;
    EXPECT_EQ(transport->Describe(), "sim");
    auto result = transport->Transfer(Command(0, {}, static_cast<std::uint8_t>(poll)), std::chrono::seconds(2), {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    EXPECT_EQ(hart::DecodeFrame(result.frame).command, 0);
  }
}

TEST(OpenTransport, MissingSerialPortIsNamed) {
  std::string error;
  auto uri = ParseDeviceUri("serial:/nonexistent/ttyHART?rts=1", &error);
  ASSERT_TRUE(uri) << error;
  EXPECT_FALSE(OpenTransport(*uri, {}, &error));
  EXPECT_THAT(error, HasSubstr("serial:/nonexistent/ttyHART"));
}

// --device wins, then the GNX_DEVICE setting, then the embedded device.
TEST(ChosenDeviceAddress, OptionThenSettingThenTheEmbeddedDevice) {
  const char* saved = std::getenv("GNX_DEVICE");
  const std::string kept = saved != nullptr ? saved : "";
  struct Case {
    const char* given;
    const char* setting;  // nullptr: not set
    const char* chosen;
  } cases[] = {
      {"hartip://10.1.2.3", "serial:/dev/ttyS0", "hartip://10.1.2.3"},
      {"", "serial:/dev/ttyS0", "serial:/dev/ttyS0"},
      {"", "", "sim"},
      {"", nullptr, "sim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " / " + (c.setting != nullptr ? c.setting : "(unset)"));
    if (c.setting != nullptr) {
      ::setenv("GNX_DEVICE", c.setting, 1);
    } else {
      ::unsetenv("GNX_DEVICE");
    }
    EXPECT_EQ(ChosenDeviceAddress(c.given), c.chosen);
  }
  if (saved != nullptr) {
    ::setenv("GNX_DEVICE", kept.c_str(), 1);
  } else {
    ::unsetenv("GNX_DEVICE");
  }
}

}  // namespace
}  // namespace transport
