// The real module, the command engine and the session against the simulated transmitter in
// the same process: every variable the read plans name, every parameter by command 144, and
// methods that talk to the device with only the user's answers scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/status.h"
#include "platform/methods/script.h"
#include "platform/session/session.h"
#include "platform/values/value_text.h"
#include "sim/in_process.h"
#include "sim/params.h"
#include "sim/tables.h"
#include "testing/host_fixture.h"
#include "testing/module_fixture.h"

namespace gnx::session {
namespace {

using ::testing::HasSubstr;

// A test name from a variable name: letters, digits and '_' only.
std::string TestName(std::string_view name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The device on a manual clock (the process holds still between two reads) and a session.
// A method's delays pass on the device's clock (a device that is busy for a while is done
// when a method has waited that long), and are noted.
class SimSession : public gnx::testing::HostTest {
 protected:
  void Start(sim::Config config = {}) {
    StartDevice(std::move(config));
    SessionOptions o = SessionDefaults();
    o.clock = &device_time_;
    StartSession(o);
  }
  Session& s() {
    if (!session_) Start();
    return *session_;
  }
  // The device's own answer to one command, beside the host's line.
  sim::Reply Ask(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
    if (!session_) Start();
    return device_->Execute(hart::MasterRole::kPrimary, command, data);
  }
  // The value of parameter `p` as the device sends it, in the form the host keeps.
  Value DeviceValue(const sim::ParamSpec& p) {
    sim::Reply r = Ask(144, {static_cast<std::uint8_t>(p.id)});
    EXPECT_EQ(r.code, 0);
    if (r.data.size() < 2 + static_cast<std::size_t>(p.width)) return Value();
    std::span<const std::uint8_t> bytes = std::span(r.data).subspan(2, static_cast<std::size_t>(p.width));
    switch (p.type) {
      case sim::ParamType::kFloat:
        return Value(hart::DecodeFloat(bytes));
      case sim::ParamType::kText:
        return Value(hart::UnpackAscii(bytes));
      default: {
        std::uint32_t n = 0;
        for (std::uint8_t b : bytes) n = (n << 8) | b;
        return Value(n);
      }
    }
  }
  // The host's value of `p` against the device's: numbers as numbers, texts without the
  // blanks packed ASCII pads with.
  void ExpectAgree(const sim::ParamSpec& p) {
    const Value host_value = host().values().Get(std::string(p.name));
    const Value device_value = DeviceValue(p);
    switch (p.type) {
      case sim::ParamType::kFloat:
        EXPECT_FLOAT_EQ(static_cast<float>(host_value.AsDouble()), static_cast<float>(device_value.AsDouble()));
        break;
      case sim::ParamType::kText: {
        auto trim = [](std::string t) { return t.erase(t.find_last_not_of(' ') + 1); };
        EXPECT_EQ(trim(host_value.AsString()), trim(device_value.AsString()));
        break;
      }
      default:
        EXPECT_EQ(host_value.AsLong(), device_value.AsLong());
    }
  }
};

// ---- Every variable the read plans name ------------------------------------------------

// Every variable the read (or write) plans carry, in their order, each once; learnt from the
// module when the tests are listed.
std::vector<std::string> Planned(const std::vector<PlanStep>& (Plans::*steps)()) {
  auto module = gnx::testing::LinkedModule();
  ref::Host host(&module->data_model());
  host.InitAll();
  layout::LayoutReader layouts(host);
  Plans plans(layouts);
  std::vector<std::string> out;
  for (const auto& step : (plans.*steps)()) {
    for (const auto& v : step.carries) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
  }
  return out;
}
std::vector<std::string> PlannedReads() { return Planned(&Plans::reads); }

class ReadEveryPlannedVariable : public SimSession, public ::testing::WithParamInterface<std::string> {};

TEST_P(ReadEveryPlannedVariable, ReadsAValueFromTheDevice) {
  const std::string& v = GetParam();
  std::vector<Shown> shown;
  ASSERT_NO_THROW(shown = s().Read({v}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].state, "read");
  EXPECT_FALSE(shown[0].value.empty());
  EXPECT_FALSE(host().values().Info(v).stale);
  if (const sim::ParamSpec* p = sim::FindParam(v)) ExpectAgree(*p);
}

INSTANTIATE_TEST_SUITE_P(Module, ReadEveryPlannedVariable, ::testing::ValuesIn(PlannedReads()),
                         [](const auto& info) { return TestName(info.param); });

// The read plans name at least every parameter of the device: a plan that lost some would
// shrink the suite above without failing it.
TEST(PlannedReads, CoverEveryParameterOfTheDevice) {
  const std::vector<std::string> planned = PlannedReads();
  for (const sim::ParamSpec& p : sim::kParams) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(std::find(planned.begin(), planned.end(), std::string(p.name)), planned.end());
  }
}

// ---- Command 144 over every parameter number --------------------------------------------

class ReadEveryParameter : public SimSession, public ::testing::WithParamInterface<sim::ParamSpec> {};

TEST_P(ReadEveryParameter, Command144CarriesItAndHostAndDeviceAgree) {
  const sim::ParamSpec& p = GetParam();
  const PlanStep* by_number = nullptr;
  for (const auto& step : s().plans().reads()) {
    if (step.number == 144 && !step.index_value.empty() && step.index_value.AsLong() == static_cast<int>(p.id) &&
        step.Carries(std::string(p.name))) {
      by_number = &step;
      break;
    }
  }
  ASSERT_NE(by_number, nullptr) << "no command 144 transaction reads parameter " << int(p.id);
  engine::Outcome out = s().SendStep(*by_number);
  EXPECT_EQ(out.status.response_code, 0);
  EXPECT_EQ(host().values().Info(std::string(p.name)).state, ref::ValueState::kRead);
  ExpectAgree(p);
}

INSTANTIATE_TEST_SUITE_P(Device, ReadEveryParameter, ::testing::ValuesIn(sim::kParams),
                         [](const auto& info) { return TestName(info.param.name); });

// ---- Every variable the write plans name, written and read back ---------------------------

// What a row's write is checked by.
enum class Check {
  // Read back afresh from the device: the value written, host and device agreeing.
  kReadBack,
  // No command of the device reads it: the host keeps the device's reply to the write, and
  // the device's own setting is the value written.
  kWriteOnly,
  // The device only reports it: the session refuses the write before anything is sent.
  kReadOnly,
  // The software locking: read back locked, a later write refused, released again by 839.
  kLocking,
  // The reset to factory settings: the device is busy a while, then reports the reset code
  // and every setting at its factory value.
  kFactoryReset,
};

// The process a row starts from. Each test starts from a fresh device.
enum class Setup {
  kFactory,       // nothing applied
  kPeaks,         // pressure and temperature swung both ways and settled: peaks differ from now
  kOverpressure,  // one overpressure: the counter stands at 1
  kDiagnostic,    // a hardware fault that has come and gone: the last diagnostic stands at 111
  kUpperTrim,     // 1000 mbar applied, as for trimming the upper sensor point
};

struct WriteRow {
  std::string_view name;
  std::string_view value;  // as a user types it, read by values::ParseValue
  Check check = Check::kReadBack;
  Setup setup = Setup::kFactory;
  // kWriteOnly: the device's own setting.
  double (*device)(const sim::Device&) = nullptr;
  // The device parameter that keeps it, when that is not the variable's own name.
  std::string_view param;
};

// One value per variable, chosen from the device's limits and value lists, each unlike the
// factory value. Factory range 0 to 1000 mbar, sensor -2000 to 2000 mbar, minimum span 20 mbar.
constexpr WriteRow kWriteRows[] = {
    // Universal and common-practice commands.
    {.name = "polling_address",
     .value = "3",
     .check = Check::kWriteOnly,
     .device = [](const sim::Device& d) -> double { return d.configuration().polling_address; }},
    {.name = "message", .value = "WRITE BACK OVER THE SESSION"},
    {.name = "tag", .value = "PT-101"},
    {.name = "descriptor", .value = "LINE 4 DP CELL"},
    {.name = "date", .value = "2027-06-15"},
    {.name = "final_assembly_number", .value = "123456"},
    {.name = "pressure_damping", .value = "2.5"},                     // 0 to 100 s in steps of 0.1
    {.name = "lin_units", .value = "12", .check = Check::kReadOnly},  // command 44 writes it, the module shows it
    {.name = "response_preambles",
     .value = "7",  // 5 to 20
     .check = Check::kWriteOnly,
     .device = [](const sim::Device& d) -> double { return d.response_preambles(); }},
    {.name = "burst_command_number",
     .value = "3",
     .check = Check::kWriteOnly,
     .device = [](const sim::Device& d) -> double { return d.configuration().burst_command; }},
    {.name = "burst_mode_select",
     .value = "1",
     .check = Check::kWriteOnly,
     .device = [](const sim::Device& d) -> double { return d.configuration().burst_mode; }},
    // Parameters by number (command 145).
    {.name = "zero_correction_value", .value = "1", .check = Check::kReadOnly},
    {.name = "zero_correction", .value = "5"},       // inside the sensor's limits
    {.name = "max_alarm_current", .value = "21.5"},  // 21 to 22.5 mA
    {.name = "totalizer_unit_edit", .value = "41"},
    {.name = "tot_conversion_fact", .value = "2.5"},
    {.name = "totalizer_mode", .value = "3"},
    {.name = "tot_display_select", .value = "1"},
    {.name = "totalizer_value", .value = "1", .check = Check::kReadOnly},
    {.name = "security_locking", .value = "1234", .check = Check::kLocking},
    {.name = "bias_damped_pressure", .value = "1", .check = Check::kReadOnly},
    {.name = "damped_pressure", .value = "1", .check = Check::kReadOnly},
    {.name = "xy_table_Y", .value = "50"},  // the factory edit mode is manual entry
    {.name = "xy_table_X", .value = "40"},
    {.name = "xy_table_index", .value = "5"},
    {.name = "linearization_edit_mode", .value = "2"},  // semiautomatic; 4 is the older software's
    {.name = "lower_range_value", .value = "-500"},     // span 1500 mbar with the factory upper value
    {.name = "upper_range_value", .value = "1500"},     // span 1500 mbar with the factory lower value
    {.name = "bias_pressure", .value = "10"},
    {.name = "alarm_selection_code_1", .value = "0"},  // max alarm
    {.name = "pressure_unit_edit", .value = "7"},      // bar
    {.name = "diagnostic_code", .value = "1", .check = Check::kReadOnly},
    // Any write clears the last diagnostic: 0 is the value a user writes.
    {.name = "last_diagnostic", .value = "0", .setup = Setup::kDiagnostic},
    {.name = "instr_and_softw_no", .value = "7372", .check = Check::kReadOnly},
    // Any write sets a peak hold to the value of the moment: the one written here.
    {.name = "sensor_pressure_min", .value = "200", .setup = Setup::kPeaks},
    {.name = "sensor_pressure_max", .value = "200", .setup = Setup::kPeaks},
    // Any write clears the overpressure counter: 0 is the value a user writes.
    {.name = "int_count_high", .value = "0", .setup = Setup::kOverpressure},
    {.name = "temperature_value_min", .value = "30", .setup = Setup::kPeaks},
    {.name = "temperature_value_max", .value = "30", .setup = Setup::kPeaks},
    // 0 or 2 to 9999; reads back as the code of the last reset.
    {.name = "default_values", .value = "2", .check = Check::kFactoryReset},
    {.name = "linearisation_mode", .value = "1"},  // square root
    {.name = "display_at_04", .value = "10"},
    {.name = "display_at_20", .value = "250"},
    {.name = "lin_units_edit", .value = "12"},  // kPa
    {.name = "density_factor", .value = "0.8"},
    {.name = "creep_flow_supppress", .value = "7.5"},
    {.name = "switch_sim", .value = "1"},
    {.name = "simulation_current", .value = "16"},  // 3.6 to 22.5 mA
    {.name = "current_low_limit", .value = "1"},
    // The lower trim point at the applied 0 mbar; the upper one needs pressure applied near it.
    {.name = "low_sensor_cal", .value = "1"},
    {.name = "high_sensor_cal", .value = "1005", .setup = Setup::kUpperTrim},
    {.name = "sensor_pressure", .value = "1", .check = Check::kReadOnly},
    {.name = "temperature_units_edit", .value = "33"},  // degF
    {.name = "user_text", .value = "SITE 7"},
    {.name = "serial_number", .value = "1", .check = Check::kReadOnly},
    {.name = "sensor_serial_number_matrix", .value = "1", .check = Check::kReadOnly},
    {.name = "process_connection_p", .value = "3"},
    {.name = "process_connection_m", .value = "4"},
    {.name = "gasket", .value = "12"},
    {.name = "process_diaphragma", .value = "18"},
    {.name = "fill_liquit", .value = "246"},
    // The offline copy goes to the device as `display_at_04` (fixed index 49).
    {.name = "display_at_04_OFFLINE", .value = "20", .param = "display_at_04"},
};

// A row in test output: its name and value.
void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name << "=" << row.value; }

std::vector<std::string> PlannedWrites() { return Planned(&Plans::writes); }

// The table has one row for every variable the write plans name and none for anything else:
// a newly writable variable fails here until it has a row.
TEST(WriteRows, CoverEveryVariableTheWritePlansName) {
  const std::vector<std::string> planned = PlannedWrites();
  std::vector<std::string> missing;
  std::vector<std::string> unplanned;
  std::vector<std::string> twice;
  for (const std::string& v : planned) {
    auto rows =
        std::count_if(std::begin(kWriteRows), std::end(kWriteRows), [&](const WriteRow& r) { return r.name == v; });
    if (rows == 0) missing.push_back(v);
    if (rows > 1) twice.push_back(v);
  }
  for (const WriteRow& r : kWriteRows) {
    if (std::find(planned.begin(), planned.end(), r.name) == planned.end()) unplanned.emplace_back(r.name);
  }
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  EXPECT_TRUE(missing.empty()) << "no row for: " << join(missing);
  EXPECT_TRUE(unplanned.empty()) << "rows for variables no write plan names: " << join(unplanned);
  EXPECT_TRUE(twice.empty()) << "more than one row for: " << join(twice);
}

class WriteEveryPlannedVariable : public SimSession, public ::testing::WithParamInterface<WriteRow> {
 protected:
  void SetUp() override {
    const WriteRow& row = GetParam();
    sim::Config config;
    switch (row.setup) {
      case Setup::kFactory:
        break;
      case Setup::kPeaks:
        // Pa and degC over seconds; both settle at 200 mbar and 30 degC from 3 s on.
        config.scenario.pressure_pa = sim::Signal::Script({{0, 0}, {1, 30000}, {2, -10000}, {3, 20000}});
        config.scenario.temperature_c = sim::Signal::Script({{0, 23}, {1, 60}, {2, -10}, {3, 30}});
        break;
      case Setup::kOverpressure:
        // 3000 mbar lies beyond the sensor's 2000 mbar and its margin.
        config.scenario.pressure_pa = sim::Signal::Script({{0, 0}, {1, 300000}, {2, 0}});
        break;
      case Setup::kDiagnostic:
        config.scenario.faults.push_back({.diagnostic = 111, .from_s = 0, .until_s = 1});
        break;
      case Setup::kUpperTrim:
        config.scenario.pressure_pa = sim::Signal::Constant(100000);
        break;
    }
    Start(std::move(config));
    if (row.setup == Setup::kDiagnostic) {
      clock_.Advance(std::chrono::milliseconds(500));
      ASSERT_EQ(Ask(48).code, 0);  // the device notes the fault while it is active
    }
    clock_.Advance(std::chrono::seconds(4));
  }

