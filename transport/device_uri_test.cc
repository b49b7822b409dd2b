/*
 * Checks the device-address layer from end to end. ParseDeviceUri turns text into a DeviceUri,
 * FormatDeviceUri writes its canonical form back, and OpenTransport passes the DeviceUri to the
 * open function that the scheme table holds for its prefix. The fixture registers a test-only
 * "loop" scheme before each of its tests. Parse failures must arrive as Error with kBadAddress and
 * a message that quotes the text, while failures to connect or open carry kUnreachable or
 * kCannotOpen. Other tests run a real HART-IP server, a pty serial server, an external ddsim
 * process and the GNX_DEVICE setting, to cover transfers, the traffic tap and the choice of a
 * default address.
 */
#include "transport/device_uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hart/identity.h"
#include "testing/ddsim_process.h"
#include "testing/hartip_test_util.h"
#include "transport/hartip_scheme.h"
#include "transport/hartip_server.h"
#include "transport/serial.h"
#include "transport/serial_scheme.h"

namespace transport {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using namespace transport::hartip::test_util;

// The bytes end with `tail`.
MATCHER_P(EndsWith, tail, "") {
  // Checks the length first, then compares from the back with reverse iterators, so a tail longer
  // than the bytes fails instead of reading before the start; e.g. {1,2,3} ends with {2,3} but not
  // with {0,1,2,3}.
  return arg.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), arg.rbegin());
}

// The built-in part of every scheme list, in the order SchemeList prints it; the tests put "loop,
// " in front because registered schemes come first.
constexpr const char* kBuiltIn = "hartip://HOST[:PORT], hartip+udp://HOST[:PORT], serial:PATH";

// A scheme of the tests' own, "loop": a device in the process that answers at polling address
// 0 with the request's data, as a program would register one.
class LoopTransport final : public hart::Transport {
 public:
  // Describe returns name_, which lets a test tell which registered row opened the transport.
  explicit LoopTransport(std::string name) : name_(std::move(name)) {}
  // Ignores the timeout and the abort check, because the echo device answers at once in the
  // calling thread.
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds,
                                const hart::AbortCheck&) override {
    auto reply = device_(request);
    // When the device gives no reply, the result says kNoReply; Transfer reports this in its
    // result and does not throw.
    if (!reply) return {.status = hart::TransferStatus::kNoReply};
    return {.status = hart::TransferStatus::kReply, .frame = *reply};
  }
  std::string Describe() const override { return name_; }

 private:
  std::string name_;
  EchoDevice device_;
};

// Wrapping with TapTransfers lets options.tap see this scheme's traffic too, which the tap test
// checks for "loop". OpenOtherLoop skips the wrap because only its Describe text is checked.
std::unique_ptr<hart::Transport> OpenLoop(const DeviceUri&, const OpenOptions& options) {
  return TapTransfers(std::make_unique<LoopTransport>("loop"), options.tap);
}
std::unique_ptr<hart::Transport> OpenOtherLoop(const DeviceUri&, const OpenOptions&) {
  return std::make_unique<LoopTransport>("another loop");
}

// Pairs the prefix matched in address text with the function that opens it. It is kept as a named
// constant so the replacement test can register it again.
constexpr SchemeRow kLoop{.prefix = "loop", .open = OpenLoop};

// Every test sees the same table: the built-in schemes and "loop".
class DeviceUriTest : public ::testing::Test {
 protected:
  // Registering in SetUp makes "loop" present whatever order the tests run in. Registering a
  // prefix again replaces its row in place, so repeated calls do not lengthen the list.
  void SetUp() override { RegisterScheme(kLoop); }

  // The message ParseDeviceUri throws for `text`; "" when it parses.
  static std::string ParseError(std::string_view text) {
    try {
      ParseDeviceUri(text);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kBadAddress);
      return e.what();
    }
    return {};
  }
};

