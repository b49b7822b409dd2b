// The loop test, the reset and the search by tag against real ddsim processes (HART-IP and a
// pseudo-terminal), and against byte-level doubles where a device must misbehave in a way the
// simulated transmitter does not (busy or silent while it restarts).
#include "platform/session/commissioning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/status.h"
#include "sim/tables.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"
#include "testing/scripted_device.h"
#include "transport/device_uri.h"

namespace gnx::commissioning {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Ddsim = gnx::testing::DdsimProcess;
using gnx::testing::Bytes;
using gnx::testing::DeviceStep;
using gnx::testing::FromHex;
using gnx::testing::ScriptedDevice;

// The live current of a ddsim with 300 mbar applied (Scenario): 4 mA + 16 mA × 300/1000 of
// its 0–1000 mbar range, which no step of the loop test sets.
constexpr double kLivePercent = 30;
constexpr double kLiveCurrent = 4 + 16 * kLivePercent / 100;

// A line that loses replies on purpose: each lost one is waited out once, for a while that a
// busy machine's late reply does not reach.
engine::EngineOptions Lossy() { return {.retries = 0, .timeout = 1000ms}; }

// Counts the frames a session hands the line. With `abort_at`, that transfer is where the
// user presses Ctrl-C: the flag is set and the wait ends as an aborted one.
class CountingTransport final : public hart::Transport {
 public:
  explicit CountingTransport(hart::Transport& inner) : inner_(inner) {}
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    if (++transfers_ == abort_at && abort_flag) {
      *abort_flag = true;
      return {.status = hart::TransferStatus::kAborted};
    }
    return inner_.Transfer(request, timeout, aborted);
  }
  int abort_at = 0;
  std::atomic<bool>* abort_flag = nullptr;
  void SetRequestPreambles(int count) override { inner_.SetRequestPreambles(count); }
  std::string Describe() const override { return inner_.Describe(); }
  int transfers() const { return transfers_; }

 private:
  hart::Transport& inner_;
  int transfers_ = 0;
};

// What the device itself answers to command 2 now: a request of its own on the line, not
// what any session remembers.
struct DeviceLoop {
  bool answered = false;
  float ma = 0;
  std::uint8_t device_status = 0;
};
DeviceLoop AskDevice(hart::Transport& t, const hart::Identity& id) {
  DeviceLoop out;
  const Bytes request = hart::EncodeFrame(hart::MakeRequest(id.LongAddress(), 2));
  for (int i = 0; i < 5 && !out.answered; ++i) {
    hart::TransferResult r = t.Transfer(request, 1s, {});
    if (r.status != hart::TransferStatus::kReply) continue;
    hart::Frame f = hart::DecodeFrame(r.frame);
    if (f.data.size() < 10) continue;
    out.answered = true;
    out.device_status = f.data[1];
    out.ma = hart::DecodeFloat(std::span(f.data).subspan(2, 4));
  }
  return out;
}

// A pseudo-terminal's link name in this process's temporary folder.
std::string PtyLink(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(::getpid());
}

// A ddsim scenario file with a constant 300 mbar applied.
std::string Scenario() {
  std::string path = ::testing::TempDir() + "/commissioning_scenario.json";
  std::ofstream(path) << R"({"pressure": {"constant": 300}})";
  return path;
}

// ddsim with that scenario and `args`.
std::unique_ptr<Ddsim> StartDdsim(std::vector<std::string> args) {
  args.insert(args.end(), {"--scenario", Scenario()});
  return std::make_unique<Ddsim>(args);
}

