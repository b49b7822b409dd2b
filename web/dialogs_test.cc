// Dialogs on their own, with the calling thread standing in for a method or for the actions
// of a write: the dialog each call shows, what an answer gives back, how an abort ends a wait.
#include "web/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "gnx/error.h"
#include "gnx/host.h"
#include "testing/module_fixture.h"

namespace gnx::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each test has one EventHub, one Dialogs publishing to it and one page opened at construction,
// which receives every method document; a std::async task or the test's own thread plays the
// method.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() { page_ = events_.Open(); }

  // The next method document `page_` receives that satisfies `done`; null after 20 s.
  Json WaitFor(const std::function<bool(const Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Skips other events and method documents that do not match, so a test can wait past the
    // earlier states of the same run.
    while (auto event = page_->Next(deadline)) {
      if (event->name == "method" && done(event->data)) return event->data;
    }
    ADD_FAILURE() << "no such method document in time: " << dialogs_.Document();
    return nullptr;
  }
  Json Shown(const char* kind) {
    return WaitFor([&](const Json& d) { return d["state"] == "dialog" && d["dialog"]["kind"] == kind; });
  }
  // The answer a page would send: the run and dialog id taken from the shown document with the
  // answer's keys merged in, and an HttpError turned into its error response so a test checks the
  // status.
  Response Answer(const Json& doc, const Json& answer, const std::string& stream) {
    Request r;
    Json body = {{"run", doc["run"]}, {"dialog", doc["dialog"]["id"]}};
    body.update(answer);
    r.body = body.dump();
    r.stream = stream;
    try {
      return JsonResponse(dialogs_.Answer(r));
    } catch (const HttpError& e) {
      return ErrorResponse(e.status(), e.what(), e.detail());
    }
  }

  // Declared before dialogs_, so the hub exists when the Dialogs is built on it and is destroyed
  // after it.
  EventHub events_;
  Dialogs dialogs_{events_};
  std::shared_ptr<Stream> page_;
  methods::Prompt prompt_{"Loop current will change", nullptr};
};

TEST_F(DialogsTest, TheActionsOfAWriteShowTheirDialogsToTheWritingPage) {
  struct Case {
    const char* what;
    bool fails;
  };
  // Both cases share one Dialogs, so the Owner's first dialog begins run 1 and then run 2, which
  // the check after the loop counts.
  for (const Case c : {Case{"the write goes well", false}, Case{"the write fails", true}}) {
    SCOPED_TRACE(c.what);
    // The Owner lives inside the try, so with c.fails the exception leaves its scope before the
    // catch and its end records the run as failed.
    auto write = std::async(std::launch::async, [&] {
      try {
        Dialogs::Owner owner(dialogs_, page_->id(), "pre_edit_range", "en");
        dialogs_.Acknowledge(prompt_);
        if (c.fails) throw Error(kErrFail, "session", "the device refused");
      } catch (const Error&) {
      }
    });
    // Acknowledge blocks the write thread until the answer below, so the dialog is awaited on the
    // stream rather than read once.
    Json shown = Shown("acknowledge");
    EXPECT_EQ(shown["method"], "pre_edit_range");
    EXPECT_EQ(shown["owner"], page_->id());
    EXPECT_EQ(shown["dialog"]["prompt"], prompt_.text);
    EXPECT_EQ(Answer(shown, {{"ok", true}}, page_->id()).status, 200);
    // Waiting for the write proves the answer released Acknowledge and the Owner's end finished
    // the run before the document is read.
    ASSERT_EQ(write.wait_for(20s), std::future_status::ready);
    Json ended = dialogs_.Document();
    EXPECT_EQ(ended["state"], "ended");
    EXPECT_EQ(ended["outcome"]["ok"], !c.fails) << ended;
    EXPECT_EQ(ended["log"], Json::parse(R"([{"kind": "acknowledged", "text": "Loop current will change"}])"));
  }
  EXPECT_EQ(dialogs_.Document()["run"], 2);
}

TEST_F(DialogsTest, ADialogWithNoRunAndNoOwnerFailsTheAction) {
  { Dialogs::Owner ended(dialogs_, page_->id(), "pre_edit_range", "en"); }
  EXPECT_THROW(dialogs_.Acknowledge(prompt_), Error) << "an owner's claim ends with it";
  EXPECT_TRUE(dialogs_.Document()["run"].is_null()) << "no run began";
  // A response status with no run records nothing and does not throw.
  dialogs_.ShowResponseStatus(6, 7, "in write protect mode");
  EXPECT_TRUE(dialogs_.Document()["run"].is_null());
}

