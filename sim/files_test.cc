// The state file and the scenario file: saved atomically, loaded at start, and refused with
// an error naming the file when they are corrupt or foreign, the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/error.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "testing/sim_device.h"

namespace sim {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::F;
namespace fs = std::filesystem;

class Files : public testing::SimDevice {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sim_files_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(PathOf(name), std::ios::binary) << text;
    return PathOf(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The message of the sim::Error that `f` throws, or "" when it throws none.
  template <typename F>
  static std::string ErrorOf(F&& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(Files, StateSurvivesARestartAndKeepsNoProcessValues) {
  Config config;
  config.state_path = PathOf("device.json");
  config.scenario.pressure_pa = Signal::Constant(30000);
  Start(config);
  EXPECT_FALSE(fs::exists(config.state_path));  // nothing written before the first write
  Send(34, F(4));
  WriteParam(1, F(100), 8);
  WriteParam(161, {0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20});
  WriteParam(82, {1});
  Send(40, F(9));  // fixed current is not configuration
  ASSERT_TRUE(fs::exists(config.state_path));
  Configuration saved = device_->configuration();

  Start(config);
  EXPECT_EQ(device_->configuration(), saved);
  EXPECT_EQ(device_->configuration().damping_s, 4.0f);
  EXPECT_EQ(device_->configuration().user_text, "PT-101");
  EXPECT_EQ(Send(0).status & 0x20, 0x20);                                        // a new power-up
  EXPECT_NEAR(testing::FloatAt(Send(2).data, 0), 4 + 16 * 200.0 / 900.0, 1e-3);  // not fixed any more
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, OptionsOverrideTheStoredAddressAndTag) {
  Config config;
  config.state_path = PathOf("device.json");
  Start(config);
  Send(6, {4});
  config.polling_address = 2;
  config.tag = "pt-7";
  Start(config);
  EXPECT_EQ(device_->configuration().polling_address, 2);
  EXPECT_EQ(device_->configuration().tag, "PT-7");
}

TEST_F(Files, CorruptOrForeignStateFilesAreRefusedAndLeftAlone) {
  Configuration c;
  nlohmann::json good = {
      {"schema", kStateSchema}, {"manufacturer_id", 0x5A}, {"device_type", 9}, {"configuration", ToJson(c)}};
  nlohmann::json foreign = good;
  foreign["device_type"] = 8;
  nlohmann::json wrong_schema = good;
  wrong_schema["schema"] = "something-else/1";
  nlohmann::json bad_field = good;
  bad_field["configuration"]["pressure_unit"] = 99;
  nlohmann::json unknown_field = good;
  unknown_field["configuration"]["colour"] = "blue";
  nlohmann::json negative = good;
  negative["configuration"]["polling_address"] = -1;
  struct Row {
    const char* what;
    std::string text;
    const char* message;
  };
  const Row rows[] = {
      {"empty", "", "corrupt"},
      {"cut short", good.dump().substr(0, 40), "corrupt"},
      {"not an object", "[1, 2]", "corrupt"},
      {"another schema", wrong_schema.dump(), "not a state file of this simulator"},
      {"another device", foreign.dump(), "belongs to another device"},
      {"a value out of its list", bad_field.dump(), "pressure_unit"},
      {"an unknown field", unknown_field.dump(), "colour"},
      {"a negative number", negative.dump(), "polling_address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = Write("state.json", row.text);
    Config config;
    config.state_path = path;
    std::string error = ErrorOf([&] { Device device(config, clock_); });
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    std::string option_error = ErrorOf([&] { ParseOptions(std::vector<std::string>{"--state", path}); });
    EXPECT_EQ(option_error, error);
    EXPECT_EQ(Read(path), row.text);
  }
  // The good one loads.
  std::string path = Write("state.json", good.dump());
  EXPECT_EQ(LoadState(path), c);

  // What is no regular file is refused before it is read: a pipe would never give an end.
  fs::create_directories(PathOf("folder"));
  ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
  for (const char* name : {"folder", "pipe"}) {
    SCOPED_TRACE(name);
    std::string error = ErrorOf([&] { ParseOptions(std::vector<std::string>{"--state", PathOf(name)}); });
    EXPECT_EQ(error, "state file " + PathOf(name) + ": not a regular file");
  }
}

// A date never set is null in the state file: a device starts with it cleared, and a date
// cleared by command 18 is saved that way. A stored date must be a calendar date.
TEST_F(Files, ADateNeverSetIsNullInTheStateFile) {
  nlohmann::json state = {
      {"schema", kStateSchema}, {"manufacturer_id", 0x5A}, {"device_type", 9}, {"configuration", {{"date", nullptr}}}};
  Config config;
  config.state_path = Write("device.json", state.dump());
  Start(config);
  Reply r = Send(13);
  ASSERT_EQ(r.data.size(), 21u);
  EXPECT_EQ(Bytes(r.data.end() - 3, r.data.end()), (Bytes{0x00, 0x00, 0x00}));

  Send(18, Cat({Bytes(r.data.begin(), r.data.begin() + 18), {0x0C, 0x0B, 0x78}}));
  EXPECT_EQ(nlohmann::json::parse(Read(config.state_path))["configuration"]["date"], nlohmann::json({12, 11, 2020}));
  Send(18, Cat({Bytes(r.data.begin(), r.data.begin() + 18), {0x00, 0x00, 0x00}}));
  EXPECT_TRUE(nlohmann::json::parse(Read(config.state_path))["configuration"]["date"].is_null());
  Start(config);
  EXPECT_EQ(Send(13).data, r.data);

  struct Row {
    nlohmann::json date;
    bool accepted;
  };
  const Row rows[] = {
      {nullptr, true},        {{0, 0, 1900}, true},   {{29, 2, 2024}, true},
      {{29, 2, 2023}, false}, {{1, 13, 2020}, false}, {{0, 5, 2020}, false},
      {{0, 0, 2020}, false},  {{1, 1, 2156}, false},  {"2020-11-12", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date.dump());
    state["configuration"]["date"] = row.date;
    std::string error = ErrorOf([&] { ParseState(state.dump(), "s.json"); });
    if (row.accepted) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("\"date\""), std::string::npos) << error;
    }
  }
}

TEST_F(Files, AFailedSaveKeepsWhatIsThereAndReportsTheFault) {
  Config config;
  config.state_path = PathOf("device.json");
  Start(config);
  Send(34, F(2));
  // Something that cannot be replaced now stands where the state file was.
  fs::remove(config.state_path);
  fs::create_directories(config.state_path);
  Write("device.json/keep", "kept");
  Reply r = Send(34, F(3));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status & 0x80, 0x80);  // malfunction: gauge data not stored
  EXPECT_EQ(Send(48).data[0] & 0x80, 0x80);
  EXPECT_NE(device_->state_error().find("device.json"), std::string::npos);
  EXPECT_EQ(Read(PathOf("device.json/keep")), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary file left

  fs::remove_all(config.state_path);
  Send(34, F(3));  // the next save succeeds and clears the fault
  EXPECT_EQ(Send(48).data[0] & 0x80, 0);
  EXPECT_EQ(Send(1).status & 0x80, 0);
  EXPECT_EQ(LoadState(config.state_path)->damping_s, 3.0f);
}

// A state file that cannot be saved is told at start (a trial save beside it, the file left
// alone) and at every write that is not kept; each such write, and every reply after it until
// a save succeeds, carries "malfunction".
TEST_F(Files, AStateThatCannotBeSavedIsToldAtStartAndAtEveryWrite) {
  Write("plain", "a file, not a folder");
  std::vector<std::string> warnings;
  Config config;
  config.state_path = PathOf("plain/device.json");
  config.warn = [&](const std::string& line) { warnings.push_back(line); };
  Start(config);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("state file " + config.state_path + ": "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("Not a directory"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
  EXPECT_EQ(Send(1).status & 0x80, 0) << "nothing is lost before a write";

  for (int write = 1; write <= 2; ++write) {
    SCOPED_TRACE(write);
    Reply r = Send(34, F(static_cast<float>(write)));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.status & 0x80, 0x80);
    EXPECT_EQ(Send(1).status & 0x80, 0x80);
    ASSERT_EQ(warnings.size(), 1u + static_cast<std::size_t>(write));
    EXPECT_NE(warnings.back().find(config.state_path), std::string::npos) << warnings.back();
    EXPECT_NE(warnings.back().find("Not a directory"), std::string::npos) << warnings.back();
  }
  EXPECT_EQ(Read(PathOf("plain")), "a file, not a folder");

  // A state file that can be saved: no warning at start, and none is written there yet.
  warnings.clear();
  config.state_path = PathOf("device.json");
  Start(config);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, ScenarioFiles) {
  std::string path = Write("scenario.json", R"({
    "pressure": {"ramp": {"from": 0, "to": 2, "duration": 10}, "unit": "bar"},
    "temperature": {"constant": 68, "unit": "degF"},
    "sensor": {"lower_limit": -5, "upper_limit": 5, "minimum_span": 0.1, "unit": "bar"},
    "faults": [{"diagnostic": 112, "from": 3, "until": 4}]
  })");
  Scenario s = LoadScenario(path);
  EXPECT_NEAR(s.pressure_pa.At(5), 100000, 1e-6);
  EXPECT_NEAR(s.pressure_pa.At(20), 200000, 1e-6);
  EXPECT_NEAR(s.temperature_c.At(0), 20, 1e-9);
  EXPECT_NEAR(s.sensor_upper_pa, 500000, 1e-6);
  EXPECT_NEAR(s.minimum_span_pa, 10000, 1e-6);
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_EQ(s.faults[0].diagnostic, 112);

  Signal script = Signal::Script({{0, 0}, {10, 100}, {20, 50}});
  EXPECT_NEAR(script.At(-1), 0, 1e-12);
  EXPECT_NEAR(script.At(5), 50, 1e-12);
  EXPECT_NEAR(script.At(15), 75, 1e-12);
  EXPECT_NEAR(script.At(99), 50, 1e-12);
  Signal sine = Signal::Sine(10, 5, 4);
  EXPECT_NEAR(sine.At(1), 15, 1e-9);
  EXPECT_NEAR(sine.At(3), 5, 1e-9);
}

TEST_F(Files, BadScenariosNameTheFileAndTheKey) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"{", "not valid JSON"},
      {R"({"pressure": "high"})", "pressure"},
      {R"({"pressure": {"constant": 1, "sine": {"amplitude": 1, "period": 1}}})", "exactly one of"},
      {R"({"pressure": {"ramp": {"from": 0, "to": 1, "duration": 0}}})", "pressure.ramp.duration"},
      {R"({"pressure": {"constant": 1, "unit": "furlong"}})", "unknown unit \"furlong\""},
      {R"({"pressure": {"script": [[0, 1], [0, 2]]}})", "times must rise"},
      {R"({"temperature": {"constant": 1, "unit": "mbar"}})", "temperature.unit"},
      {R"({"sensor": {"lower_limit": 5, "upper_limit": 1}})", "upper_limit must be above"},
      {R"({"faults": [{"diagnostic": 675}]})", "faults[0].diagnostic"},
      {R"({"wind": 3})", "unknown key \"wind\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string path = Write("bad.json", row.text);
    std::string error = ErrorOf([&] { LoadScenario(path); });
    EXPECT_NE(error.find("scenario file " + path), std::string::npos) << error;
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
  }
  std::string missing = PathOf("missing.json");
  EXPECT_NE(ErrorOf([&] { LoadScenario(missing); }).find(missing), std::string::npos);
}

TEST(Options, BuildTheDeviceConfig) {
  std::vector<std::string> rest;
  Config c = ParseOptions(
      std::vector<std::string>{
          "--poll",        "3",        "--tag=TT-1", "--write-protect", "--seed",         "42",      "--drop",
          "2,5",           "--drop",   "9",          "--corrupt-rate",  "0.25",           "--delay", "150",
          "--force-code",  "144:32:2", "--busy",     "1.5:3",           "--restart-time", "0.5",     "--hartip",
          "127.0.0.1:5094"},
      &rest);
  EXPECT_EQ(c.polling_address, 3);
  EXPECT_EQ(c.tag, "TT-1");
  EXPECT_TRUE(c.write_protect);
  EXPECT_EQ(c.faults.seed, 42u);
  EXPECT_EQ(c.faults.drop_requests, (std::vector<std::uint64_t>{2, 5, 9}));
  EXPECT_EQ(c.faults.corrupt_rate, 0.25);
  EXPECT_EQ(c.faults.delay, std::chrono::milliseconds(150));
  ASSERT_EQ(c.faults.forced_codes.size(), 1u);
  EXPECT_EQ(c.faults.forced_codes[0].command, 144);
  EXPECT_EQ(c.faults.forced_codes[0].code, 32);
  EXPECT_EQ(c.faults.forced_codes[0].count, 2u);
  ASSERT_EQ(c.faults.busy.size(), 1u);
  EXPECT_EQ(c.faults.busy[0].from_s, 1.5);
  EXPECT_EQ(c.restart_s, 0.5);
  EXPECT_EQ(rest, (std::vector<std::string>{"--hartip", "127.0.0.1:5094"}));
}

TEST(Options, ErrorsNameTheOption) {
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  const Row rows[] = {
      {{"--poll", "16"}, "--poll 16: above 15"},
      {{"--poll", "x"}, "--poll x: not a whole number"},
      {{"--poll"}, "--poll needs a value"},
      {{"--tag", "TOO-LONG-TAG"}, "--tag TOO-LONG-TAG"},
      {{"--tag", "caf\xc3\xa9"}, "packed-ASCII"},
      {{"--drop-rate", "1.5"}, "probability"},
      {{"--drop", "0"}, "counted from 1"},
      {{"--force-code", "144"}, "CMD:CODE"},
      {{"--busy", "1:x"}, "not a number of seconds"},
      {{"--restart-time", "-1"}, "--restart-time -1: \"-1\" is not a number of seconds"},
      {{"--write-protect=yes"}, "takes no value"},
      {{"--colour", "blue"}, "unknown device option --colour"},
      {{"--scenario", "/nonexistent/s.json"}, "/nonexistent/s.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      ParseOptions(row.args);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
}

TEST(Options, HelpDocumentsEveryOption) {
  std::string help = OptionsHelp();
  for (const OptionSpec& o : kDeviceOptions) {
    EXPECT_NE(help.find(std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value))), std::string::npos)
        << o.name;
    EXPECT_NE(help.find(std::string(o.help)), std::string::npos) << o.name;
  }
}

}  // namespace
}  // namespace sim
