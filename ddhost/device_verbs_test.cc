#include "ddhost/device_verbs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// What a verb said on standard error past the note that the device is the embedded simulator.
std::string WithoutSimNote(const std::string& err) {
  const std::string note = "ddhost: device sim: ";
  if (err.rfind(note, 0) != 0) return err;
  return err.substr(err.find('\n') + 1);
}

class DeviceVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ddhost_device_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // ddhost with `device` added to the arguments.
  Output Ddhost(std::vector<std::string> args, const std::string& device = "sim") {
    args.push_back("--device");
    args.push_back(device);
    return RunDdhost(std::move(args));
  }
  std::filesystem::path dir_;
};

TEST_F(DeviceVerbsTest, IdentifyPrintsLabelsAndRecognisesTheDevice) {
  Output r = Ddhost({"identify", "--lang", "en"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Manufacturer: 90 (Torvik+Almsted)"));
  EXPECT_THAT(r.out, HasSubstr("VANTORIS"));
  EXPECT_THAT(r.out, HasSubstr("this module's device"));

  Output j = Ddhost({"identify", "--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  Json doc = Json::parse(j.out);
  EXPECT_EQ(doc["schema"], "ddhost-identify/1");
  EXPECT_EQ(doc["identity"]["manufacturerId"], 0x5A);
  EXPECT_EQ(doc["matches"], true);
  std::vector<std::string> names;
  for (const auto& f : doc["fields"]) names.push_back(f["name"]);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"manufacturer_id", "device_type", "transmitter_revision", "device_id",
                                              "tag", "descriptor", "date", "message", "final_assembly_number"}));
}

TEST_F(DeviceVerbsTest, ReadShowsValueUnitAndText) {
  Output r = Ddhost({"read", "pressure_damping", "alarm_selection_code_1", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], "ddhost-read/1");
  ASSERT_EQ(doc["values"].size(), 2u);
  EXPECT_EQ(doc["values"][0]["display"], "0.0");
  EXPECT_EQ(doc["values"][0]["unit"], "s");
  EXPECT_EQ(doc["values"][0]["state"], "read");
  EXPECT_TRUE(doc["values"][1]["text"].is_string()) << "an enumeration's entry text";
}

TEST_F(DeviceVerbsTest, WriteShowsTheResponseAndTheRefresh) {
  Output r = Ddhost({"write", "lower_range_value=12.5", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], "ddhost-write/1");
  const Json& w = doc["writes"][0];
  EXPECT_EQ(w["variable"], "lower_range_value");
  EXPECT_EQ(w["after"]["display"], "12.5000");
  EXPECT_EQ(w["responseCode"], 0);
  EXPECT_EQ(w["responseText"], "No specific error");
  EXPECT_THAT(w["refreshed"].get<std::vector<std::string>>(), ::testing::Contains("upper_range_value"));

  Output de = Ddhost({"write", "pressure_damping=1.5", "--lang", "de"});
  ASSERT_EQ(de.code, 0) << de.err;
  EXPECT_THAT(de.out, HasSubstr("0.0 s -> 1.5 s"));
}

TEST_F(DeviceVerbsTest, BadInputIsOneLineAndExitCodeOne) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"read", "no_such_variable"}, "no variable `no_such_variable`"},
      {{"write", "pressure_damping=fast"}, "wants a number"},
      {{"write", "simulation_current=99"}, "outside its range"},
      {{"write", "pressure_unit_edit=99"}, "not in its list"},
      {{"write", "measured_parameter=3"}, "read-only"},
      {{"menu", "no_such_menu"}, "no menu `no_such_menu`"},
      {{"run", "no_such_method"}, "no_such_method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Output r = Ddhost(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(Lines(WithoutSimNote(r.err)), 1) << r.err;
  }
}

TEST_F(DeviceVerbsTest, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"write", "pressure_damping"}},
      {{"read"}},
      {{"watch", "damped_pressure", "--count", "-1"}},
      {{"menu", "--depth", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(Ddhost(c.args).code, 2);
  }
}

TEST_F(DeviceVerbsTest, ADeviceThatCannotBeOpenedFails) {
  Output r = Ddhost({"identify"}, "hartip://127.0.0.1:1");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("hartip://127.0.0.1:1"));
  Output bad = Ddhost({"status"}, "carrier-pigeon:");
  EXPECT_EQ(bad.code, 2) << "an address that does not parse is a usage error";
  EXPECT_THAT(bad.err, HasSubstr("carrier-pigeon"));
}

