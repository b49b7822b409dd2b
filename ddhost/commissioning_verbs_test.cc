// The commissioning verbs as a technician runs them: a real ddhost process against a real
// ddsim over HART-IP and a pty, ended every way a run can end. After each, the device itself
// (asked afresh, by another ddhost run) reports its live loop current.
#include "ddhost/commissioning_verbs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using Ddsim = gnx::testing::DdsimProcess;
using namespace std::chrono_literals;

constexpr std::uint8_t kLoopCurrentFixed = 0x08;

// A ddhost process with `input` on its standard input, its output (errors too) read as it
// comes.
class DdhostProcess {
 public:
  DdhostProcess(std::vector<std::string> args, const std::string& input)
      : child_(WithProgram(std::move(args)), gnx::testing::ChildProcess::Errors::kWithOutput,
               gnx::testing::ChildProcess::Input::kPipe) {
    child_.Write(input);
  }
  void CloseInput() { child_.CloseInput(); }
  bool WaitFor(const std::string& text) { return child_.WaitFor(text, 20s); }
  void Signal(int signal) const { child_.Signal(signal); }
  // Its exit code once it ended (its output read to the end), -1 when it did not within 30 s.
  int Wait() {
    child_.ReadToEnd(30s);
    return child_.Wait(5s);
  }
  const std::string& output() const { return child_.output(); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), GNX_DDHOST_FILE);
    return args;
  }
  gnx::testing::ChildProcess child_;
};

// What the device says of its loop current now: device status bit 0x08 of a fresh reply.
bool LoopCurrentFixed(const std::string& device) {
  Output r = RunDdhost({"status", "--json", "--device", device});
  EXPECT_NE(r.code, 1) << r.err;
  if (r.code == 1) return true;
  return (Json::parse(r.out)["deviceStatus"].get<int>() & kLoopCurrentFixed) != 0;
}

struct Devices {
  Devices() : hartip({"--listen", "127.0.0.1:0", "--tag", "PT-101"}) {
    uris.push_back("hartip://" + Ddsim::HartIpAt(hartip.ReadyLine()));
    link = (std::filesystem::path(::testing::TempDir()) / ("loop" + std::to_string(::getpid()))).string();
    serial = std::make_unique<Ddsim>(std::vector<std::string>{"--pty", link, "--tag", "PT-101"});
    serial->ReadyLine();
    uris.push_back("serial:" + link);
  }
  Ddsim hartip;
  std::string link;
  std::unique_ptr<Ddsim> serial;
  std::vector<std::string> uris;
};

TEST(LoopTestVerb, EveryEndLeavesTheLoopCurrentLive) {
  Devices devices;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int signal = 0;  // sent once the first step stands
    int code;
    const char* says;
  } cases[] = {
      {"all steps", {"--yes", "--hold", "0"}, "", 0, 0, "loop current live again"},
      {"Enter between steps", {"--yes"}, "\n\n\n", 0, 0, "step 3 of 3"},
      {"end of input after the first step", {"--yes"}, "", 0, 1, "(end of input)"},
      {"not confirmed", {}, "n\n", 0, 1, "not confirmed; nothing was sent"},
      {"confirmation at end of input", {}, "", 0, 1, "not confirmed; nothing was sent"},
      {"Ctrl-C", {"--yes", "--hold", "30"}, "", SIGINT, 1, "interrupted after 1 of 3 steps"},
      {"SIGTERM", {"--yes", "--hold", "30"}, "", SIGTERM, 1, "interrupted after 1 of 3 steps"},
      {"a hang-up", {"--yes", "--hold", "30"}, "", SIGHUP, 1, "interrupted after 1 of 3 steps"},
  };
  for (const std::string& device : devices.uris) {
    for (const Case& c : cases) {
      SCOPED_TRACE(device + ": " + c.name);
      std::vector<std::string> args = {"loop-test", "--device", device};
      args.insert(args.end(), c.args.begin(), c.args.end());
      DdhostProcess ddhost(args, c.input);
      if (c.signal != 0) {
        ASSERT_TRUE(ddhost.WaitFor("step 1 of 3")) << ddhost.output();
        ddhost.Signal(c.signal);
      } else {
        ddhost.CloseInput();
      }
      EXPECT_EQ(ddhost.Wait(), c.code) << ddhost.output();
      EXPECT_THAT(ddhost.output(), HasSubstr(c.says));
      EXPECT_FALSE(LoopCurrentFixed(device)) << ddhost.output();
    }
  }
}