  // The host's value against the value written: numbers as numbers (a float as the single
  // float the device keeps), texts without the blanks packed ASCII pads with.
  static void ExpectWritten(const Value& host_value, std::string_view text) {
    const Value want = values::ParseValue(text);
    ASSERT_FALSE(host_value.empty());
    if (want.is_number()) {
      ASSERT_TRUE(host_value.is_number()) << host_value.AsString();
      if (host_value.tag() == Value::Tag::kFloat || host_value.tag() == Value::Tag::kDouble) {
        EXPECT_FLOAT_EQ(static_cast<float>(host_value.AsDouble()), static_cast<float>(want.AsDouble()));
      } else {
        EXPECT_EQ(host_value.AsDouble(), want.AsDouble());
      }
    } else {
      auto trim = [](std::string t) { return t.erase(t.find_last_not_of(' ') + 1); };
      EXPECT_EQ(trim(host_value.AsString()), want.AsString());
    }
  }

  // A fresh read through the session (the host's value dropped first, so it can only come
  // from the device), then the value written, and on parameters the device's own answer
  // agreeing. `param`: the device parameter that keeps it, when not its own name.
  void ExpectReadBack(const std::string& name, std::string_view text, std::string_view param = {}) {
    host().values().Erase(name);
    std::vector<Shown> shown;
    ASSERT_NO_THROW(shown = s().Read({name}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].state, "read");
    ExpectWritten(host().values().Get(name), text);
    if (const sim::ParamSpec* p = sim::FindParam(param.empty() ? std::string_view(name) : param)) {
      SCOPED_TRACE("the device's parameter " + std::string(p->name));
      ExpectWritten(DeviceValue(*p), text);
      if (p->name == name) ExpectAgree(*p);
    }
  }
};

TEST_P(WriteEveryPlannedVariable, WritesAndReadsBackFromTheDevice) {
  const WriteRow& row = GetParam();
  const std::string name(row.name);
  const std::string text(row.value);
  const sim::ParamSpec* param = sim::FindParam(name);
  // The value written is not the one the device has (for the rows with a set-up: the set-up
  // has moved it away).
  if (s().plans().Readable(name)) {
    ASSERT_NO_THROW(s().Read({name}));
    const Value before = host().values().Get(name);
    const Value want = values::ParseValue(text);
    if (want.is_number()) {
      EXPECT_NE(static_cast<float>(before.AsDouble()), static_cast<float>(want.AsDouble())) << "already the device's";
    } else {
      EXPECT_NE(before.AsString(), want.AsString()) << "already the device's";
    }
  }

  switch (row.check) {
    case Check::kReadBack: {
      std::vector<WriteResult> done;
      ASSERT_NO_THROW(done = s().Write({{name, text}}));
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].response_code, 0) << done[0].response_text;
      ExpectReadBack(name, text, row.param);
      break;
    }
    case Check::kWriteOnly: {
      ASSERT_FALSE(s().plans().Readable(name)) << "readable now: give it a read-back row";
      std::vector<WriteResult> done;
      ASSERT_NO_THROW(done = s().Write({{name, text}}));
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].response_code, 0) << done[0].response_text;
      ExpectWritten(host().values().Get(name), text);  // the device's reply, as the host keeps it
      ASSERT_NE(row.device, nullptr);
      EXPECT_EQ(row.device(*device_), values::ParseValue(text).AsDouble());
      // The device still answers the session afterwards.
      EXPECT_NO_THROW(s().Read({"pressure_damping"}));
      break;
    }
    case Check::kReadOnly: {
      const sim::Configuration config = device_->configuration();
      const Value device_before = param ? DeviceValue(*param) : Value();
      try {
        s().Write({{name, text}});
        ADD_FAILURE() << "a read-only variable was written";
      } catch (const Error& e) {
        EXPECT_THAT(e.description(), HasSubstr("read-only"));
      }
      EXPECT_EQ(device_->configuration(), config);
      if (param) {
        EXPECT_EQ(DeviceValue(*param).AsString(), device_before.AsString());
      }
      break;
    }
    case Check::kLocking: {
      ASSERT_NO_THROW(s().Write({{name, text}}));
      ExpectReadBack(name, text);
      EXPECT_EQ(device_->configuration().security_locking, values::ParseValue(text).AsLong());
      // Locked: another write is refused by the device (access restricted) and changes nothing.
      try {
        s().Write({{"pressure_damping", "3"}});
        ADD_FAILURE() << "written while locked";
      } catch (const Error& e) {
        EXPECT_THAT(e.description(), HasSubstr("response code 16"));
      }
      EXPECT_EQ(device_->configuration().damping_s, 0.0f);
      // Released again by its code; writes go through once more.
      ASSERT_NO_THROW(s().Write({{name, std::to_string(sim::kReleaseCode)}}));
      ExpectReadBack(name, std::to_string(sim::kReleaseCode));
      EXPECT_NO_THROW(s().Write({{"pressure_damping", "3"}}));
      EXPECT_EQ(device_->configuration().damping_s, 3.0f);
      break;
    }
    case Check::kFactoryReset: {
      // Settings away from the factory's, so the reset shows.
      ASSERT_NO_THROW(s().Write({{"pressure_damping", "3"}, {"max_alarm_current", "21.5"}, {"tag", "PT-101"}}));
      sim::Configuration expected = device_->configuration();
      sim::RestoreFactorySettings(expected);
      ASSERT_NE(expected, device_->configuration());
      const auto waited_before = device_time_.waits().size();
      std::vector<WriteResult> done;
      ASSERT_NO_THROW(done = s().Write({{name, text}}));
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].response_code, 0) << done[0].response_text;
      // The post-write action waited until the device answered again.
      EXPECT_GT(device_time_.waits().size(), waited_before);
      EXPECT_EQ(Ask(1).code, 0) << "still busy";
      EXPECT_EQ(device_->configuration(), expected);
      EXPECT_EQ(device_->configuration().tag, "PT-101") << "the tag is no factory setting";
      ExpectReadBack(name, text);  // the code of the last reset
      ExpectReadBack("pressure_damping", "0");
      ExpectReadBack("max_alarm_current", "22");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Module, WriteEveryPlannedVariable, ::testing::ValuesIn(kWriteRows),
                         [](const auto& info) { return TestName(info.param.name); });

