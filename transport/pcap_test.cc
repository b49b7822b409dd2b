/*
 * Checks PcapWriter end to end. Real HART-IP sessions over TCP and UDP, and serial frames fed to a
 * tap, are captured and then decoded with tshark, when it is installed, into one
 * semicolon-separated row per HART-IP message. A last test reads the raw file bytes to check the
 * pcap headers, the timestamp and the packet size, and that nothing is at the target path until
 * Close.
 */
#include "transport/pcap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/hartip_test_util.h"
#include "transport/hartip_client.h"
#include "transport/hartip_server.h"

namespace transport {
namespace {

using namespace std::chrono_literals;
using namespace hartip::test_util;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string TempDir() {
  // The process id and the test name keep concurrent runs and separate tests from sharing a
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("gnx_pcap_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// One decoded HART-IP message: type, id, sequence, length, status, command, response code.
using Row = std::string;

std::vector<Row> Decode(const std::string& file, std::uint16_t port) {
  std::ostringstream command;
  // Decode-as rules on both the TCP and the UDP port make tshark dissect that port as HART-IP.
  // Fields are joined with ';', a field a message lacks leaves an empty slot, and stderr is
  // discarded.
  command << "tshark -r '" << file << "' -d tcp.port==" << port << ",hart_ip -d udp.port==" << port
          << ",hart_ip -Y hart_ip -T fields -E separator=';' -e hart_ip.message_type -e hart_ip.message_id"
          << " -e hart_ip.transaction_id -e hart_ip.msg_length -e hart_ip.status -e hart_ip.pt.command"
          << " -e hart_ip.pt.response_code 2>/dev/null";
  std::vector<Row> rows;
  FILE* pipe = ::popen(command.str().c_str(), "r");
  // If tshark cannot be started, the result is empty, which fails any expectation that lists rows.
  if (!pipe) return rows;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string row(line);
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
    rows.push_back(row);
  }
  ::pclose(pipe);
  return rows;
}

// What tshark shows for one message.
Row Expect(int type, int id, int seq, int length, int status, std::optional<int> command = std::nullopt,
           std::optional<int> response_code = std::nullopt) {
  std::ostringstream out;
  // An absent command or response code leaves its slot empty, matching the empty field tshark
  // prints.
  out << type << ';' << id << ';' << seq << ';' << length << ';' << status << ';'
      << (command ? std::to_string(*command) : "") << ';' << (response_code ? std::to_string(*response_code) : "");
  return out.str();
}

class Capture : public ::testing::TestWithParam<bool> {};
// A true parameter means UDP; the instances are named Udp and Tcp.
INSTANTIATE_TEST_SUITE_P(Protocols, Capture, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

TEST_P(Capture, SessionDecodesAsSent) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  const std::string dir = TempDir();
  // Both ends are captured, and both files must decode to the same rows in the same order.
  auto server_capture = PcapWriter::Create(dir + "/server.pcap");
  auto client_capture = PcapWriter::Create(dir + "/client.pcap");
  EchoDevice device;
  hartip::Server server({.port = 0, .tap = server_capture->Tap()},
                        [&](std::span<const std::uint8_t> r) { return device(r); });
  const Bytes cmd1 = Command(1, {7, 0x41, 0x20, 0, 0});
  const Bytes cmd144 = Command(144, {152});
  // Flipping the low bit of the last byte spoils the frame's checksum. The server answers with an
  // error message (type 3) with status kBadPdu and no body, and the client reports a link error.
  Bytes bad = Command(38);
  bad.back() ^= 1;
  {
    hartip::Client client({.port = server.port(), .udp = GetParam(), .tap = client_capture->Tap()});
    ASSERT_NO_THROW(client.Connect());
    ASSERT_EQ(client.Transfer(cmd1, 2s, {}).status, hart::TransferStatus::kReply);
    ASSERT_EQ(client.Transfer(cmd144, 2s, {}).status, hart::TransferStatus::kReply);
    ASSERT_EQ(client.Transfer(bad, 2s, {}).status, hart::TransferStatus::kLinkError);
  }
  // The client has already gone out of scope; stopping the server as well before Close means no
  // tap writes into a closing file.
  server.Stop();
  ASSERT_NO_THROW(server_capture->Close());
  ASSERT_NO_THROW(client_capture->Close());
  // The HART-IP header length; each token-passing message is this plus its frame.
  const int pdu = 8;
  // Sequence 1 is the 13-byte session-initiate exchange, and 2 to 4 are the three commands, one
  // number per request and its answer. Sequence 5 is a final id 1 exchange with no body.
  const std::vector<Row> expected = {
      Expect(0, 0, 1, 13, 0),
      Expect(1, 0, 1, 13, 0),
      Expect(0, 3, 2, pdu + static_cast<int>(cmd1.size()), 0, 1),
      Expect(1, 3, 2, pdu + static_cast<int>(ReplyTo(cmd1).size()), 0, 1, 0),
      Expect(0, 3, 3, pdu + static_cast<int>(cmd144.size()), 0, 144),
      Expect(1, 3, 3, pdu + static_cast<int>(ReplyTo(cmd144).size()), 0, 144, 0),
      Expect(0, 3, 4, pdu + static_cast<int>(bad.size()), 0, 38),
      Expect(3, 3, 4, 8, hartip::status::kBadPdu),
      Expect(0, 1, 5, 8, 0),
      Expect(1, 1, 5, 8, 0),
  };
  EXPECT_THAT(Decode(dir + "/server.pcap", server.port()), ElementsAreArray(expected));
  EXPECT_THAT(Decode(dir + "/client.pcap", server.port()), ElementsAreArray(expected));
  std::filesystem::remove_all(dir);
}

TEST(CaptureSerial, FramesBecomeTokenPassingMessagesOnUdp) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  const std::string dir = TempDir();
  auto capture = PcapWriter::Create(dir + "/serial.pcap");
  const WireTap tap = capture->Tap();
  const Bytes cmd1 = Command(1, {7, 0x41, 0x20, 0, 0});
  // Master and device are told by the frames themselves, whichever side the tap is on.
  tap({.kind = WireKind::kHartFrame, .direction = WireDirection::kSent, .bytes = cmd1});
  // Marked as received, yet the frame is not STX, so it is recorded as the device's response with
  // the request's sequence 1.
  tap({.kind = WireKind::kHartFrame, .direction = WireDirection::kReceived, .bytes = ReplyTo(cmd1)});
  // A STX command is the master's even when received, and it gets sequence 2 because only master
  // frames advance the counter.
  tap({.kind = WireKind::kHartFrame, .direction = WireDirection::kReceived, .bytes = Command(48)});
  ASSERT_NO_THROW(capture->Close());
  EXPECT_THAT(Decode(dir + "/serial.pcap", hartip::kDefaultPort),
              ElementsAreArray({Expect(0, 3, 1, 8 + static_cast<int>(cmd1.size()), 0, 1),
                                Expect(1, 3, 1, 8 + static_cast<int>(ReplyTo(cmd1).size()), 0, 1, 0),
                                Expect(0, 3, 2, 8 + static_cast<int>(Command(48).size()), 0, 48)}));
  std::filesystem::remove_all(dir);
}

TEST(CaptureFile, AppearsWholeOnlyWhenClosed) {
  const std::string dir = TempDir();
  const std::string path = dir + "/c.pcap";
  // A fixed clock at 1.5 s after the epoch gives a known timestamp.
  auto capture = PcapWriter::Create(path, [] { return std::chrono::system_clock::time_point(1500ms); });
  // The event has no direction or endpoints, which a serial frame does not need.
  capture->Record({.kind = WireKind::kHartFrame, .bytes = Command(0)});
  // Until Close the data lives only in the ".part" file.
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_NO_THROW(capture->Close());
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Global header: magic, version 2.4, Ethernet; then one record stamped 1.5 s.
  ASSERT_GE(bytes.size(), 40u);
  // The magic reads D4 C3 B2 A1 because the writer stores 0xA1B2C3D4 little-endian; version 2 and
  // 4 follow.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{1, 0, 0, 0}));
  // The record header holds 1 second and 500000 microseconds, which is 0x0007A120 little-endian.
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 32), (Bytes{1, 0, 0, 0, 0x20, 0xA1, 0x07, 0}));
  // Ethernet 14 + IPv4 20 + UDP 8 + HART-IP 8 + the frame.
  const std::size_t packet = 14 + 20 + 8 + 8 + Command(0).size();
  // A 24-byte global header, one 16-byte record header and the packet itself.
  EXPECT_EQ(bytes.size(), 24 + 16 + packet);

  try {
    // fopen fails in a missing directory, so Create throws before any file exists.
    PcapWriter::Create(dir + "/no/such/dir/c.pcap");
    ADD_FAILURE() << "a capture in a folder that does not exist";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kCannotOpen);
    EXPECT_THAT(e.what(), HasSubstr("cannot write capture " + dir + "/no/such/dir/c.pcap"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace transport