// A reply lost for good in the middle: the test fails, and still leaves fixed-current mode.
TEST(LoopTestVerb, AFailureMidwayStillLeavesTheLoopCurrentLive) {
  // Requests: 1 command 0, 2 command 40 (4 mA), 3 command 13 (the tag for the change
  // history), 4 command 2, then the second step's command 40 and both its retries are lost.
  Ddsim ddsim({"--listen", "127.0.0.1:0", "--drop", "5,6,7"});
  const std::string device = "hartip://" + Ddsim::HartIpAt(ddsim.ReadyLine());
  DdhostProcess ddhost({"loop-test", "--yes", "--hold", "0", "--device", device}, "");
  ddhost.CloseInput();
  EXPECT_EQ(ddhost.Wait(), 1) << ddhost.output();
  EXPECT_THAT(ddhost.output(), HasSubstr("the loop test failed after 1 of 3 steps"));
  EXPECT_THAT(ddhost.output(), HasSubstr("loop current live again"));
  EXPECT_FALSE(LoopCurrentFixed(device));
}

TEST(LoopTestVerb, JsonAndCheckedCurrents) {
  Output r = RunDdhost(
      {"loop-test", "--yes", "--hold", "0", "--json", "--current", "4", "--current", "20", "--device", "sim"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], "ddhost-loop-test/1");
  EXPECT_EQ(doc["end"], "completed");
  ASSERT_EQ(doc["steps"].size(), 2u);
  EXPECT_NEAR(doc["steps"][1]["loopCurrent"].get<double>(), 20.0, 0.01);
  EXPECT_EQ(doc["steps"][1]["loopCurrentFixed"], true);
  EXPECT_EQ(doc["exit"]["confirmed"], true);
  EXPECT_EQ(doc["exit"]["deviceStatus"].get<int>() & kLoopCurrentFixed, 0);

  for (const char* bad : {"30", "-1", "2"}) {
    SCOPED_TRACE(bad);
    Output b = RunDdhost({"loop-test", "--yes", "--current", bad, "--device", "sim"});
    EXPECT_EQ(b.code, 2) << b.err;
  }
}

TEST(ResetVerb, TheDeviceAnswersAgainAfterItsRestart) {
  Ddsim ddsim({"--listen", "127.0.0.1:0"});
  const std::string device = "hartip://" + Ddsim::HartIpAt(ddsim.ReadyLine());
  Output r = RunDdhost({"reset", "--yes", "--json", "--device", device});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], "ddhost-reset/1");
  EXPECT_GE(doc["polls"].get<int>(), 1);

  DdhostProcess refused({"reset", "--device", device}, "");
  refused.CloseInput();
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_THAT(refused.output(), HasSubstr("the reset was not confirmed; nothing was sent"));
}

TEST(ScanForTag, FindsTheDeviceOnEveryTransportOrSaysNoneHasIt) {
  Devices devices;
  for (const std::string& device : devices.uris) {
    SCOPED_TRACE(device);
    Output found = RunDdhost({"scan", "--tag", "pt-101", "--device", device});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_THAT(found.out, HasSubstr("tag 'PT-101': manufacturer 0x5A, device type 9"));
    Output json = RunDdhost({"scan", "--tag", "PT-101", "--json", "--device", device});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(Json::parse(json.out)["devices"][0]["manufacturerId"], 0x5A);
    Output none = RunDdhost({"scan", "--tag", "FT-999", "--timeout", "300", "--device", device});
    EXPECT_EQ(none.code, 1);
    EXPECT_THAT(none.err, HasSubstr("no device has the tag 'FT-999'"));
  }
}

}  // namespace
}  // namespace gnx::ddhost