class Commissioning : public gnx::testing::ModuleTest {
 protected:
  // A session on `uri` through a counting line, with short waits.
  void Open(const std::string& uri, engine::EngineOptions engine = {}) {
    session_.reset();
    counting_.reset();
    try {
      line_ = transport::OpenTransport(transport::ParseDeviceUri(uri), {});
    } catch (const transport::Error& e) {
      FAIL() << uri << ": " << e.what();
    }
    Attach(*line_, engine);
  }
  void Attach(hart::Transport& t, engine::EngineOptions engine = {}) {
    session_.reset();
    counting_ = std::make_unique<CountingTransport>(t);
    session::SessionOptions o;
    o.engine = engine;
    o.aborted = [this] { return abort_.load(); };
    session_ = std::make_unique<session::Session>(host(), *counting_, o);
  }
  // A ddsim on HART-IP with `args`, and a session on it.
  void StartHartIp(std::vector<std::string> args, engine::EngineOptions engine = {}) {
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    ddsim_ = StartDdsim(args);
    const std::string at = Ddsim::HartIpAt(ddsim_->ReadyLine());
    ASSERT_FALSE(at.empty());
    Open("hartip://" + at, engine);
  }
  LoopTestOptions Options(std::vector<double> currents = DefaultLoopCurrents()) {
    LoopTestOptions o;
    o.currents = std::move(currents);
    o.aborted = [this] { return abort_.load(); };
    return o;
  }
  // The device, asked afresh, is on its live current and not fixed.
  void ExpectLive(double live = kLiveCurrent) {
    if (!session_->engine().identity()) session_->Connect();
    DeviceLoop now = AskDevice(*line_, *session_->engine().identity());
    ASSERT_TRUE(now.answered);
    EXPECT_EQ(now.device_status & hart::kLoopCurrentFixed, 0) << "device status " << int(now.device_status);
    EXPECT_NEAR(now.ma, live, 0.01);
  }

  std::atomic<bool> abort_{false};
  std::unique_ptr<Ddsim> ddsim_;
  std::unique_ptr<hart::Transport> line_;
  std::unique_ptr<CountingTransport> counting_;
  std::unique_ptr<session::Session> session_;
};

// ---- loop test ----

// Every step as the device answers it, the exit confirmed and the device live again.
void ExpectFullRun(const LoopTestResult& r, const std::vector<double>& currents) {
  EXPECT_EQ(r.end, LoopEnd::kCompleted) << r.error;
  EXPECT_TRUE(r.ok());
  ASSERT_EQ(r.steps.size(), currents.size());
  for (std::size_t i = 0; i < currents.size(); ++i) {
    SCOPED_TRACE(currents[i]);
    const LoopStep& s = r.steps[i];
    EXPECT_EQ(s.index, static_cast<int>(i));
    EXPECT_EQ(s.requested_ma, currents[i]);
    EXPECT_NEAR(s.fixed_ma, currents[i], 1e-5);
    EXPECT_NEAR(s.loop_ma, currents[i], 1e-5);
    EXPECT_NEAR(s.percent_range, kLivePercent, 0.01) << "the measurement's, whatever the current";
    EXPECT_TRUE(s.fixed);
  }
  EXPECT_TRUE(r.exit.attempted);
  EXPECT_TRUE(r.exit.confirmed) << r.exit.error;
  EXPECT_EQ(r.exit.attempts, 1);
  EXPECT_TRUE(r.exit.live_read);
  EXPECT_NEAR(r.exit.loop_ma, kLiveCurrent, 0.01);
  EXPECT_NEAR(r.exit.percent_range, kLivePercent, 0.01);
  EXPECT_EQ(r.exit.device_status & hart::kLoopCurrentFixed, 0);
}

TEST_F(Commissioning, LoopTestOverHartIp) {
  StartHartIp({});
  std::vector<LoopStep> reported;
  int holds = 0;
  LoopTestResult r = LoopTest(*session_,
                              {.confirm = [] { return true; },
                               .report = [&](const LoopStep& s) { reported.push_back(s); },
                               .hold =
                                   [&](const LoopStep& s) {
                                     ++holds;
                                     // While it holds, the device itself reports the step's current.
                                     DeviceLoop now = AskDevice(*line_, *session_->engine().identity());
                                     EXPECT_NEAR(now.ma, s.requested_ma, 1e-5);
                                     EXPECT_NE(now.device_status & hart::kLoopCurrentFixed, 0);
                                     return true;
                                   }},
                              Options());
  ExpectFullRun(r, {4, 12, 20});
  EXPECT_EQ(reported.size(), 3u);
  EXPECT_EQ(holds, 3) << "the last current is held too";
  ExpectLive();
  // 0, then 40 and 2 per step, then 40 with 0 mA and 2.
  EXPECT_EQ(counting_->transfers(), 1 + 3 * 2 + 2);
}

