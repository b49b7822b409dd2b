// ddsim --devices as a program: many transmitters behind one HART-IP server, each reached by
// its long address and the first 64 by polling address, their inventory, and each one's state
// file kept across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "testing/child_process.h"
#include "testing/ddsim_process.h"
#include "transport/device_uri.h"
#include "transport/hartip_scheme.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint8_t kReadUniqueId = 0;
constexpr std::uint8_t kReadPrimaryVariable = 1;
constexpr std::uint8_t kReadTag = 13;
constexpr std::uint8_t kWriteTag = 18;
// 70 is more than the 64 polling addresses, so the last six devices are reached by long address
// only.
constexpr std::size_t kDevices = 70;

// One inventory entry; unique_id comes from the uri's ?id=, 0 when it has none.
struct Entry {
  std::string uri;
  std::string tag;
  std::uint64_t unique_id = 0;
};

// A ddsim --devices process on a free port, its inventory read back.
class Devices {
 public:
  // Starts ddsim with 70 devices, a state folder, an inventory file and a free port. When the
  // ready line has no address, or the inventory is not a JSON object with a "devices" array,
  // entries_ stays empty; the tests assert on at() or entries() before asking.
  Devices(const fs::path& state, const fs::path& inventory)
      : ddsim_({"--devices", std::to_string(kDevices), "--state", state.string(), "--inventory", inventory.string(),
                "--listen", "127.0.0.1:0"}) {
    ready_ = ddsim_.ReadyLine();
    at_ = gnx::testing::DdsimProcess::HartIpAt(ready_);
    if (at_.empty()) return;
    std::ifstream in(inventory);
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("devices") || !j["devices"].is_array()) return;
    for (const auto& d : j["devices"]) {
      Entry e{.uri = d.value("uri", ""), .tag = d.value("tag", "")};
      const transport::DeviceUri uri = transport::ParseDeviceUri(e.uri);
      e.unique_id = uri.unique_id.value_or(0);
      entries_.push_back(e);
    }
    // One HART-IP connection serves every Ask; each request picks its device by the frame's
    // address.
    line_ = transport::OpenTransport(transport::ParseDeviceUri("hartip://" + at_), {});
  }

  // The reply's data after the status bytes; nullopt when no device answers.
  std::optional<Bytes> Ask(const hart::Address& to, std::uint8_t command, Bytes data = {}) {
    const auto r = line_->Transfer(hart::EncodeFrame(hart::MakeRequest(to, command, std::move(data))), 500ms, {});
    if (r.status != hart::TransferStatus::kReply) return std::nullopt;
    const hart::Frame reply = hart::DecodeFrame(r.frame);
    // An empty ReplyMismatch means the reply matches the request's address and command.
    EXPECT_EQ(hart::ReplyMismatch(hart::MakeRequest(to, command), reply), "");
    EXPECT_EQ(reply.data.at(0), 0) << "response code";
    // Skips the two status bytes: the response code checked above and the byte after it.
    return Bytes(reply.data.begin() + 2, reply.data.end());
  }
  std::string Tag(std::size_t index) {
    const auto data = Ask(hart::Address::FromUniqueId(entries_.at(index).unique_id), kReadTag);
    // The tag is the first 6 data bytes, 8 packed characters; "PT-0001" comes back as "PT-0001 ".
    // A silent device gives "(silent)".
    return data ? hart::UnpackAscii(std::span(*data).first(6)) : "(silent)";
  }

  int Stop() {
    // Closes the HART-IP connection before ddsim stops; Stop returns ddsim's exit code.
    line_.reset();
    return ddsim_.Stop();
  }

  const std::string& ready() const { return ready_; }
  const std::string& at() const { return at_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  gnx::testing::DdsimProcess ddsim_;
  std::string ready_, at_;
  std::vector<Entry> entries_;
  std::unique_ptr<hart::Transport> line_;
};