// The handling of `xy_table_X` follows `linearization_edit_mode` (writable in manual entry,
// the device's factory mode): a write reads that first, though the host never has.
TEST_F(SimSession, AWriteReadsWhatTheHandlingFollowsFirst) {
  ASSERT_EQ(host().values().Info("linearization_edit_mode").state, ref::ValueState::kNeverRead);
  ASSERT_NO_THROW(s().Write({{"xy_table_X", "40"}}));
  EXPECT_EQ(host().values().Info("linearization_edit_mode").state, ref::ValueState::kRead);
  EXPECT_EQ(host().values().Get("linearization_edit_mode").AsLong(), 1);
  EXPECT_FLOAT_EQ(device_->configuration().table[0].x, 40.0f);
  // Out of manual entry the host refuses it before anything is sent.
  ASSERT_NO_THROW(s().Write({{"linearization_edit_mode", "0"}}));
  EXPECT_THROW(s().Write({{"xy_table_X", "30"}}), Error);
  EXPECT_FLOAT_EQ(device_->configuration().table[0].x, 40.0f);
}

// ---- Methods with the user's answers scripted ---------------------------------------------

// The script's answers, with a look at the device before each value entry.
class ProbingUi final : public methods::UserInterface {
 public:
  ProbingUi(methods::ScriptPlayer& script, std::function<void()> probe) : script_(script), probe_(std::move(probe)) {}
  void Acknowledge(const methods::Prompt& p) override { script_.Acknowledge(p); }
  void ShowDelay(std::int32_t s, const methods::Prompt& p) override { script_.ShowDelay(s, p); }
  std::int32_t SelectFromList(const methods::Prompt& p, const std::vector<std::string>& o) override {
    return script_.SelectFromList(p, o);
  }
  std::optional<Value> EditDeviceVariable(const methods::Prompt& p, const methods::VariableView& v) override {
    probe_();
    return script_.EditDeviceVariable(p, v);
  }
  std::optional<float> EditLocalFloat(const methods::Prompt& p, float current) override {
    return script_.EditLocalFloat(p, current);
  }
  void ShowResponseStatus(std::int32_t c, std::int32_t code, const std::string& t) override {
    script_.ShowResponseStatus(c, code, t);
  }