// A missing port becomes 5094 and a trailing '/' is dropped. An IPv6 host loses its brackets in
// HostPort and gets them back on output. Options at their default values (baud 1200, rts=0,
// master=primary) disappear from the canonical text. The rest are written in a fixed order, as the
// id test shows when master moves ahead of id.
TEST_F(DeviceUriTest, ParsesEveryKind) {
  struct Case {
    const char* text;
    const char* scheme;
    HostPort at;          // HART-IP
    SerialTarget serial;  // serial
    bool secondary_master = false;
    int poll = 0;
    const char* canonical;
  };
  const Case cases[] = {
      {"loop", "loop", {}, {}, false, 0, "loop"},
      {"loop?poll=3", "loop", {}, {}, false, 3, "loop?poll=3"},
      {"hartip://192.168.1.20", "hartip", {"192.168.1.20", 5094}, {}, false, 0, "hartip://192.168.1.20:5094"},
      {"hartip://gateway.local:20004/",
       "hartip",
       {"gateway.local", 20004},
       {},
       false,
       0,
       "hartip://gateway.local:20004"},
      {"hartip+udp://127.0.0.1:5094?poll=63",
       "hartip+udp",
       {"127.0.0.1", 5094},
       {},
       false,
       63,
       "hartip+udp://127.0.0.1:5094?poll=63"},
      {"hartip://[::1]:6000", "hartip", {"::1", 6000}, {}, false, 0, "hartip://[::1]:6000"},
      {"serial:/dev/ttyUSB0", "serial", {}, {.path = "/dev/ttyUSB0"}, false, 0, "serial:/dev/ttyUSB0"},
      {"serial:/dev/ttyS1?baud=1200&rts=1&master=secondary&poll=2",
       "serial",
       {},
       {.path = "/dev/ttyS1", .rts = true},
       true,
       2,
       "serial:/dev/ttyS1?rts=1&master=secondary&poll=2"},
      {"serial:/tmp/link?master=primary&baud=9600&rts=0",
       "serial",
       {},
       {.path = "/tmp/link", .baud = 9600},
       false,
       0,
       "serial:/tmp/link?baud=9600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceUri uri;
    ASSERT_NO_THROW(uri = ParseDeviceUri(c.text));
    EXPECT_EQ(uri.scheme, c.scheme);
    // Only the target kind that matches the scheme is checked; a loop address carries no target at
    // all.
    if (uri.scheme.starts_with("hartip")) {
      EXPECT_EQ(uri.Target<HartIpTarget>().at.host, c.at.host);
      EXPECT_EQ(uri.Target<HartIpTarget>().at.port, c.at.port);
    } else if (uri.scheme == "serial") {
      EXPECT_EQ(uri.Target<SerialTarget>().path, c.serial.path);
      EXPECT_EQ(uri.Target<SerialTarget>().baud, c.serial.baud);
      EXPECT_EQ(uri.Target<SerialTarget>().rts, c.serial.rts);
    } else {
      EXPECT_FALSE(uri.target.has_value());
    }
    EXPECT_EQ(uri.secondary_master, c.secondary_master);
    EXPECT_EQ(uri.poll, c.poll);
    EXPECT_EQ(FormatDeviceUri(uri), c.canonical);
    EXPECT_EQ(FormatDeviceUri(ParseDeviceUri(FormatDeviceUri(uri))), c.canonical);
  }
}

// id= is read the same way on every scheme, decimal or hex, and written back as ten hex digits.
TEST_F(DeviceUriTest, IdNamesTheDeviceByItsLongAddressOnEveryScheme) {
  struct Case {
    const char* text;
    std::uint64_t id;
    const char* canonical;
  };
  // Hex is accepted in either case and with a 0X prefix, and decimal 274877906943 is 0x3FFFFFFFFF,
  // the largest 38-bit value. The output always has ten upper-case hex digits, so 1 is written as
  // 0x0000000001.
  const Case cases[] = {
      {"hartip://127.0.0.1:5094?id=0x1AB20A1B2C", 0x1AB20A1B2C, "hartip://127.0.0.1:5094?id=0x1AB20A1B2C"},
      {"hartip+udp://gw?id=0x1ab20a1b2c", 0x1AB20A1B2C, "hartip+udp://gw:5094?id=0x1AB20A1B2C"},
      {"loop?id=1", 1, "loop?id=0x0000000001"},
      {"loop?id=274877906943", 0x3FFFFFFFFF, "loop?id=0x3FFFFFFFFF"},
      {"loop?id=0X00000000FF", 0xFF, "loop?id=0x00000000FF"},
      {"serial:/dev/ttyS1?id=0x3C7B1231E1&master=secondary", 0x3C7B1231E1,
       "serial:/dev/ttyS1?master=secondary&id=0x3C7B1231E1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceUri uri;
    ASSERT_NO_THROW(uri = ParseDeviceUri(c.text));
    ASSERT_TRUE(uri.unique_id.has_value());
    EXPECT_EQ(*uri.unique_id, c.id);
    // An id leaves poll at 0, because the two options exclude each other.
    EXPECT_EQ(uri.poll, 0);
    EXPECT_EQ(FormatDeviceUri(uri), c.canonical);
    EXPECT_EQ(ParseDeviceUri(FormatDeviceUri(uri)).unique_id, uri.unique_id);
  }
  // Without id= the optional stays empty, so a polling address alone never stands for a long
  // address.
  EXPECT_FALSE(ParseDeviceUri("hartip://gw?poll=3").unique_id.has_value());
}

// Each message must begin "bad device address '<text>': " and contain the reason. The first two
// cases check the whole list of schemes appended after the reason.
TEST_F(DeviceUriTest, BadAddressesAreNamed) {
  struct Case {
    const char* text;
    std::string why;
  };
  // "loopy" and "loop:x" show that the whole prefix must match a scheme. Ports must lie in
  // 1-65535, and 274877906944 is 2^38, one past the largest id. The unknown-option message lists
  // the options of that scheme: serial adds baud, rts and master to poll and id.
  const Case cases[] = {
      {"", std::string("empty; use one of loop, ") + kBuiltIn},
      {"tcp://host", std::string("unknown kind of address; use one of loop, ") + kBuiltIn},
      {"sim", "unknown kind of address"},  // not registered here
      {"loopy", "unknown kind of address"},
      {"loop:x", "unknown kind of address"},
      {"hartip:host", "unknown kind of address"},
      {"hartip://", "missing host"},
      {"hartip://:5094", "missing host"},
      {"hartip://host:", "missing port after ':'"},
      {"hartip://host:0", "bad port '0'"},
      {"hartip://host:65536", "bad port '65536'"},
      {"hartip://host:50x4", "bad port '50x4'"},
      {"hartip://::1:5094", "IPv6 host must be written in brackets"},
      {"hartip://[::1", "unclosed '['"},
      {"hartip://[::1]x", "unexpected text after the host"},
      {"hartip://host/path", "no path"},
      {"hartip://host?", "empty option list"},
      {"hartip://host?poll=64", "option poll='64': expected a polling address 0-63"},
      {"hartip://host?poll=-1", "option poll='-1'"},
      {"hartip://host?poll", "option 'poll' has no value"},
      {"hartip://host?baud=1200", "option 'baud' applies to serial: addresses only"},
      {"loop?master=secondary", "option 'master' applies to serial: addresses only"},
      {"loop?timeout=3", "unknown option 'timeout' (poll, id)"},
      {"serial:", "missing device path"},
      {"serial:/dev/ttyS0?baud=fast", "option baud='fast': expected a supported baud rate"},
      {"serial:/dev/ttyS0?baud=1201", "option baud='1201': expected a supported baud rate"},
      {"serial:/dev/ttyS0?rts=yes", "option rts='yes': expected 0 or 1"},
      {"serial:/dev/ttyS0?master=tertiary", "expected primary or secondary"},
      {"serial:/dev/ttyS0?parity=none", "unknown option 'parity' (poll, id, baud, rts, master)"},
      {"hartip://host?id=", "option id='': expected a long address as a number"},
      {"hartip://host?id=PT-0001", "option id='PT-0001': expected a long address as a number"},
      {"hartip://host?id=0x", "option id='0x': expected a long address as a number"},
      {"hartip://host?id=12abc", "option id='12abc': expected a long address as a number"},
      {"hartip://host?id=-5", "option id='-5': expected a long address as a number"},
      {"hartip://host?id=0x4000000000", "option id='0x4000000000': expected a long address of at most 38 bits"},
      {"hartip://host?id=274877906944", "expected a long address of at most 38 bits"},
      {"hartip://host?id=0x1FFFFFFFFFFFFFFFFFFF", "expected a long address of at most 38 bits"},
      {"hartip://host?id=0", "not 0 (the broadcast address)"},
      {"hartip://host?id=0x1AB20A1B2C&poll=3", "options poll and id exclude each other"},
      {"serial:/dev/ttyS0?poll=0&id=5", "options poll and id exclude each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = ParseError(c.text);
    EXPECT_THAT(error, StartsWith("bad device address '" + std::string(c.text) + "': "));
    EXPECT_THAT(error, HasSubstr(c.why));
  }
}

// A program's schemes come first in every list, and a scheme registered again keeps its place
// with the new row.
TEST_F(DeviceUriTest, RegisteredSchemesAreListedFirstAndReplacedInPlace) {
  // "loop" is listed once, ahead of the built-in schemes.
  EXPECT_EQ(SchemeList(), std::string("loop, ") + kBuiltIn);
  // Replacing the "loop" row leaves the list text unchanged, yet the next open uses the new
  // function, as Describe shows.
  RegisterScheme({.prefix = "loop", .open = OpenOtherLoop});
  EXPECT_EQ(SchemeList(), std::string("loop, ") + kBuiltIn);
  EXPECT_EQ(OpenTransport(ParseDeviceUri("loop"), {})->Describe(), "another loop");
  // Putting kLoop back shows that replacement works in both directions and leaves the original row
  // for the rest of the test.
  RegisterScheme(kLoop);
  EXPECT_EQ(OpenTransport(ParseDeviceUri("loop"), {})->Describe(), "loop");

  // A DeviceUri built by hand with an unregistered scheme never passes through the parser, so
  // formatting and opening must reject it with an Error themselves.
  DeviceUri unknown{.scheme = "carrier-pigeon"};
  EXPECT_THROW(FormatDeviceUri(unknown), Error);
  EXPECT_THROW(OpenTransport(unknown, {}), Error);
}

// Port 0 is accepted in a listen address, unlike in a device address. Brackets around an IPv6
// address are stripped, as in "[::1]:5094".
TEST(ListenAddress, ParsesAndRejects) {
  ListenAddress a = ParseListenAddress("0.0.0.0:0");
  EXPECT_EQ(a.address, "0.0.0.0");
  EXPECT_EQ(a.port, 0);
  a = ParseListenAddress("[::1]:5094");
  EXPECT_EQ(a.address, "::1");
  EXPECT_EQ(a.port, 5094);
  const std::pair<const char*, const char*> bad[] = {
      {"127.0.0.1", "missing port (ADDR:PORT)"},
      {"127.0.0.1:", "missing port after ':'"},
      {":5094", "missing host"},
      {"127.0.0.1:99999", "bad port '99999'"},
  };
  for (const auto& [text, why] : bad) {
    SCOPED_TRACE(text);
    try {
      ParseListenAddress(text);
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kBadAddress);
      // Compares the whole message, which is stricter than the substring checks used for device
      // addresses.
      EXPECT_EQ(std::string(e.what()), "bad listen address '" + std::string(text) + "': " + why);
    }
  }
}

TEST(OpenTransport, ConnectsToAServerAndNamesARefusal) {
  hartip::test_util::EchoDevice device;
  // Port 0 lets the system pick a port, and server.port() reports the port that was bound.
  hartip::Server server({.port = 0}, [&](std::span<const std::uint8_t> r) { return device(r); });
  for (const char* scheme : {"hartip://", "hartip+udp://"}) {
    SCOPED_TRACE(scheme);
    const DeviceUri uri = ParseDeviceUri(std::string(scheme) + "127.0.0.1:" + std::to_string(server.port()));
    auto transport = OpenTransport(uri, {});
    // A HART-IP transport describes itself with the canonical address.
    EXPECT_EQ(transport->Describe(), FormatDeviceUri(uri));
    auto result = transport->Transfer(Command(0), std::chrono::seconds(2), {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply);
    EXPECT_EQ(result.frame, ReplyTo(Command(0)));
  }
  // Binds a throwaway acceptor to learn a free port, then closes it at the end of the block. With
  // nothing listening there, the connect is refused instead of timing out.
  std::uint16_t free_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  try {
    OpenTransport(ParseDeviceUri("hartip://127.0.0.1:" + std::to_string(free_port)), {});
    ADD_FAILURE() << "connected to a closed port";
  } catch (const Error& e) {
    // error.h files a refused connection under kUnreachable, and the message names both the
    // address and the refusal.
    EXPECT_EQ(e.code(), ErrorCode::kUnreachable);
    EXPECT_THAT(e.what(), HasSubstr("cannot reach the device at hartip://127.0.0.1:" + std::to_string(free_port)));
    EXPECT_THAT(e.what(), HasSubstr("refused"));
  }
}

// The tap given to OpenTransport reaches every kind of transport: what it sent, then what it
// received, as the kind its medium carries.
TEST_F(DeviceUriTest, TheTapSeesEveryTransportsTraffic) {
  EchoDevice device;
  hartip::Server server({.port = 0}, [&](std::span<const std::uint8_t> r) { return device(r); });
  const std::string link = (std::filesystem::path(::testing::TempDir()) / "tap-link").string();
  // The serial server exposes a pty at `link` under the test's temporary directory and must be
  // started before a transport opens it.
  SerialServer line({.pty_link = link}, [&](std::span<const std::uint8_t> r) { return device(r); });
  line.Start();
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string address;
    WireKind kind;
  };
  const Bytes request = Command(0);
  const Case cases[] = {
      {"hartip://" + at, WireKind::kHartIpMessage},
      {"hartip+udp://" + at, WireKind::kHartIpMessage},
      {"serial:" + link, WireKind::kHartFrame},
      {"loop", WireKind::kHartFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<std::pair<WireDirection, Bytes>> seen;
    // Records each event's direction and a copy of its bytes. It also checks that every frame
    // event has the kind this medium carries.
    OpenOptions options{.tap = [&](const WireEvent& e) {
      if (e.kind == WireKind::kConnectionClosed) return;  // a TCP connection's end, when the transport goes
      EXPECT_EQ(e.kind, c.kind);
      seen.emplace_back(e.direction, Bytes(e.bytes.begin(), e.bytes.end()));
    }};
    auto transport = OpenTransport(ParseDeviceUri(c.address), options);
    seen.clear();  // a HART-IP session's initiate
    ASSERT_EQ(transport->Transfer(request, 5s, {}).status, hart::TransferStatus::kReply);
    // Exactly one event sent and one received; a resent request or a stray event would make this
    // count larger.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, WireDirection::kSent);
    EXPECT_EQ(seen[1].first, WireDirection::kReceived);
    // A HART-IP message ends with the frame it carries.
    EXPECT_THAT(seen[0].second, EndsWith(request));
    EXPECT_THAT(seen[1].second, EndsWith(ReplyTo(request)));
  }
}

// A device slower than a share of the timeout: ddsim --delay 700 waits on its serving thread,
// and a 2 s transfer over UDP sends its request again after 667 ms, before the reply. The
// copies are answered from the server's last reply, so no request falls behind; before, the
// device ran every copy and the third transfer found it still busy with the second's.
TEST(OpenTransport, UdpToASlowDdsimGetsEveryReplyInTime) {
  gnx::testing::DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--delay", "700"});
  // ddsim reports the address it bound (port 0 above) in its ready line; an empty result means
  // that line could not be read.
  const std::string at = gnx::testing::DdsimProcess::HartIpAt(ddsim.ReadyLine());
  ASSERT_FALSE(at.empty()) << "ddsim did not say where it listens";
  auto transport = OpenTransport(ParseDeviceUri("hartip+udp://" + at), {});

  // Command 0 sent to polling address 0 returns the identity from which the device's long address
  // is taken.
  auto result = transport->Transfer(hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0)),
                                    std::chrono::seconds(2), {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  hart::Frame reply = hart::DecodeFrame(result.frame);
  ASSERT_EQ(reply.command, 0);
  ASSERT_GE(reply.data.size(), 2u);
  // The identity starts after the first two data bytes, the first of which the loop below checks
  // as the response code.
  const hart::Address device = hart::DecodeIdentity(std::span(reply.data).subspan(2)).LongAddress();
  // Each reply must carry the command of its own request. A reply to an earlier, resent request
  // would show up here as a mismatch.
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

TEST(OpenTransport, MissingSerialPortIsNamed) {
  try {
    // The error must name the address so that a person can see which port failed.
    OpenTransport(ParseDeviceUri("serial:/nonexistent/ttyHART?rts=1"), {});
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kCannotOpen);
    EXPECT_THAT(e.what(), HasSubstr("serial:/nonexistent/ttyHART"));
  }
}

// --device wins, then the GNX_DEVICE setting, then the embedded device.
TEST(ChosenDeviceAddress, OptionThenSettingThenTheEmbeddedDevice) {
  // Copies the value, because setenv or unsetenv may invalidate the pointer that getenv returned.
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
  // Restores the setting as it was before the test, so that later tests in the process do not see
  // a changed environment.
  if (saved != nullptr) {
    ::setenv("GNX_DEVICE", kept.c_str(), 1);
  } else {
    ::unsetenv("GNX_DEVICE");
  }
}

}  // namespace
}  // namespace transport
