// Every verb that talks to a device opens it the same way: at the address's polling address
// and master, and only after command 0 showed it is this module's device.
#include "ddhost/device_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"
#include "testing/dev_full.h"
#include "testing/foreign_device.h"
#include "testing/pcap_messages.h"

namespace gnx::ddhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using Ddsim = gnx::testing::DdsimProcess;

constexpr const char* kRefusal =
    "the device is not the one this module describes: manufacturer 0x26, this module describes 0x5A (--force to go "
    "on)";

class DeviceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("device_session_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
    if (const char* env = std::getenv("GNX_DEVICE")) saved_env_ = env;
    ::unsetenv("GNX_DEVICE");
  }
  void TearDown() override {
    if (saved_env_) ::setenv("GNX_DEVICE", saved_env_->c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string File(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }
  // A data set of this module's device, from the embedded simulator.
  std::string Dataset() {
    std::string file = Path("plant.json");
    if (!std::filesystem::exists(file)) {
      Output up = RunDdhost({"upload", file, "--device", "sim"});
      EXPECT_EQ(up.code, 0) << up.err;
    }
    return file;
  }

  // One row per verb that talks to a device: its arguments without --device and the exit
  // code it gives when all goes well.
  struct Verb {
    std::vector<std::string> args;
    std::vector<int> ok_codes = {0};
    int refused_code = 1;
  };
  std::vector<Verb> Verbs() {
    const std::string dataset = Dataset();
    const std::string script = File("sim.script", "edit 12\nabort\n");
    return {
        {{"identify"}},
        {{"read", "tag"}},
        {{"write", "descriptor=FIELD SAFE"}},
        {{"menu", "CALIBRATION"}},
        {{"status"}},
        {{"watch", "damped_pressure", "--count", "1", "--interval", "0"}},
        {{"run", "sim_current", "--script", script}},
        {{"upload", Path("up.json")}},
        {{"diff", "device", dataset}, {0, 1}, 2},  // 1: they differ
        {{"download", dataset}},
        {{"report", "--html", Path("report.html")}},
    };
  }

  std::filesystem::path dir_;
  std::optional<std::string> saved_env_;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// A device of another maker answers at the address: no verb sends it anything past command 0,
// and each says why in the same words, naming --force.
TEST_F(DeviceSessionTest, EveryVerbRefusesAnotherMakersDeviceAfterCommandZero) {
  for (const Verb& verb : Verbs()) {
    SCOPED_TRACE(Joined(verb.args));
    gnx::testing::ForeignDevice foreign;
    Output r = RunDdhost(With(verb.args, {"--device", foreign.Address()}));
    EXPECT_EQ(r.code, verb.refused_code) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(kRefusal));
    EXPECT_THAT(foreign.commands(), ElementsAre(0));
    EXPECT_EQ(foreign.message(), "ANOTHER MAKER");
  }
}

// With --force, identify shows what the other device has and marks what it lacks, every
// identity field from the device itself.
TEST_F(DeviceSessionTest, IdentifyWithForceShowsWhatAnotherDeviceHasAndMarksWhatItLacks) {
  gnx::testing::ForeignDevice foreign;
  Output r = RunDdhost({"identify", "--force", "--json", "--device", foreign.Address()});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["matches"], false);
  EXPECT_THAT(doc["mismatch"].get<std::string>(), HasSubstr("manufacturer 0x26"));
  EXPECT_EQ(doc["identity"]["manufacturerId"], 0x26);
  EXPECT_EQ(doc["identity"]["deviceType"], 0x44);
  EXPECT_EQ(doc["identity"]["deviceId"], 0x0A0B0C);
  EXPECT_EQ(doc["identity"]["universalRevision"], 7);
  EXPECT_EQ(doc["identity"]["requestPreambles"], 5);
  ASSERT_EQ(doc["missing"].size(), 1u);
  EXPECT_THAT(doc["missing"][0].get<std::string>(), HasSubstr("command 16"));
  EXPECT_THAT(doc["missing"][0].get<std::string>(), HasSubstr("Command not implemented"));
  std::map<std::string, Json> fields;
  for (const auto& f : doc["fields"]) fields[f["name"]] = f;
  EXPECT_EQ(fields["tag"]["display"], "FT-101");
  EXPECT_EQ(fields["final_assembly_number"]["state"], "never read");
  EXPECT_THAT(foreign.commands(), ElementsAre(0, 13, 12, 16));

  Output text = RunDdhost({"identify", "--force", "--device", foreign.Address()});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("not answered: command 16"));
  EXPECT_THAT(text.out, HasSubstr("not this module's device: manufacturer 0x26"));
  EXPECT_THAT(text.err, HasSubstr("going on (--force)"));
}