// Over a serial line, up to the top of the range the device takes.
TEST_F(Commissioning, LoopTestOverAPseudoTerminal) {
  const std::string link = PtyLink("gnx_loop_pty");
  ddsim_ = StartDdsim({"--pty", link});
  ASSERT_THAT(ddsim_->ReadyLine(), HasSubstr("serial:" + link));
  Open("serial:" + link);
  const std::vector<double> currents = {3.8, 12, kHighestFixedCurrent};
  LoopTestResult r = LoopTest(*session_, {.confirm = [] { return true; }}, Options(currents));
  ExpectFullRun(r, currents);
  ExpectLive();
}

// Every way a loop test ends early, each on a ddsim of its own: the device is back on its
// live current afterwards, and the result says how it ended.
TEST_F(Commissioning, LoopTestLeavesFixedCurrentOnEveryEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> ddsim;
    bool lossy = false;  // Lossy()
    bool confirm = true;
    int abort_after = -1;  // the abort check asks to end once this step is reported
    int stop_at = -1;      // the hold returns false at this step
    int throw_at = -1;     // the report throws at this step
    int abort_at = 0;      // Ctrl-C while this request (from 1) is under way
    LoopEnd end;
    std::size_t steps;
    int exit_attempts;  // 0: no exit was due
    const char* error;
  };
  const Case cases[] = {
      {.what = "confirmation refused",
       .confirm = false,
       .end = LoopEnd::kDeclined,
       .steps = 0,
       .exit_attempts = 0,
       .error = "nothing was sent"},
      {.what = "abort after the first step",
       .abort_after = 0,
       .end = LoopEnd::kAborted,
       .steps = 1,
       .exit_attempts = 1,
       .error = "aborted"},
      // Requests: 0, then 40 and 2 of the first step; the abort comes during the second 40.
      {.what = "Ctrl-C while a current is sent",
       .abort_at = 4,
       .end = LoopEnd::kAborted,
       .steps = 1,
       .exit_attempts = 1,
       .error = "command 40: aborted"},
      {.what = "hold ends it",
       .stop_at = 1,
       .end = LoopEnd::kStopped,
       .steps = 2,
       .exit_attempts = 1,
       .error = "ended at 12 mA"},
      {.what = "report throws",
       .throw_at = 1,
       .end = LoopEnd::kFailed,
       .steps = 2,
       .exit_attempts = 1,
       .error = "meter unplugged"},
      // Requests: 0, then 40 and 2 of the first step; the second step's 40 gets no reply.
      {.what = "replies lost mid-way",
       .ddsim = {"--drop", "4"},
       .lossy = true,
       .end = LoopEnd::kFailed,
       .steps = 1,
       .exit_attempts = 1,
       .error = "command 40: no reply"},
      // ... and the first exit too: the second exit is answered.
      {.what = "the first exit lost too",
       .ddsim = {"--drop", "4,5"},
       .lossy = true,
       .end = LoopEnd::kFailed,
       .steps = 1,
       .exit_attempts = 2,
       .error = "command 40: no reply"},
      // The first command 40 answers "value too high": the device never fixed the current.
      {.what = "device refuses the current",
       .ddsim = {"--force-code", "40:3:1"},
       .end = LoopEnd::kFailed,
       .steps = 0,
       .exit_attempts = 1,
       .error = "command 40 (enter_exit_fixed_pv_current_mode) with 4 mA: "
                "response code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    abort_ = false;
    StartHartIp(c.ddsim, c.lossy ? Lossy() : engine::EngineOptions{});
    counting_->abort_at = c.abort_at;
    counting_->abort_flag = &abort_;
    LoopTestCallbacks cb;
    cb.confirm = [&] { return c.confirm; };
    cb.report = [&](const LoopStep& s) {
      if (s.index == c.throw_at) throw std::runtime_error("meter unplugged");
      if (s.index == c.abort_after) abort_ = true;
    };
    cb.hold = [&](const LoopStep& s) { return s.index != c.stop_at; };
    LoopTestResult r = LoopTest(*session_, cb, Options());
    EXPECT_EQ(r.end, c.end) << LoopEndName(r.end) << ": " << r.error;
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.steps.size(), c.steps);
    EXPECT_THAT(r.error, HasSubstr(c.error));
    EXPECT_EQ(r.exit.attempted, c.exit_attempts > 0);
    EXPECT_EQ(r.exit.attempts, c.exit_attempts);
    EXPECT_EQ(r.exit.notes.size(), static_cast<std::size_t>(std::max(0, c.exit_attempts - 1)))
        << "one note per lost exit";
    if (c.exit_attempts == 0) {
      EXPECT_EQ(counting_->transfers(), 0) << "nothing sent";
    } else {
      EXPECT_TRUE(r.exit.confirmed) << r.exit.error;
    }
    abort_ = false;
    ExpectLive();
  }
}