// An abort ends the wait of every kind of dialog the way the end of the terminal's input does.
TEST_F(DialogsTest, AnAbortEndsEachKindOfWaitWithItsCancel) {
  methods::VariableView view{"damping", "DAMPING", Value(2.0), kFloat, "s"};
  struct Case {
    const char* kind;
    std::function<std::string()> ask;  // what the call gave back
  };
  // Each ask runs one kind of dialog call and turns its result into text, so all four kinds fit
  // one table.
  const Case cases[] = {
      {"acknowledge", [&] { return (dialogs_.Acknowledge(prompt_), std::string("returned")); }},
      {"select",
       [&] {
         return std::to_string(dialogs_.SelectFromList(prompt_, {"a", "b"}));
       }},
      {"edit", [&] { return dialogs_.EditDeviceVariable(prompt_, view) ? "a value" : "nothing"; }},
      {"editLocal", [&] { return dialogs_.EditLocalFloat(prompt_, 1.5f) ? "a value" : "nothing"; }},
  };
  // An aborted acknowledgement returns, a selection gives -1, and both edits give nothing, as a
  // cancel of each would.
  const char* expected[] = {"returned", "-1", "nothing", "nothing"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].kind);
    // Each case begins a run of its own, since an abort lasts until its run ends.
    dialogs_.Begin("sim_current", "SIM. CURRENT", page_->id(), "en");
    auto asked = std::async(std::launch::async, cases[i].ask);
    Shown(cases[i].kind);
    EXPECT_FALSE(dialogs_.abort_source().Requested());
    dialogs_.AbortCurrent();
    ASSERT_EQ(asked.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(asked.get(), expected[i]);
    EXPECT_TRUE(dialogs_.abort_source().Requested());
    EXPECT_TRUE(dialogs_.AbortCheck()());
    EXPECT_EQ(dialogs_.Document()["log"].back()["kind"], "aborted");
    // The abort ends the wait but not the run: the state stays running until End.
    EXPECT_EQ(dialogs_.Document()["state"], "running");
    dialogs_.End({});
    EXPECT_FALSE(dialogs_.AbortCheck()()) << "an abort lasts as long as its run";
  }
}

TEST_F(DialogsTest, AnEntryThatIsNoNumberIsRefusedAndTheDialogStays) {
  dialogs_.Begin("trim", "TRIM", page_->id(), "en");
  auto asked = std::async(std::launch::async, [&] { return dialogs_.EditLocalFloat(prompt_, 1.5f); });
  Json shown = Shown("editLocal");
  EXPECT_EQ(shown["dialog"]["value"], 1.5);
  Response refused = Answer(shown, {{"value", "abc"}}, page_->id());
  EXPECT_EQ(refused.status, 422);
  EXPECT_THAT(refused.body, HasSubstr("'abc' is not a number"));
  // A refused entry leaves the same dialog with the same id, so the next answer below uses the
  // document shown before.
  EXPECT_EQ(dialogs_.Document()["dialog"], shown["dialog"]);
  Response taken = Answer(shown, {{"value", 2.25}}, page_->id());
  ASSERT_EQ(taken.status, 200) << taken.body;
  // The answer's response is the document after it, with the dialog gone.
  EXPECT_TRUE(Json::parse(taken.body)["dialog"].is_null());
  ASSERT_EQ(asked.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(asked.get(), 2.25f);

  // A cancel of an entry is the method's to handle; of an acknowledgement, it aborts the run.
  auto cancelled = std::async(std::launch::async, [&] { return dialogs_.EditLocalFloat(prompt_, 1.5f); });
  EXPECT_EQ(Answer(Shown("editLocal"), {{"cancel", true}}, page_->id()).status, 200);
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_FALSE(dialogs_.abort_source().Requested());
  auto acknowledged = std::async(std::launch::async, [&] { dialogs_.Acknowledge(prompt_); });
  EXPECT_EQ(Answer(Shown("acknowledge"), {{"cancel", true}}, page_->id()).status, 200);
  acknowledged.get();
  EXPECT_TRUE(dialogs_.abort_source().Requested());
}

TEST_F(DialogsTest, ADelayShowsItsEndByTheMethodsClockAndDoesNotWait) {
  // A manual clock makes the delay's end fixed rather than read from the wall clock.
  hart::ManualClock clock(std::chrono::system_clock::from_time_t(1797148800));  // 2026-12-13T08:00:00Z
  auto module = gnx::testing::LinkedModule();
  ref::Host host(&module->data_model());
  dialogs_.Attach(host, &clock);
  dialogs_.Begin("dynamic", "DYNAMIC", page_->id(), "en");
  // ShowDelay returns at once; the test thread reads the document without any answer.
  dialogs_.ShowDelay(3, prompt_);
  Json shown = dialogs_.Document();
  EXPECT_EQ(shown["state"], "dialog");
  EXPECT_EQ(shown["dialog"]["kind"], "delay");
  EXPECT_EQ(shown["dialog"]["seconds"], 3);
  // The end is the manual clock's time plus the 3 seconds.
  EXPECT_EQ(shown["dialog"]["until"], "2026-12-13T08:00:03Z");
  EXPECT_EQ(Answer(shown, {{"ok", true}}, page_->id()).status, 400) << "a delay takes no answer";
  dialogs_.ShowResponseStatus(6, 7, "in write protect mode");
  // The log text joins the command, the response code and the status text.
  EXPECT_EQ(dialogs_.Document()["log"].back(),
            Json({{"kind", "response"}, {"text", "command 6: response code 7: in write protect mode"}}));
}

}  // namespace
}  // namespace gnx::web