 private:
  methods::ScriptPlayer& script_;
  std::function<void()> probe_;
};

class SimMethods : public SimSession {
 protected:
  methods::RunResult Run(
      const std::string& method, const std::string& script, std::function<void()> probe = [] {}) {
    methods::ScriptPlayer player(methods::ParseScript(script, "test.script"), "test.script");
    ProbingUi ui(player, std::move(probe));
    methods::ServiceParts parts;
    parts.ui = &ui;
    parts.abort = &player;
    parts.clock = &device_time_;
    methods::RunResult r = s().Run(method, parts);
    EXPECT_EQ(player.remaining(), 0u) << "script steps left over";
    return r;
  }
  // Loop current (mA) and device status as command 2 reports them.
  std::pair<float, std::uint8_t> Current() {
    sim::Reply r = Ask(2);
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(r.data.size(), 4u);
    return {r.data.size() >= 4 ? hart::DecodeFloat(std::span(r.data).first(4)) : -1.0f, r.status};
  }
};

TEST_F(SimMethods, Automatic4mASetsTheAppliedPressureAsTheLowerRangeValue) {
  sim::Config config;
  config.scenario.pressure_pa = sim::Signal::Constant(25000);  // 250 mbar
  Start(std::move(config));
  const double span_pa = device_->configuration().upper_range_pa - device_->configuration().lower_range_pa;
  methods::RunResult r = Run("automatic_4mA", "select 0\nselect 1\nabort\n");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  EXPECT_NEAR(device_->configuration().lower_range_pa, 25000, 1e-3);
  EXPECT_NEAR(device_->configuration().upper_range_pa, 25000 + span_pa, 1e-3) << "the span is kept";
  // What the method read back is the device's (mbar, the device's unit).
  EXPECT_FLOAT_EQ(static_cast<float>(host().values().Get("lower_range_value").AsDouble()), 250.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(host().values().Get("upper_range_value").AsDouble()),
                  static_cast<float>(250.0 + span_pa / 100.0));
}