// The device refuses fixed-current mode on a multidrop line: a failure with the command's
// text, and nothing left fixed.
TEST_F(Commissioning, LoopTestInMultidropFailsWithTheResponseText) {
  StartHartIp({"--poll", "3"}, {.polling_address = 3});
  LoopTestResult r = LoopTest(*session_, {.confirm = [] { return true; }}, Options());
  EXPECT_EQ(r.end, LoopEnd::kFailed);
  EXPECT_THAT(r.error, HasSubstr("response code 11 (In multidrop mode)"));
  EXPECT_TRUE(r.steps.empty());
  EXPECT_TRUE(r.exit.confirmed) << "the device's status shows no fixed current: " << r.exit.error;
  EXPECT_TRUE(r.exit.error.empty());
  EXPECT_THAT(r.exit.notes, ElementsAre(HasSubstr("command 40 with 0 mA: response code 11")));
  ExpectLive(4.0);  // a multidrop device parks its current at 4 mA
}

// A device that stops answering altogether: the exit cannot be confirmed, and the result says
// so instead of claiming success; the device, once it answers again, indeed still holds the
// current.
TEST_F(Commissioning, LoopTestReportsAnExitItCouldNotConfirm) {
  // The second step's 40, the three exits and the command 2 after them.
  StartHartIp({"--drop", "4,5,6,7,8"}, Lossy());
  LoopTestResult r = LoopTest(*session_, {.confirm = [] { return true; }}, Options());
  EXPECT_EQ(r.end, LoopEnd::kFailed);
  EXPECT_TRUE(r.exit.attempted);
  EXPECT_EQ(r.exit.attempts, 3);
  EXPECT_FALSE(r.exit.confirmed);
  EXPECT_FALSE(r.exit.live_read);
  EXPECT_THAT(r.exit.error, HasSubstr("may still hold the loop current fixed"));
  DeviceLoop now;
  for (int i = 0; i < 3 && !now.answered; ++i) now = AskDevice(*line_, *session_->engine().identity());
  ASSERT_TRUE(now.answered);
  EXPECT_NE(now.device_status & hart::kLoopCurrentFixed, 0);
  EXPECT_NEAR(now.ma, 4, 1e-5);
}

// A device that still holds a fixed current after the exit (its current simulation is on):
// the test completed, but the result is no success and says why.
TEST_F(Commissioning, LoopTestSaysWhenTheDeviceKeepsACurrentFixed) {
  StartHartIp({});
  ASSERT_NO_THROW(session_->Write({{"switch_sim", "1"}}));
  LoopTestResult r = LoopTest(*session_, {.confirm = [] { return true; }}, Options());
  EXPECT_EQ(r.end, LoopEnd::kCompleted) << r.error;
  EXPECT_EQ(r.steps.size(), 3u);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.exit.attempted);
  EXPECT_FALSE(r.exit.confirmed);
  EXPECT_NE(r.exit.device_status & hart::kLoopCurrentFixed, 0);
  EXPECT_THAT(r.exit.error, HasSubstr("the device still reports a fixed loop current"));
  DeviceLoop now = AskDevice(*line_, *session_->engine().identity());
  EXPECT_NE(now.device_status & hart::kLoopCurrentFixed, 0);
}

