// The host's engine and session against ddsim processes: HART-IP over TCP and UDP and a
// pseudo-terminal, command 0 and command 144 over every parameter, and two hosts served at
// once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hart/status.h"
#include "platform/methods/script.h"
#include "platform/methods/transcript.h"
#include "platform/session/session.h"
#include "sim/device.h"
#include "sim/params.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"
#include "transport/device_uri.h"

namespace gnx::session {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using Ddsim = gnx::testing::DdsimProcess;

// A host of its own (module, value store, session) on one device address.
struct Host {
  explicit Host(const std::string& uri) : module(gnx::testing::LinkedModule()), host(&module->data_model()) {
    host.InitAll();
    try {
      transport = transport::OpenTransport(transport::ParseDeviceUri(uri), {});
    } catch (const transport::Error& e) {
      ADD_FAILURE() << uri << ": " << e.what();
    }
    if (transport) session = std::make_unique<Session>(host, *transport, SessionOptions{});
  }
  // The command 144 transaction that reads parameter `p`.
  const PlanStep* ParameterRead(const sim::ParamSpec& p) {
    for (const auto& step : session->plans().reads()) {
      if (step.number == 144 && !step.index_value.empty() && step.index_value.AsLong() == static_cast<int>(p.id)) {
        return &step;
      }
    }
    return nullptr;
  }
  void ReadParameter(const sim::ParamSpec& p) {
    SCOPED_TRACE(p.name);
    const PlanStep* step = ParameterRead(p);
    ASSERT_NE(step, nullptr);
    engine::Outcome out = session->SendStep(*step);
    EXPECT_EQ(out.status.response_code, 0);
    EXPECT_EQ(out.attempts, 1) << "no retries on a healthy line";
    EXPECT_EQ(host.values().Info(std::string(p.name)).state, ref::ValueState::kRead);
  }

  std::unique_ptr<host::LoadedModule> module;
  ref::Host host;
  std::unique_ptr<hart::Transport> transport;
  std::unique_ptr<Session> session;
};

// Command 0 through the engine, then every parameter by command 144.
void IdentifyAndReadEveryParameter(Host& h) {
  ASSERT_TRUE(h.session);
  ASSERT_NO_THROW(h.session->Connect());
  ASSERT_TRUE(h.session->engine().identity());
  EXPECT_EQ(h.session->engine().identity()->manufacturer_id, 0x5A);
  EXPECT_EQ(h.session->engine().identity()->device_id, sim::kDefaultDeviceId);
  EXPECT_EQ(h.host.values().Get("device_type").AsLong(), 9);
  for (const sim::ParamSpec& p : sim::kParams) h.ReadParameter(p);
  EXPECT_EQ(h.host.values().Get("instr_and_softw_no").AsLong(), sim::kDefaultInstrAndSoftwNo);
  EXPECT_EQ(h.host.values().Get("security_locking").AsLong(), 839);
}

TEST(DdsimEngine, OverHartIpTcpAndUdp) {
  Ddsim ddsim({"--listen", "127.0.0.1:0"});
  const std::string ready = ddsim.ReadyLine();
  const std::string at = Ddsim::HartIpAt(ready);
  ASSERT_FALSE(at.empty()) << ready;
  ASSERT_NE(at, "127.0.0.1:0") << "the port the system chose";
  for (const std::string scheme : {"hartip://", "hartip+udp://"}) {
    SCOPED_TRACE(scheme);
    Host h(scheme + at);
    IdentifyAndReadEveryParameter(h);
  }
  EXPECT_EQ(ddsim.Stop(), 0);
}

TEST(DdsimEngine, OverAPseudoTerminal) {
  const std::string link =
      (std::filesystem::temp_directory_path() / ("gnx_session_pty_" + std::to_string(::getpid()))).string();
  Ddsim ddsim({"--pty", link});
  const std::string ready = ddsim.ReadyLine();
  ASSERT_THAT(ready, HasSubstr("serial:" + link));
  {
    Host h("serial:" + link);
    IdentifyAndReadEveryParameter(h);
  }
  EXPECT_EQ(ddsim.Stop(), 0);
}

// Two hosts, each with its own HART-IP session, at work at the same time: a write through
// one is what the other reads next.
TEST(DdsimEngine, TwoHostsAtOnce) {
  Ddsim ddsim({"--listen", "127.0.0.1:0"});
  const std::string at = Ddsim::HartIpAt(ddsim.ReadyLine());
  ASSERT_FALSE(at.empty());
  Host first("hartip://" + at);
  Host second("hartip+udp://" + at);
  ASSERT_TRUE(first.session && second.session);
  std::thread a([&] { IdentifyAndReadEveryParameter(first); });
  std::thread b([&] { IdentifyAndReadEveryParameter(second); });
  a.join();
  b.join();
  ASSERT_NO_THROW(first.session->Write({{"pressure_damping", "2.5"}}));
  std::vector<Shown> shown;
  ASSERT_NO_THROW(shown = second.session->Read({"pressure_damping"}));
  EXPECT_EQ(shown.at(0).display, "2.5");
  EXPECT_EQ(ddsim.Stop(), 0);
}

// A reply lost for good after the method switched the loop-current simulation on: the run
// fails, and the host has run the abort method, so the device shows its live current again.
TEST(DdsimEngine, AMethodThatLosesAReplyStillSwitchesTheSimulationOff) {
  // Request 1 is command 0, 2 switches the simulation on, 3 writes the current entered.
  Ddsim ddsim({"--listen", "127.0.0.1:0", "--drop", "3"});
  const std::string at = Ddsim::HartIpAt(ddsim.ReadyLine());
  ASSERT_FALSE(at.empty());
  auto module = gnx::testing::LinkedModule();
  ref::Host host(&module->data_model());
  host.InitAll();
  std::unique_ptr<hart::Transport> transport;
  ASSERT_NO_THROW(transport = transport::OpenTransport(transport::ParseDeviceUri("hartip://" + at), {}));
  SessionOptions options;
  options.engine.retries = 0;
  options.engine.timeout = 300ms;
  Session session(host, *transport, options);
  session.Connect();

  methods::ScriptPlayer script(methods::ParseScript("edit 11\n", "sim.script"), "sim.script");
  std::ostringstream lines;
  methods::JsonLinesTranscript transcript(lines);
  hart::ManualClock clock;
  methods::ServiceParts parts;
  parts.ui = &script;
  parts.abort = &script;
  parts.clock = &clock;
  parts.transcript = &transcript;
  methods::RunResult r = session.Run("sim_current", parts);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("no reply"));
  EXPECT_THAT(lines.str(), HasSubstr(R"({"method":"abort_simulation","op":"begin")"));
  EXPECT_THAT(lines.str(), HasSubstr(R"({"method":"abort_simulation","op":"end")"));

  engine::Outcome two = session.engine().Send(2, std::nullopt, nullptr);
  EXPECT_EQ(two.status.device_status & hart::kLoopCurrentFixed, 0) << "loop current fixed";
  for (const auto& [name, value] : two.received) {
    if (name == "output_current") {
      EXPECT_NE(value.AsDouble(), 12.0) << "the live current";
    }
  }
  EXPECT_EQ(ddsim.Stop(), 0);
}

}  // namespace
}  // namespace gnx::session
