// Methods run over the web view's API against a ddsim process over HART-IP: the dialogs
// answered by the page that started the run, aborts from the API, from the owner page's
// stream closing and from the server's end, each followed by the abort methods on the device
// (seen through a ddhost process of its own).
#include "web/method_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "hart/status.h"
#include "platform/session/session.h"
#include "testing/child_process.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"
#include "testing/web_client.h"
#include "transport/device_uri.h"
#include "web/device_hub.h"
#include "web/dialogs.h"
#include "web/events.h"

namespace gnx::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The bound on every wait for an event, so a hung run fails the test instead of blocking it.
constexpr auto kEventWait = 20s;

// Each test starts a fresh simulated device on a free port with pressure held at 250, opens a
// session whose user interface and abort check are dialogs_, and builds the hub and MethodRuns
// over it; page_ starts runs and other_ watches them.
class MethodRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path scenario = std::filesystem::path(::testing::TempDir()) / "scenario.json";
    // The constant pressure is what the automatic_4mA test later finds in the prompt and in the
    // lower range value.
    std::ofstream(scenario) << R"({"pressure": {"constant": 250}})";
    ddsim_ = std::make_unique<gnx::testing::DdsimProcess>(
        std::vector<std::string>{"--hartip", "127.0.0.1:0", "--scenario", scenario.string()});
    address_ = "hartip://" + gnx::testing::DdsimProcess::HartIpAt(ddsim_->ReadyLine());
    // HartIpAt gives an empty address when the device printed no usable ready line, which leaves
    // only the scheme.
    ASSERT_NE(address_, "hartip://") << "ddsim did not start";
    host_.InitAll();
    transport_ = transport::OpenTransport(transport::ParseDeviceUri(address_), {});
    session::SessionOptions so;
    so.ui = &dialogs_;
    // The session's actions ask the same abort check as the runs, so an abort of a run also stops
    // an action running inside it.
    so.aborted = dialogs_.AbortCheck();
    so.clock = &clock_;
    session_ = std::make_unique<session::Session>(host_, *transport_, so);
    // The device must pass the check, an empty text, before the hub is built on the session.
    ASSERT_EQ(session_->CheckDevice(false), "");
    hub_ = std::make_unique<DeviceHub>(host_, *session_, events_, HubOptions{.address = address_, .clock = &clock_});
    // MethodRuns attaches the hub's host and clock to dialogs_, which edit dialogs and delays use.
    runs_ = std::make_unique<MethodRuns>(*hub_, dialogs_);
    page_ = events_.Open();
    other_ = events_.Open();
  }

  // A route of MethodRuns called as the server calls it, a failure as the server answers it.
  Response Call(const std::string& path, const Json& body, const std::shared_ptr<Stream>& from) {
    Request request;
    // A null body makes a GET; Call finds the route by both method and path, as the server does.
    request.method = body.is_null() ? "GET" : "POST";
    request.path = path;
    request.body = body.is_null() ? "" : body.dump();
    request.stream = from ? from->id() : "";
    request.language = "en";
    for (const Route& route : runs_->Routes()) {
      if (route.method != request.method || route.path != path) continue;
      try {
        // Only HttpError becomes a response here; any other exception escapes and fails the test.
        return route.handler(request);
      } catch (const HttpError& e) {
        return ErrorResponse(e.status(), e.what(), e.detail());
      }
    }
    ADD_FAILURE() << "no route " << request.method << " " << path;
    return {};
  }
  Json Doc(const Response& r) { return Json::parse(r.body); }
  Json Start(const std::string& method) {
    Response r = Call("/api/methods/start", {{"method", method}}, page_);
    EXPECT_EQ(r.status, 200) << r.body;
    return Doc(r);
  }
  Response Answer(const Json& doc, const Json& answer, const std::shared_ptr<Stream>& from) {
    Json body = {{"run", doc["run"]}, {"dialog", doc["dialog"]["id"]}};
    body.update(answer);
    return Call("/api/methods/answer", body, from);
  }

  // The method documents `watcher` receives until one satisfies `done`; null after kEventWait.
  Json WaitFor(const std::function<bool(const Json&)>& done, const std::shared_ptr<Stream>& watcher) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (auto event = watcher->Next(deadline)) {
      if (event->name == "method" && done(event->data)) return event->data;
    }
    ADD_FAILURE() << "no such method document in time; the last: " << Doc(Call("/api/methods/current", {}, page_));
    return nullptr;
  }
  // Watching from other_ by default also shows that a page other than the owner sees each dialog.
  Json Dialog(const char* kind, const std::shared_ptr<Stream>& watcher = nullptr) {
    return WaitFor([&](const Json& d) { return d["state"] == "dialog" && d["dialog"]["kind"] == kind; },
                   watcher ? watcher : other_);
  }
  Json Ended(const std::shared_ptr<Stream>& watcher = nullptr) {
    return WaitFor([](const Json& d) { return d["state"] == "ended"; }, watcher ? watcher : other_);
  }

  // A ddhost process of its own reads the device: `ddhost ARGS --device ADDRESS --json`.
  double ReadValue(const std::string& variable) {
    Json read = gnx::testing::DdhostJson(address_, {"read", variable});
    // A read that gives no JSON yields -1, which no check below expects.
    return read.is_null() ? -1 : read["values"][0]["value"].get<double>();
  }
  bool LoopCurrentFixed() {
    Json status = gnx::testing::DdhostJson(address_, {"status"});
    return (status.value("deviceStatus", 0) & hart::kLoopCurrentFixed) != 0;
  }

  // Members are destroyed in reverse order: runs_ ends first, aborting and waiting for a run, then
  // the hub, session and transport; events_, dialogs_ and clock_ outlive them all.
  hart::ManualClock clock_;
  EventHub events_;
  Dialogs dialogs_{events_};
  std::unique_ptr<gnx::testing::DdsimProcess> ddsim_;
  std::string address_;
  // Declared before host_, which takes the module's data model.
  std::unique_ptr<host::LoadedModule> module_ = gnx::testing::LinkedModule();
  ref::Host host_{&module_->data_model()};
  std::unique_ptr<hart::Transport> transport_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<DeviceHub> hub_;
  std::unique_ptr<MethodRuns> runs_;
  std::shared_ptr<Stream> page_;   // the page that starts the runs
  std::shared_ptr<Stream> other_;  // another page, watching
};