TEST_F(Commissioning, LoopTestRefusesBadCurrentsBeforeSending) {
  ScriptedDevice nobody;
  Attach(nobody);
  const struct {
    std::vector<double> currents;
    const char* error;
  } cases[] = {
      {{}, "no current"},
      {{4, 0}, "0 mA is no step"},
      {{3.5}, "3.5 mA is outside 3.6 mA to 22.5 mA"},
      {{4, 22.6}, "22.6 mA is outside"},
      {{-4}, "-4 mA is outside"},
      {{std::nan("")}, "outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    bool asked = false;
    try {
      LoopTest(*session_, {.confirm = [&] { return asked = true; }}, Options(c.currents));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
      EXPECT_EQ(e.number(), kErrInvalidArg);
    }
    EXPECT_FALSE(asked) << "checked before the confirmation";
  }
  EXPECT_THROW(LoopTest(*session_, {}, Options()), Error) << "a loop test needs its confirmation";
  EXPECT_TRUE(nobody.requests().empty());
}

// The abort check as the CLI's hold sees it: a timed hold on a clock ends the test when
// the abort comes during the wait.
TEST_F(Commissioning, TimedHoldWaitsOnTheClockAndEndsAtAnAbort) {
  hart::ManualClock clock;
  // The abort comes during the second wait.
  auto hold = TimedHold(1500ms, clock, [&] { return clock.sleeps().size() >= 2; });
  EXPECT_TRUE(hold(LoopStep{}));
  EXPECT_FALSE(hold(LoopStep{}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
  EXPECT_EQ(clock.Now() - hart::Clock::Steady{}, 1500ms) << "the aborted wait spent no time";
}

// ---- reset ----

TEST_F(Commissioning, ResetAgainstDdsim) {
  struct Case {
    const char* what;
    std::vector<std::string> ddsim;
    int busy;
  };
  const Case cases[] = {
      {"answers at once", {}, 0},
      // Command 0 answers, but the device is busy for two reads after it.
      {"busy for two reads", {"--force-code", "13:32:2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartHartIp(c.ddsim);
    session_->Connect();
    // A current fixed behind the session's back, which only the reset ends.
    Bytes fixed;
    hart::AppendFloat(fixed, 12.0f);
    ASSERT_EQ(
        line_
            ->Transfer(hart::EncodeFrame(hart::MakeRequest(session_->engine().identity()->LongAddress(), 40, fixed)),
                       1s, {})
            .status,
        hart::TransferStatus::kReply);
    // Steady time: a device that takes a while to restart has the time it asks for.
    ResetResult r = Reset(*session_, {.poll_interval = 100ms});
    EXPECT_TRUE(r.reset_answered);
    EXPECT_TRUE(r.cold_start);
    EXPECT_EQ(r.identity.device_id, sim::kDefaultDeviceId);
    EXPECT_GE(r.busy_replies, c.busy);
    EXPECT_EQ(r.polls, r.busy_replies + r.silent_polls + 1);
    ExpectLive();
  }
}

class ResetScripted : public gnx::testing::ModuleTest {
 protected:
  ResetScripted() {
    id_.manufacturer_id = 0x5A;
    id_.device_type = 9;
    id_.device_id = 0x0A1B2C;
  }
  // A device of its own, and a session that has identified it.
  ScriptedDevice& Start() {
    session_.reset();
    device_ = std::make_unique<ScriptedDevice>();
    device_->AddIdentity(id_);
    session::SessionOptions o;
    o.engine.timeout = 100ms;
    o.aborted = [this] { return Aborted(); };
    session_ = std::make_unique<session::Session>(host(), *device_, o);
    session_->Connect();
    return *device_;
  }
  Bytes IdentityReply(std::uint8_t status, std::uint32_t device_id = 0x0A1B2C) {
    Bytes data{0, status};
    hart::Identity id = id_;
    id.device_id = device_id;
    hart::AppendIdentity(data, id);
    return data;
  }
  ResetResult Run(std::chrono::milliseconds deadline = 10s) {
    return Reset(
        *session_,
        {.deadline = deadline, .poll_interval = 1s, .aborted = [this] { return Aborted(); }, .clock = &clock_});
  }

  hart::Identity id_;
  std::unique_ptr<ScriptedDevice> device_;
  // The abort comes during wait number `abort_at_sleep_` (from 1; 0: never).
  bool Aborted() const { return abort_at_sleep_ > 0 && clock_.sleeps().size() >= abort_at_sleep_; }

  hart::ManualClock clock_;
  std::size_t abort_at_sleep_ = 0;
  std::unique_ptr<session::Session> session_;
};

TEST_F(ResetScripted, WaitsOutBusyAndSilence) {
  struct Case {
    const char* what;
    bool reset_answered;
    std::vector<DeviceStep> polls;  // after command 42
    int busy;
    int silent;
  };
  const Case cases[] = {
      {"busy twice",
       true,
       {DeviceStep::Reply(0, {32, 0x20}), DeviceStep::Reply(0, {32, 0}), DeviceStep::Reply(0, {0, 0x00}),
        DeviceStep::Reply(13, Bytes(2 + 21, 0))},
       2,
       0},
      {"silent while it restarts",
       true,
       {DeviceStep::NoReply(), DeviceStep::NoReply(), DeviceStep::NoReply(), DeviceStep::Reply(0, {0, 0x20}),
        DeviceStep::Reply(13, Bytes(2 + 21, 0))},
       0,
       3},
      {"no reply to 42, then a cold start",
       false,
       {DeviceStep::NoReply(), DeviceStep::Reply(0, {0, 0x20}), DeviceStep::Reply(13, Bytes(2 + 21, 0))},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevice& d = Start();
    d.Add(c.reset_answered ? DeviceStep::Reply(42, {0, 0}) : DeviceStep::NoReply());
    for (const DeviceStep& s : c.polls) {
      DeviceStep step = s;
      if (step.kind == DeviceStep::Kind::kReply && step.expect_command == 0) {
        const std::uint8_t code = step.reply[0];
        const std::uint8_t status = step.reply[1];
        step.reply = code == 0 ? IdentityReply(status) : Bytes{code, status};
      }
      d.Add(std::move(step));
    }
    const std::size_t sleeps_before = clock_.sleeps().size();
    ResetResult r = Run();
    EXPECT_EQ(r.reset_answered, c.reset_answered);
    EXPECT_TRUE(r.cold_start) << "seen in a busy reply or the first normal one";
    EXPECT_EQ(r.busy_replies, c.busy);
    EXPECT_EQ(r.silent_polls, c.silent);
    EXPECT_EQ(r.polls, c.busy + c.silent + 1);
    EXPECT_EQ(clock_.sleeps().size() - sleeps_before, static_cast<std::size_t>(c.busy + c.silent));
    EXPECT_EQ(r.took, (c.busy + c.silent) * 1s);
    EXPECT_EQ(d.remaining(), 0u);
    EXPECT_TRUE(d.errors().empty()) << d.errors().front();
  }
  // Every poll after the reset: command 0 by short frame to polling address 0.
  for (const Bytes& request : device_->requests()) {
    hart::Frame f = hart::DecodeFrame(request);
    if (f.command == 0) {
      EXPECT_FALSE(f.address.is_long);
    }
  }
}

TEST_F(ResetScripted, Failures) {
  struct Case {
    const char* what;
    std::vector<DeviceStep> steps;
    const char* error;
  };
  std::vector<DeviceStep> silent{DeviceStep::Reply(42, {0, 0})};
  for (int i = 0; i < 40; ++i) silent.push_back(DeviceStep::NoReply());
  const Case cases[] = {
      {"refused", {DeviceStep::Reply(42, {16, 0})}, "refuses command 42 (perform_master_reset): response code 16"},
      {"never answers again", silent, "did not answer normally within 5 s of command 42 (5 polls; the last: no reply"},
      {"no reply to 42 and no cold start",
       {DeviceStep::NoReply(), DeviceStep::Reply(0, IdentityReply(0)), DeviceStep::Reply(13, Bytes(2 + 21, 0))},
       "no reply to command 42 and the device shows no cold start"},
      {"another device answers",
       {DeviceStep::Reply(42, {0, 0}), DeviceStep::Reply(0, IdentityReply(0x20, 0x123456))},
       "another device answers at polling address 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevice& d = Start();
    for (const DeviceStep& s : c.steps) d.Add(s);
    try {
      Run(5s);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
    }
  }
}

TEST_F(ResetScripted, AbortEndsTheWait) {
  ScriptedDevice& d = Start();
  d.Add(DeviceStep::Reply(42, {0, 0}));
  for (int i = 0; i < 10; ++i) d.Add(DeviceStep::Reply(0, {32, 0}));
  abort_at_sleep_ = 1;
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("aborted while the device restarts"));
  }
  EXPECT_EQ(d.remaining(), 9u) << "one poll, then the abort";
}

// ---- find by tag ----

TEST_F(Commissioning, FindByTagOverHartIpAndAPseudoTerminal) {
  const std::string link = PtyLink("gnx_tag_pty");
  for (bool pty : {false, true}) {
    SCOPED_TRACE(pty ? "pty" : "HART-IP");
    std::vector<std::string> args = {"--tag", "PT-101", "--device-id", "4660"};
    if (pty) {
      args.insert(args.begin(), {"--pty", link});
      ddsim_ = StartDdsim(args);
      ASSERT_THAT(ddsim_->ReadyLine(), HasSubstr("serial:" + link));
      Open("serial:" + link);
    } else {
      StartHartIp(args);
    }
    FindResult found = FindByTag(*line_, "pt-101", {.timeout = 2s});
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.tag, "PT-101");
    EXPECT_EQ(found.identity.device_id, 4660u);
    EXPECT_EQ(found.identity.manufacturer_id, 0x5A);
    EXPECT_EQ(found.identity.device_type, 9);
    EXPECT_EQ(found.attempts, 1);

    FindResult none = FindByTag(*line_, "PT-102", {.timeout = 300ms, .attempts = 2});
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.attempts, 2);
  }
}

TEST_F(Commissioning, FindByTagSendsThePackedTagToTheBroadcastAddress) {
  ScriptedDevice device;
  Bytes reply{0, 0x20};
  hart::Identity id{.manufacturer_id = 0x5A, .device_type = 9, .device_id = 77};
  hart::AppendIdentity(reply, id);
  device.Add(DeviceStep::NoReply());  // the first reply is lost
  device.Add(DeviceStep::Reply(11, reply).Expect(FromHex("50 11 E0 82 08 20")));
  FindResult r = FindByTag(device, "tag", {});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(r.identity, id);
  EXPECT_EQ(r.device_status, 0x20);
  ASSERT_EQ(device.requests().size(), 2u);
  hart::Frame sent = hart::DecodeFrame(device.requests()[1]);
  EXPECT_TRUE(sent.address.IsBroadcast());
  EXPECT_TRUE(sent.address.primary_master);
  EXPECT_TRUE(device.errors().empty());

  ScriptedDevice refusing({DeviceStep::Reply(11, {16, 0})});
  try {
    FindByTag(refusing, "TAG", {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("response code 16"));
  }
}

TEST_F(Commissioning, FindByTagRefusesTagsPackedAsciiCannotCarry) {
  const struct {
    std::string tag;
    const char* error;
  } cases[] = {
      {"", "empty"},
      {"   ", "blank"},
      {"PT-101-AB", "has 9 characters, at most 8"},
      {"pt`1", "0x60 at position 3"},
      {"PT{1", "0x7B at position 3"},
      {"PT\xC3\xA4", "0xC3 at position 3"},
      {"PT\t1", "0x09 at position 3"},
  };
  ScriptedDevice nobody;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      FindByTag(nobody, c.tag, {});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
      EXPECT_EQ(e.number(), kErrInvalidArg);
    }
  }
  EXPECT_TRUE(nobody.requests().empty());
  EXPECT_EQ(CheckTag("ab_@ ?9Z"), "AB_@ ?9Z") << "eight characters of the packed set";
  EXPECT_EQ(CheckTag(" pt 1   "), " PT 1") << "the padding dropped, the rest kept";
}

}  // namespace
}  // namespace gnx::commissioning
