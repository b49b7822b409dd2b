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
#include "sim/in_process.h"
#include "sim/params.h"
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
class SimSession : public gnx::testing::ModuleTest {
 protected:
  void Start(sim::Config config = {}) {
    device_ = std::make_unique<sim::Device>(std::move(config), clock_);
    transport_ = std::make_unique<sim::InProcessTransport>(*device_, clock_);
    SessionOptions o;
    o.engine.timeout = std::chrono::milliseconds(100);
    o.clock = &wait_;
    session_ = std::make_unique<Session>(host(), *transport_, o);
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

  sim::ManualClock clock_;
  methods::RecordingClock wait_;
  std::unique_ptr<sim::Device> device_;
  std::unique_ptr<sim::InProcessTransport> transport_;
  std::unique_ptr<Session> session_;
};

// ---- Every variable the read plans name ------------------------------------------------

// Learnt from the module once, when the tests are listed.
std::vector<std::string> PlannedReads() {
  auto module = gnx::testing::LinkedModule();
  ref::Host host(&module->data_model());
  host.InitAll();
  engine::LayoutReader layouts(host);
  Plans plans(layouts);
  std::vector<std::string> out;
  for (const auto& step : plans.reads()) {
    for (const auto& v : step.carries) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
  }
  return out;
}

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
    parts.clock = &wait_;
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