TEST_F(MethodRunsTest, Automatic4mASetsTheLowerRangeValueThroughItsDialogs) {
  Json started = Start("automatic_4mA");
  EXPECT_EQ(started["schema"], "ddhost-serve-method/1");
  EXPECT_EQ(started["method"], "automatic_4mA");
  EXPECT_EQ(started["owner"], page_->id());
  EXPECT_TRUE(started["outcome"].is_null());

  Json shown = Dialog("select");
  EXPECT_EQ(shown["dialog"]["options"], Json({"Set as 4 mA value", "Read new value"}));
  // The prompt shows the pressure the scenario holds.
  EXPECT_THAT(shown["dialog"]["prompt"].get<std::string>(), HasSubstr("250"));
  // Option 0 sets the applied pressure as the 4 mA value; the method then asks again.
  Response taken = Answer(shown, {{"select", 0}}, page_);
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(Doc(taken)["log"].back()["kind"], "selected");

  Json again = Dialog("select");
  EXPECT_GT(again["dialog"]["id"], shown["dialog"]["id"]) << "each dialog has an id of its own";
  // Read by a separate process, so the value comes from the device and not from the session's
  // cache.
  EXPECT_NEAR(ReadValue("lower_range_value"), 250.0, 1e-3) << "the device took the applied pressure";
  // Option 1 reads the new value and leads to a third selection, where the run is aborted.
  ASSERT_EQ(Answer(again, {{"select", 1}}, page_).status, 200);

  Json third = Dialog("select");
  ASSERT_EQ(Call("/api/methods/abort", {{"run", third["run"]}}, page_).status, 200);
  Json ended = Ended();
  // An abort is not a failure: ok stays true and aborted tells them apart.
  EXPECT_EQ(ended["outcome"]["ok"], true) << ended;
  EXPECT_EQ(ended["outcome"]["aborted"], true);
  EXPECT_TRUE(ended["dialog"].is_null());
  // A page that missed the events gets the same final document from GET.
  EXPECT_EQ(Doc(Call("/api/methods/current", {}, other_)), ended);
}