TEST_F(SimMethods, SimCurrentHoldsTheCurrentWhileItRunsAndReleasesIt) {
  Start();
  const auto [released_ma, released_status] = Current();
  ASSERT_EQ(released_status & hart::kLoopCurrentFixed, 0);
  std::vector<std::pair<float, std::uint8_t>> held;
  methods::RunResult r = Run("sim_current", "edit 12\nedit 15.5\nedit 16\nabort\n", [&] { held.push_back(Current()); });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  // Before the first entry the simulation is on with the stored current; before each next,
  // it holds the value entered last. The abort comes at the prompt after the third entry.
  ASSERT_EQ(held.size(), 3u);
  EXPECT_FLOAT_EQ(held[1].first, 12.0f);
  EXPECT_FLOAT_EQ(held[2].first, 15.5f);
  for (const auto& [ma, status] : held) EXPECT_NE(status & hart::kLoopCurrentFixed, 0);
  const auto [after_ma, after_status] = Current();
  EXPECT_EQ(after_status & hart::kLoopCurrentFixed, 0);
  EXPECT_FLOAT_EQ(after_ma, released_ma);
  EXPECT_EQ(Ask(144, {static_cast<std::uint8_t>(sim::Param::switch_sim)}).data.at(2), 0) << "switch_sim off";
  EXPECT_FLOAT_EQ(device_->configuration().simulation_current_ma, 15.5f);
}

TEST_F(SimMethods, PreAndPostDownloadPutTheLockingBackAsItWas) {
  struct Case {
    const char* name;
    std::uint16_t locking;
  } cases[] = {{"released", 839}, {"locked", 0}, {"locked by another code", 1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    Start();
    if (c.locking != 839) {
      ASSERT_NO_THROW(s().Write({{"security_locking", std::to_string(c.locking)}}));
    }
    ASSERT_EQ(device_->configuration().security_locking, c.locking);
    host().values().Set("instr_and_softw_no_ENUM", Value(std::int32_t{sim::kDefaultInstrAndSoftwNo}));
    for (const char* hook : {"__GNX__init_download", "__GNX__pre_download"}) {
      methods::RunResult r = Run(hook, "");
      ASSERT_TRUE(r.ok) << hook << ": " << r.error;
      EXPECT_EQ(host().values().Get("__GNX__abort_process").AsLong(), 0) << hook;
    }
    EXPECT_EQ(device_->configuration().security_locking, 839) << "released for the download";
    methods::RunResult r = Run("__GNX__post_download", "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(device_->configuration().security_locking, c.locking);
  }
}

}  // namespace
}  // namespace gnx::session