TEST_F(DeviceVerbsTest, MenuPrintsTheRootTreeWithValues) {
  Output r = Ddhost({"menu"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Online\n  MATRIX PARAMETERS\n    GROUP SELECT\n      CALIBRATION\n"));
  EXPECT_THAT(r.out, HasSubstr("SET OUTPUT DAMP.: 0.0 s  [pressure_damping]\n"));
  EXPECT_THAT(r.out, HasSubstr("[method: ddhost run automatic_4mA]"));
  EXPECT_THAT(r.out, HasSubstr("[measured_parameter, read-only]"));

  Output j = Ddhost({"menu", "--offline", "--json", "--depth", "1"});
  ASSERT_EQ(j.code, 0) << j.err;
  Json doc = Json::parse(j.out);
  EXPECT_EQ(doc["schema"], "ddhost-menu/1");
  EXPECT_EQ(doc["menu"]["name"], "offline_root_menu");
  EXPECT_EQ(doc["menu"]["items"][0]["name"], "__GNX__connection_menu");
  EXPECT_TRUE(doc["menu"]["items"][0]["items"].is_null()) << "below the depth asked";
}

TEST_F(DeviceVerbsTest, OfflineMenuMarksWhatOnlyTheDeviceSupplies) {
  Output r = Ddhost({"menu", "TRANSMITTER_INFO_OFFLINE", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  ASSERT_EQ(doc["menu"]["items"].size(), 9u);
  for (const auto& item : doc["menu"]["items"]) {
    SCOPED_TRACE(item["name"].get<std::string>());
    EXPECT_EQ(item["readOnly"], true);
    EXPECT_FALSE(item["value"]["value"].is_null());
  }
}

TEST_F(DeviceVerbsTest, StatusOfAHealthyDevice) {
  Output r = Ddhost({"status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], "ddhost-status/1");
  EXPECT_EQ(doc["malfunction"], false);
  EXPECT_EQ(doc["command48"].size(), 3u);
}

TEST_F(DeviceVerbsTest, WatchStopsAfterCountAndWritesCsv) {
  const std::string csv = (dir_ / "watch.csv").string();
  Output r = Ddhost({"watch", "damped_pressure", "temperature_value", "--count", "3", "--interval", "0", "--csv", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 3) << r.out;
  EXPECT_THAT(r.out, HasSubstr("damped_pressure="));
  std::ifstream in(csv);
  std::string header, row;
  std::getline(in, header);
  EXPECT_EQ(header, "time,damped_pressure,temperature_value");
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    EXPECT_TRUE(std::regex_match(row, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+Z,[-0-9.e]+,[-0-9.e]+)"))) << row;
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(DeviceVerbsTest, RunsAMethodOnTheDeviceWithAScript) {
  const std::string script = File("sim.script", "edit 12\nabort\n");
  Output r = Ddhost({"run", "sim_current", "--script", script, "--transcript", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("sim_current ended after an abort"));
  EXPECT_THAT(r.out, HasSubstr("\"op\":\"send\""));
  EXPECT_THAT(r.out, HasSubstr("\"method\":\"abort_simulation\""));

  const std::string replies = File("replies.script", "edit 12\nreply 0\n");
  Output refused = Ddhost({"run", "sim_current", "--script", replies});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("replies.script:2: a reply step"));
}

TEST_F(DeviceVerbsTest, RunOnTheDeviceKeepsAnEarlierTranscriptUntilTheRunHasEnded) {
  const std::string transcript = File("run.jsonl", "earlier\n");
  const std::string script = File("sim.script", "edit 12\nabort\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"an unknown method", {"run", "no_such_method", "--script", script}},
      {"an unknown --set variable", {"run", "sim_current", "--set", "nothing=1", "--script", script}},
      {"a script with a reply step", {"run", "sim_current", "--script", File("reply.script", "reply 0\n")}},
      {"a script that is a folder", {"run", "sim_current", "--script", dir_.string()}},
      {"a device that cannot be opened", {"run", "sim_current", "--script", script}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--transcript", transcript});
    Output r = Ddhost(args, std::string(c.what) == "a device that cannot be opened" ? "hartip://127.0.0.1:1" : "sim");
    EXPECT_EQ(r.code, 1) << r.err;
    std::ifstream in(transcript);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier\n");
  }
  Output r = Ddhost({"run", "sim_current", "--script", script, "--transcript", transcript});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("\"op\""))) << "the transcript goes to its file only";
  EXPECT_THAT(r.out, HasSubstr("SIM. CURRENT [")) << "the dialog, for people";
  std::ifstream in(transcript);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_EQ(Json::parse(first)["op"], "begin");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 3u) << "run.jsonl, sim.script, reply.script and nothing else";
}

// The device answers only at its own polling address: a verb reaches it only when the
// address's poll reaches the master.
TEST_F(DeviceVerbsTest, ThePollingAddressOfTheDeviceAddressIsUsed) {
  Output r = Ddhost({"identify", "--json"}, "sim?poll=5");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["matches"], true);
  Output s = Ddhost({"status"}, "sim?poll=15");
  EXPECT_EQ(s.code, 0) << s.err;
}

TEST_F(DeviceVerbsTest, PcapIsAUsageErrorWithoutADeviceAndAFailureWhereItCannotBeWritten) {
  Output no_device = RunDdhost({"run", "sim_current", "--pcap", (dir_ / "c.pcap").string()});
  EXPECT_EQ(no_device.code, 2) << no_device.err;
  EXPECT_THAT(no_device.err, HasSubstr("--device"));
  Output unwritable = Ddhost({"identify", "--pcap", (dir_ / "no_such_folder" / "c.pcap").string()});
  EXPECT_EQ(unwritable.code, 1) << unwritable.err;
  EXPECT_THAT(unwritable.err, HasSubstr("--pcap"));
}

// The command numbers an analyser reads from a capture, each once, in the order first seen;
// nullopt when there is no tshark here.
std::optional<std::vector<int>> CommandsInCapture(const std::string& path, const std::string& decode_as = "") {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string cmd = "tshark -r '" + path + "' " + decode_as + " -T fields -e hart_ip.pt.command 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::vector<int> commands;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      if (field.empty() || field == "\n") continue;
      const int c = std::stoi(field);
      if (std::find(commands.begin(), commands.end(), c) == commands.end()) commands.push_back(c);
    }
  }
  return commands;
}

TEST_F(DeviceVerbsTest, APcapOfIdentifyOnTheEmbeddedDeviceIsReadByAnAnalyser) {
  const std::string pcap = (dir_ / "identify.pcap").string();
  Output r = Ddhost({"identify", "--pcap", pcap});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(pcap));
  auto commands = CommandsInCapture(pcap);
  if (!commands) GTEST_SKIP() << "no tshark here";
  EXPECT_EQ(*commands, (std::vector<int>{0, 13, 12, 16}));
}

TEST(Sparkline, ScalesToTheRangeShown) {
  EXPECT_EQ(Sparkline({}), "");
  EXPECT_EQ(Sparkline({0, 7}), "▁█");
  EXPECT_EQ(Sparkline({5, 5}), "▄▄");
  EXPECT_EQ(Sparkline({0, 3.5, 7}), "▁▅█");
}

// ---- over HART-IP, against a ddsim process ----

using Ddsim = gnx::testing::DdsimProcess;

TEST_F(DeviceVerbsTest, TheSameCommandsOverHartIpAgainstDdsim) {
  const std::string scenario = File("fault.json", R"({"faults": [{"diagnostic": 111, "from": 0}]})");
  Ddsim ddsim({"--hartip", "127.0.0.1:0", "--scenario", scenario});
  const std::string ready = ddsim.ReadyLine();
  const std::string at = Ddsim::HartIpAt(ready);
  ASSERT_FALSE(at.empty()) << "ddsim names no HART-IP address: '" << ready << "'";
  const std::string device = "hartip://" + at;

  Output id = Ddhost({"identify"}, device);
  ASSERT_EQ(id.code, 0) << id.err;
  EXPECT_THAT(id.out, HasSubstr("VANTORIS"));

  Output w = Ddhost({"write", "pressure_damping=3"}, device);
  ASSERT_EQ(w.code, 3) << "the reply carries the sensor fault's malfunction: " << w.err;
  EXPECT_THAT(w.out, HasSubstr("device malfunction"));
  // The device keeps it: a second connection reads it back.
  Output r = Ddhost({"read", "pressure_damping"}, device);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("3.0 s"));

  Output menu = Ddhost({"menu", "CALIBRATION"}, device);
  ASSERT_EQ(menu.code, 0) << menu.err;
  EXPECT_THAT(menu.out, HasSubstr("3.0 s"));

  Output watch = Ddhost({"watch", "damped_pressure", "--count", "2", "--interval", "0"}, device);
  ASSERT_EQ(watch.code, 0) << watch.err;
  EXPECT_EQ(Lines(watch.out), 2);

  Output status = Ddhost({"status"}, device);
  EXPECT_EQ(status.code, 3) << "a sensor fault is a malfunction: " << status.out << status.err;
  EXPECT_THAT(status.out, HasSubstr("device_status 0x80"));

  const std::string script = File("sim.script", "edit 12\nabort\n");
  Output run = Ddhost({"run", "sim_current", "--script", script}, device);
  EXPECT_EQ(run.code, 0) << run.err;
}

// Behind ddsim --devices each device is its own by its ?id= address: its tag, and a write to
// it alone. A long address of no device gets no reply, and scan refuses an address naming one
// device.
TEST_F(DeviceVerbsTest, EachDeviceOfAMultiplexerByItsId) {
  const std::string inventory = (dir_ / "inventory.json").string();
  Ddsim ddsim({"--hartip", "127.0.0.1:0", "--devices", "8", "--inventory", inventory});
  const std::string ready = ddsim.ReadyLine();
  ASSERT_FALSE(Ddsim::HartIpAt(ready).empty()) << ready;
  std::ifstream in(inventory);
  const Json devices = Json::parse(in)["devices"];
  ASSERT_EQ(devices.size(), 8u);
  const std::string second = devices[2]["uri"], third = devices[3]["uri"];

  for (std::size_t i : {2, 3, 7}) {
    SCOPED_TRACE(i);
    Output r = Ddhost({"read", "tag"}, devices[i]["uri"]);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(devices[i]["tag"].get<std::string>()));
  }
  Output w = Ddhost({"write", "pressure_damping=7"}, second);
  ASSERT_EQ(w.code, 0) << w.err;
  Output mine = Ddhost({"read", "pressure_damping"}, second);
  EXPECT_THAT(mine.out, HasSubstr("7.0 s"));
  Output theirs = Ddhost({"read", "pressure_damping"}, third);
  ASSERT_EQ(theirs.code, 0) << theirs.err;
  EXPECT_THAT(theirs.out, Not(HasSubstr("7.0 s")));

  const std::string nobody = "hartip://" + Ddsim::HartIpAt(ready) + "?id=0x3F00000001";
  Output lost = Ddhost({"read", "tag"}, nobody);
  EXPECT_NE(lost.code, 0);
  EXPECT_THAT(lost.err, HasSubstr("no reply"));
  Output scan = Ddhost({"scan"}, second);
  EXPECT_EQ(scan.code, 2) << scan.err;
  EXPECT_THAT(scan.err, HasSubstr("id="));
}

TEST_F(DeviceVerbsTest, APcapOfIdentifyOverHartIpIsReadByAnAnalyser) {
  Ddsim ddsim({"--hartip", "127.0.0.1:0"});
  const std::string ready = ddsim.ReadyLine();
  const std::string at = Ddsim::HartIpAt(ready);
  ASSERT_FALSE(at.empty()) << "ddsim names no HART-IP address: '" << ready << "'";
  const std::string port = at.substr(at.find(':') + 1);
  const std::string pcap = (dir_ / "hartip.pcap").string();
  Output r = Ddhost({"identify", "--pcap", pcap}, "hartip://" + at);
  ASSERT_EQ(r.code, 0) << r.err;
  // An analyser knows HART-IP by its port; ddsim listens on one the system chose.
  auto commands = CommandsInCapture(pcap, "-d tcp.port==" + port + ",hart_ip");
  if (!commands) GTEST_SKIP() << "no tshark here";
  EXPECT_EQ(*commands, (std::vector<int>{0, 13, 12, 16}));
}

}  // namespace
}  // namespace gnx::ddhost