TEST_F(MethodRunsTest, AnAbortOfSimCurrentRunsItsAbortMethodOnTheDevice) {
  Start("sim_current");
  Json edit = Dialog("edit");
  EXPECT_EQ(edit["dialog"]["variable"]["name"], "simulation_current");
  EXPECT_EQ(edit["dialog"]["variable"]["kind"], "float");
  EXPECT_EQ(edit["dialog"]["variable"]["ranges"], Json::parse(R"([{"min": 3.6, "max": 22.5}])"));
  // An edit's value comes as text and is read against the variable's kind and range.
  ASSERT_EQ(Answer(edit, {{"value", "12"}}, page_).status, 200);
  Json next = Dialog("edit");
  EXPECT_TRUE(LoopCurrentFixed()) << "the simulation holds the loop current";
  // The log line is the run's label and the entered value.
  EXPECT_EQ(next["log"].back(), Json({{"kind", "entered"}, {"text", "SIM. CURRENT: 12"}}));

  // Answers the dialog cannot take leave it shown.
  struct Case {
    const char* what;
    Json answer;
    int status;
  };
  // A text that is no number or is outside 3.6–22.5 gives 422 naming the variable; a value that is
  // not text or an answer of another kind gives 400.
  const Case cases[] = {
      {"no number", {{"value", "twelve"}}, 422},
      {"out of range", {{"value", "99"}}, 422},
      {"no value", {{"value", true}}, 400},
      {"a selection", {{"select", 0}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = Answer(next, c.answer, page_);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 422) {
      EXPECT_EQ(Doc(r)["variable"], "simulation_current");
    }
    // After each refusal the dialog shown is unchanged, so the page may answer it again.
    EXPECT_EQ(Doc(Call("/api/methods/current", {}, page_))["dialog"], next["dialog"]);
  }

  ASSERT_EQ(Call("/api/methods/abort", {{"run", next["run"]}}, other_).status, 200) << "any page aborts";
  Json ended = Ended();
  EXPECT_EQ(ended["outcome"]["aborted"], true) << ended;
  // The module's abort method switched the simulation off, so the run's outcome is ok though
  // aborted.
  EXPECT_EQ(ended["outcome"]["ok"], true) << "the module ran its abort method itself";
  EXPECT_FALSE(LoopCurrentFixed());
  EXPECT_EQ(ReadValue("switch_sim"), 0) << "abort_simulation switched the simulation off";
}

TEST_F(MethodRunsTest, TheOwnerPagesStreamClosingAbortsTheRun) {
  Start("sim_current");
  Json edit = Dialog("edit");
  ASSERT_EQ(Answer(edit, {{"value", "16"}}, page_).status, 200);
  Dialog("edit");
  // Closing a page that only watched leaves the run going, so a new watcher still finds the
  // dialog.
  events_.Close(other_);  // a page that only watched goes: nothing happens
  auto watcher = events_.Open();
  EXPECT_EQ(Doc(Call("/api/methods/current", {}, watcher))["state"], "dialog");
  // Closing the owner's page is what aborts; the new watcher sees the end because other_ is
  // closed.
  events_.Close(page_);
  Json ended = Ended(watcher);
  EXPECT_EQ(ended["outcome"]["aborted"], true) << ended;
  EXPECT_EQ(ended["log"].back()["kind"], "aborted");
  EXPECT_EQ(ReadValue("switch_sim"), 0);
}

TEST_F(MethodRunsTest, OneRunAtATimeAnsweredOnlyByItsOwner) {
  Json started = Start("sim_current");
  Json edit = Dialog("edit");

  // The second start fails while the first run still waits in its dialog, naming the method that
  // holds the device.
  Response second = Call("/api/methods/start", {{"method", "automatic_4mA"}}, other_);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(Doc(second)["busy"], "method sim_current");

  Json seen = Doc(Call("/api/methods/current", {}, other_));
  EXPECT_EQ(seen["dialog"], edit["dialog"]) << "another page sees the dialog";
  Response foreign = Answer(edit, {{"value", "12"}}, other_);
  // Any page sees the dialog but only the owner's page answers it.
  EXPECT_EQ(foreign.status, 403) << foreign.body;

  struct Case {
    const char* what;
    Json body;
  };
  const Case wrong[] = {
      {"an earlier dialog", {{"run", edit["run"]}, {"dialog", edit["dialog"]["id"].get<int>() - 1}, {"ok", true}}},
      {"another run", {{"run", edit["run"].get<int>() + 1}, {"dialog", edit["dialog"]["id"]}, {"value", "12"}}},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call("/api/methods/answer", c.body, page_).status, 409);
  }
  EXPECT_EQ(Call("/api/methods/abort", {{"run", edit["run"].get<int>() + 1}}, page_).status, 409);
  // The busy check comes before the method is looked up, so an unknown name gives 409 rather than
  // 404 while a run goes.
  EXPECT_EQ(Call("/api/methods/start", {{"method", "no_such_method"}}, page_).status, 409) << "busy first";

  // Ends the run before teardown; the outcome is then recorded as aborted.
  ASSERT_TRUE(runs_->AbortAndWait(20s));
  EXPECT_EQ(Doc(Call("/api/methods/current", {}, page_))["outcome"]["aborted"], true);
}