class DdsimDevices : public ::testing::Test {
 protected:
  // Each test gets a folder named after itself, so state and inventory files never mix between
  // tests.
  fs::path dir_ = fs::path(::testing::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override { fs::create_directories(dir_); }
};

// The inventory names every device once, in order; each answers by its long address with its
// own identity, tag and reading; polling addresses 0-63 reach the first 64 and no more.
TEST_F(DdsimDevices, EveryDeviceAnswersAtItsOwnAddress) {
  Devices devices(dir_ / "state", dir_ / "inventory.json");
  ASSERT_FALSE(devices.at().empty()) << devices.ready();
  EXPECT_THAT(devices.ready(), HasSubstr("(70 devices)"));
  ASSERT_EQ(devices.entries().size(), kDevices);

  std::set<std::uint64_t> ids;
  std::set<std::string> tags;
  std::set<std::vector<std::uint8_t>> readings;
  for (std::size_t i = 0; i < kDevices; ++i) {
    const Entry& e = devices.entries()[i];
    SCOPED_TRACE(e.uri);
    EXPECT_THAT(e.uri, ::testing::StartsWith("hartip://" + devices.at() + "?id=0x"));
    char tag[16];
    // Tags count from 1: entry 0 is PT-0001.
    std::snprintf(tag, sizeof tag, "PT-%04zu", i + 1);
    EXPECT_EQ(e.tag, tag);
    ids.insert(e.unique_id);
    tags.insert(e.tag);

    const hart::Address to = hart::Address::FromUniqueId(e.unique_id);
    const auto identity = devices.Ask(to, kReadUniqueId);
    ASSERT_TRUE(identity) << "silent";
    EXPECT_EQ(hart::DecodeIdentity(*identity).LongAddress().UniqueId(), e.unique_id);
    EXPECT_EQ(devices.Tag(i), std::string(tag) + " ");
    const auto pv = devices.Ask(to, kReadPrimaryVariable);
    ASSERT_TRUE(pv);
    // A set of readings: 70 distinct ones show each device reads its own process.
    readings.insert(*pv);
  }
  EXPECT_EQ(ids.size(), kDevices);
  EXPECT_EQ(tags.size(), kDevices);
  EXPECT_EQ(readings.size(), kDevices) << "each device reads its own process";

  // Polling address P must reach the device listed P-th in the inventory.
  for (std::uint8_t poll = 0; poll <= hart::kMaxPollingAddress; ++poll) {
    SCOPED_TRACE(int{poll});
    const auto identity = devices.Ask(hart::Address::Short(poll), kReadUniqueId);
    ASSERT_TRUE(identity);
    EXPECT_EQ(hart::DecodeIdentity(*identity).LongAddress().UniqueId(), devices.entries()[poll].unique_id);
  }
  // One past the last id is no device's id, so nothing answers.
  EXPECT_FALSE(devices.Ask(hart::Address::FromUniqueId(devices.entries().back().unique_id + 1), kReadUniqueId))
      << "a long address of no device";
  EXPECT_EQ(devices.Stop(), 0);
}

// A tag written to one device is kept in its own state file and is there after a restart,
// in the device and in the new inventory; its neighbour keeps its own, and nothing is written
// for a device nobody changed.
TEST_F(DdsimDevices, EachDevicesStateIsKeptAcrossARestart) {
  const fs::path state = dir_ / "state";
  {
    Devices devices(state, dir_ / "first.json");
    ASSERT_EQ(devices.entries().size(), kDevices) << devices.ready();
    Bytes data;
    // The command 18 data: the tag packed into 8 characters, the second text into 16, then three
    // more bytes.
    hart::AppendPackedAscii(data, "FIC-5", 8);
    hart::AppendPackedAscii(data, "FIFTH", 16);
    data.insert(data.end(), {13, 12, 126});
    ASSERT_TRUE(devices.Ask(hart::Address::FromUniqueId(devices.entries()[5].unique_id), kWriteTag, data));
    // Entry 5 is the sixth device, started as PT-0006, which names its state file below.
    EXPECT_EQ(devices.Tag(5), "FIC-5   ");
    EXPECT_EQ(devices.Stop(), 0);
  }
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(state)) files.push_back(f.path().filename().string());
  // Only the device written to has a state file; the others are left unwritten.
  EXPECT_THAT(files, ::testing::ElementsAre("PT-0006.json"));

  Devices again(state, dir_ / "second.json");
  ASSERT_EQ(again.entries().size(), kDevices) << again.ready();
  EXPECT_EQ(again.Tag(5), "FIC-5   ");
  // The second inventory lists the tag the device has at start, which is now the written one.
  EXPECT_EQ(again.entries()[5].tag, "FIC-5");
  EXPECT_EQ(again.Tag(6), "PT-0007 ");
  EXPECT_EQ(again.entries()[6].tag, "PT-0007");
  EXPECT_EQ(again.Stop(), 0);
}

TEST_F(DdsimDevices, RefusesWhatCannotBeServed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Refused in turn: more than the fleet maximum, zero devices, a tag prefix whose numbered tag
  // does not fit, and --inventory without --devices.
  const Case cases[] = {
      {{"--devices", "10001", "--listen", "127.0.0.1:0"}, "--devices"},
      {{"--devices", "0", "--listen", "127.0.0.1:0"}, "--devices"},
      {{"--devices", "10", "--tag", "LONGTAG", "--listen", "127.0.0.1:0"}, "LONGTAG-0010 does not fit"},
      {{"--inventory", (dir_ / "x.json").string(), "--listen", "127.0.0.1:0"}, "--inventory needs --devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    gnx::testing::ChildProcess child(
        [&] {
          std::vector<std::string> args = c.args;
          // The ddsim program's path is the first argument.
          args.insert(args.begin(), GNX_DDSIM_FILE);
          return args;
        }(),
        gnx::testing::ChildProcess::Errors::kWithOutput);
    child.ReadToEnd(5s);
    // Any positive exit code counts as refused; the process must also have ended within 5 s.
    EXPECT_GT(child.Wait(5s), 0) << "refused, and ended";
    EXPECT_THAT(child.output(), HasSubstr(c.error));
  }
}

}  // namespace