// The write that once changed another maker's message goes through only when forced.
TEST_F(DeviceSessionTest, AWriteToAnotherDeviceNeedsForce) {
  gnx::testing::ForeignDevice foreign;
  Output refused = RunDdhost({"write", "message=HELLO", "--device", foreign.Address()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(foreign.message(), "ANOTHER MAKER");
  Output forced = RunDdhost({"write", "message=HELLO", "--force", "--device", foreign.Address()});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(foreign.message().substr(0, 5), "HELLO");
}

// Every request of every verb goes to the polling address and as the master the address
// names; the capture of each shows it frame by frame.
TEST_F(DeviceSessionTest, EveryVerbUsesThePollingAddressAndMasterOfTheDeviceAddress) {
  Ddsim hartip({"--listen", "127.0.0.1:0", "--poll", "3"});
  const std::string at = Ddsim::HartIpAt(hartip.ReadyLine());
  ASSERT_FALSE(at.empty());
  const std::string link = Path("hart0");
  Ddsim serial({"--pty", link, "--poll", "3"});
  ASSERT_THAT(serial.ReadyLine(), HasSubstr("ready"));
  struct Address {
    std::string uri;
    bool primary;
  } addresses[] = {
      {"hartip://" + at + "?poll=3", true},
      {"serial:" + link + "?poll=3&master=secondary", false},
  };
  const std::vector<Verb> verbs = Verbs();
  for (const Address& address : addresses) {
    for (const Verb& verb : verbs) {
      SCOPED_TRACE(address.uri + ": " + Joined(verb.args));
      const std::string pcap = Path("verb.pcap");
      Output r = RunDdhost(With(verb.args, {"--device", address.uri, "--pcap", pcap}));
      EXPECT_THAT(verb.ok_codes, ::testing::Contains(r.code)) << r.out << r.err;
      int requests = 0;
      for (const auto& m : gnx::testing::HartIpMessagesIn(pcap)) {
        if (!m.IsFrameRequest()) continue;
        ++requests;
        EXPECT_EQ(m.PrimaryMaster(), address.primary) << "command " << m.Command();
        if (!m.LongAddress()) {
          EXPECT_EQ(m.PollingAddress(), 3) << "command " << m.Command();
        }
      }
      EXPECT_GT(requests, 0) << "the capture holds the verb's requests";
    }
  }
}

TEST_F(DeviceSessionTest, AnEmptyDeviceAddressIsAUsageError) {
  for (const Verb& verb : Verbs()) {
    SCOPED_TRACE(Joined(verb.args));
    Output r = RunDdhost(With(verb.args, {"--device", ""}));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("--device '' names no device"));
  }
  ::setenv("GNX_DEVICE", "", 1);
  Output r = RunDdhost({"read", "tag"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("GNX_DEVICE is set but empty"));
}

// The simulator inside ddhost is said once, for people, with what becomes of a write.
TEST_F(DeviceSessionTest, TheEmbeddedSimulatorIsNamedOnceAndItsSettingsLastOneRun) {
  constexpr const char* kNote =
      "the simulated transmitter inside ddhost; what is written to it lasts only for this run";
  Output w = RunDdhost({"write", "descriptor=FIRST RUN"});
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_THAT(w.err, HasSubstr(kNote));
  Output diff = RunDdhost({"diff", "device", "device"});
  EXPECT_EQ(diff.code, 0) << diff.err;
  EXPECT_EQ(diff.err.find(kNote), diff.err.rfind(kNote)) << "once a run: " << diff.err;
  Output json = RunDdhost({"read", "tag", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_THAT(json.err, Not(HasSubstr(kNote)));
  Output hartip_like = RunDdhost({"read", "tag", "--device", "sim"});
  EXPECT_THAT(hartip_like.err, HasSubstr(kNote));
}

// Output that does not reach its file fails the verb.
TEST_F(DeviceSessionTest, OutputFilesThatCannotBeWrittenFailTheVerb) {
  if (!gnx::testing::HaveDevFull()) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"watch", "damped_pressure", "--count", "2", "--interval", "0", "--csv", gnx::testing::kDevFull},
       "cannot write '/dev/full'"},
      {{"read", "tag", "--pcap", gnx::testing::kDevFull}, "--pcap: cannot write capture /dev/full"},
      {{"upload", Path("up.json"), "--pcap", gnx::testing::kDevFull}, "--pcap: cannot write capture /dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Output r = RunDdhost(With(c.args, {"--device", "sim"}));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_TRUE(gnx::testing::HaveDevFull()) << "the device node is still there";
  }
}

// A device whose writes are not kept says so in its replies: write and download show the
// bits and exit 3, as status does.
TEST_F(DeviceSessionTest, WritesADeviceCannotKeepExitThree) {
  std::ofstream(Path("plain")) << "a file where ddsim expects a folder\n";
  Ddsim ddsim({"--listen", "127.0.0.1:0", "--state", Path("plain") + "/state.json"});
  const std::string device = "hartip://" + Ddsim::HartIpAt(ddsim.ReadyLine());
  Output w = RunDdhost({"write", "descriptor=NOT KEPT", "--device", device});
  EXPECT_EQ(w.code, 3) << w.out << w.err;
  EXPECT_THAT(w.out, HasSubstr("device malfunction"));
  EXPECT_THAT(w.err, HasSubstr("the device reports a malfunction"));
  Output json = RunDdhost({"write", "descriptor=NOT KEPT", "--json", "--device", device});
  EXPECT_EQ(json.code, 3) << json.err;
  EXPECT_EQ(Json::parse(json.out)["writes"][0]["deviceStatus"].get<int>() & 0x80, 0x80);
  Output d = RunDdhost({"download", Dataset(), "--device", device});
  EXPECT_EQ(d.code, 3) << d.out << d.err;
}

// A date never set (00 00 00) is shown as such and fails no verb; a valid date can be
// written over it.
TEST_F(DeviceSessionTest, ADateNeverSetFailsNoVerb) {
  const std::string state = Path("state.json");
  {
    Ddsim first({"--listen", "127.0.0.1:0", "--state", state});
    Output w = RunDdhost({"write", "descriptor=NO DATE", "--device", "hartip://" + Ddsim::HartIpAt(first.ReadyLine())});
    ASSERT_EQ(w.code, 0) << w.err;
    ASSERT_EQ(first.Stop(), 0);
  }
  Json saved = Json::parse(std::ifstream(state));
  saved["configuration"]["date"] = nullptr;
  std::ofstream(state) << saved.dump(2);
  Ddsim ddsim({"--listen", "127.0.0.1:0", "--state", state});
  const std::string device = "hartip://" + Ddsim::HartIpAt(ddsim.ReadyLine());

  Output read = RunDdhost({"read", "date", "tag", "--json", "--device", device});
  ASSERT_EQ(read.code, 0) << read.err;
  const Json date = Json::parse(read.out)["values"][0];
  EXPECT_TRUE(date["value"].is_null());
  EXPECT_EQ(date["raw"], "00 00 00");
  EXPECT_EQ(date["display"], "not set");
  Output text = RunDdhost({"read", "date", "--device", device});
  EXPECT_THAT(text.out, HasSubstr("not set"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"identify"}, {"menu"}, {"upload", Path("up.json")}, {"report", "--html", Path("r.html")}}) {
    SCOPED_TRACE(Joined(args));
    Output r = RunDdhost(With(args, {"--device", device}));
    EXPECT_EQ(r.code, 0) << r.err;
  }
  Output w = RunDdhost({"write", "date=2026-12-13", "--device", device});
  ASSERT_EQ(w.code, 0) << w.err;
  Output back = RunDdhost({"read", "date", "--json", "--device", device});
  EXPECT_EQ(Json::parse(back.out)["values"][0]["value"], "2026-12-13");
}

}  // namespace
}  // namespace gnx::ddhost