TEST_F(MethodRunsTest, AbortAndWaitEndsARunWaitingInADialog) {
  Start("sim_current");
  Json edit = Dialog("edit");
  ASSERT_EQ(Answer(edit, {{"value", "12"}}, page_).status, 200);
  Dialog("edit");
  ASSERT_TRUE(runs_->AbortAndWait(20s));
  Json ended = Doc(Call("/api/methods/current", {}, page_));
  EXPECT_EQ(ended["state"], "ended");
  EXPECT_EQ(ended["outcome"]["aborted"], true);
  EXPECT_EQ(ReadValue("switch_sim"), 0);
  // AbortAndWait leaves MethodRuns stopping for good, so every later start gives 503.
  EXPECT_EQ(Call("/api/methods/start", {{"method", "sim_current"}}, page_).status, 503) << "the server is ending";
}

TEST_F(MethodRunsTest, AStartNamesAMethodOfTheDeviceFromAnOpenStream) {
  EXPECT_EQ(Doc(Call("/api/methods/current", {}, page_)),
            Json({{"schema", "ddhost-serve-method/1"}, {"run", nullptr}}));
  // With no run yet, an answer or abort names no current run and gives 409.
  EXPECT_EQ(Call("/api/methods/answer", {{"run", 1}, {"dialog", 1}, {"ok", true}}, page_).status, 409) << "no run yet";
  EXPECT_EQ(Call("/api/methods/abort", {{"run", 1}}, page_).status, 409);
  struct Case {
    const char* what;
    Json body;
    int status;
  };
  const Case cases[] = {
      {"no method", {{"name", "sim_current"}}, 400},
      {"no such method", {{"method", "no_such_method"}}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call("/api/methods/start", c.body, page_).status, c.status);
  }
  auto gone = events_.Open();
  events_.Close(gone);
  // A stream that has closed cannot own a run, so the start is refused with 400.
  EXPECT_EQ(Call("/api/methods/start", {{"method", "sim_current"}}, gone).status, 400);
  // Nothing of the refused starts holds the session.
  Start("sim_current");
  // Refused starts began no run, so the first start that succeeds is run 1.
  EXPECT_EQ(Dialog("edit")["run"], 1);
  ASSERT_TRUE(runs_->AbortAndWait(20s));
}

// The name the dialogs of a write's actions show: each pre- and post-edit action once.
TEST_F(MethodRunsTest, AWritesActionsAreNamedForTheirDialogs) {
  // A variable named twice adds its actions once; pressure_damping has no pre- or post-edit action
  // and so gives an empty name.
  EXPECT_EQ(Dialogs::ActionsOf(*session_, {"security_locking", "pressure_damping", "security_locking"}),
            "preedit_security_locking, postedit_security_locking");
  EXPECT_EQ(Dialogs::ActionsOf(*session_, {"pressure_damping"}), "");
}

}  // namespace
}  // namespace gnx::web
