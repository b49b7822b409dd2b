// Running a method as a host does: the body, the end of every context, failures.
#include "platform/methods/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gnx/error.h"
#include "platform/methods/method_context.h"
#include "platform/methods/script.h"
#include "testing/module_fixture.h"
#include "testing/test_device.h"

namespace gnx::methods {
namespace {

using testing::AbortCheck;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ServicesFixture;

class RunnerTest : public ::testing::Test, public ServicesFixture {};

TEST_F(RunnerTest, RunsTheBodyWithTheMethodsRecordAndNotInAbort) {
  std::string seen_name, passed_name;
  Flag seen_in_abort = 1;
  module.AddMethod("hello",
                   [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag& in_abort) {
                     seen_in_abort = in_abort;
                     auto* record = dynamic_cast<ref::MethodDef*>(obj.get());
                     seen_name = record ? record->name() : "no method record";
                     auto ctx = cm.CreateMethodContext(obj, name);
                     auto* host_side = dynamic_cast<MethodContext*>(ctx.get());
                     auto* passed = host_side ? dynamic_cast<ref::MethodDef*>(host_side->obj().get()) : nullptr;
                     passed_name = passed ? passed->name() : "no method record in the context";
                     ctx->iassign("counter", 1);
                   });
  Start();
  RunResult r = RunMethod(host(), "hello", services());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.abort_requested);
  EXPECT_EQ(seen_name, "hello");
  EXPECT_EQ(seen_in_abort, kFalse);
  EXPECT_EQ(passed_name, "hello") << "the record was passed on unchanged";
}

TEST_F(RunnerTest, ANameThatIsNoMethodIsAFailedRun) {
  Start();
  RunResult r = RunMethod(host(), "no_such_method", services());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the device has no method 'no_such_method'");
  EXPECT_EQ(module.executions, 0);
}

// The body fails after assigning, saving and receiving; the run reports the failure, every
// context ends (even one the body kept hold of), and only the unsaved assignment goes.
TEST_F(RunnerTest, AFailingBodyIsAFailedRunThatKeepsSavedAndDeviceValues) {
  MethodContextPtr kept;
  module.AddMethod("failing", [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
    auto ctx = cm.CreateMethodContext(obj, name);
    kept = cm.CreateMethodContext(obj, "leaked");
    kept->iassign("marker", 5);
    ctx->iassign("index", 1);
    ctx->save_values();
    ctx->fassign("pressure", 9.0f);
    ctx->iassign("counter", 3);
    ctx->send_command_trans(144, 1);
    ctx->ivar_value("not_a_variable");
    ctx->iassign("counter", 4);  // never reached
  });
  Start();
  link.replies.push_back(Reply{.values = {{"pressure", Value(1.5)}}});
  RunResult r = RunMethod(host(), "failing", services());
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("MethodContext.ivar_value: the device has no variable 'not_a_variable'"));
  EXPECT_TRUE(services().open().empty());
  ASSERT_NE(dynamic_cast<MethodContext*>(kept.get()), nullptr);
  EXPECT_TRUE(dynamic_cast<MethodContext*>(kept.get())->ended()) << "the context the body kept ended too";
  EXPECT_EQ(values().Get("index"), Value(std::int16_t{1})) << "saved";
  EXPECT_EQ(values().Get("pressure"), Value(1.5)) << "from the device";
  EXPECT_TRUE(values().Get("counter").empty()) << "assigned, not saved";
  EXPECT_TRUE(values().Get("marker").empty()) << "the held context ended too";
}

// A body that fails after registering abort methods: the host runs them (InAbort true, in
// order, each with its own context, the removed one left out) once the body has failed, and
// the run still counts as failed. Abort methods the module had begun itself do not run again.
TEST(FailedRunTest, RunsTheAbortMethodsRegisteredSoFar) {
  struct Case {
    const char* name;
    const char* fail_in;  // the abort method whose body throws, if any
    const char* error;
  } cases[] = {
      {"the body fails", "", "lost reply"},
      {"an abort method fails too", "switch_off",
       "lost reply (0x80004005); the abort method switch_off failed too: switch_off fails"},
  };
  const std::vector<std::string> expected{"switch_off", "switch_off_too"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeModule module;
    std::vector<std::string> ran;
    auto abort_method = [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj,
                            Flag& in_abort) {
      EXPECT_EQ(in_abort, kTrue);
      auto ctx = cm.CreateMethodContext(obj, name);
      ran.push_back(name);
      if (name == c.fail_in) throw std::runtime_error(name + " fails");
      ctx->assign_int("counter", 0);
      ctx->save_values();
    };
    module.AddMethod("switch_off", abort_method);
    module.AddMethod("switch_off_too", abort_method);
    module.AddMethod("never", abort_method);
    module.AddMethod("simulate",
                     [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
                       auto ctx = cm.CreateMethodContext(obj, name);
                       ctx->add_abort_method("switch_off");
                       ctx->add_abort_method("never");
                       ctx->add_abort_method("switch_off_too");
                       ctx->remove_abort_method("never");
                       ctx->assign_int("counter", 1);
                       ctx->save_values();
                       throw Error(kErrFail, "link", "lost reply");
                     });
    ref::Host host(&module);
    host.InitAll();
    testing::RecordingUi ui;
    testing::RecordingLink link;
    hart::ManualClock clock;
    ManualAbort abort;
    std::ostringstream text;
    JsonLinesTranscript transcript(text);
    RunResult r = RunMethod(host, "simulate", ServiceParts{&ui, &link, &clock, &abort, &transcript, "en", 839});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.abort_requested);
    EXPECT_THAT(r.error, HasSubstr(c.error));
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(r.abort_methods, expected);
    EXPECT_EQ(host.values().Get("counter"), Value(std::int32_t{0})) << "switched off";
    std::vector<std::string> contexts;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
      auto e = nlohmann::ordered_json::parse(line);
      const std::string op = e["op"].get<std::string>();
      if (op == "begin" || op == "end") contexts.push_back(e["method"].get<std::string>() + " " + op);
    }
    EXPECT_THAT(contexts, ElementsAre("simulate begin", "simulate end", "switch_off begin", "switch_off end",
                                      "switch_off_too begin", "switch_off_too end"));
  }
}

// A failure inside an abort method the module runs after an abort: the host does not start
// the abort methods a second time.
TEST(ScriptedRunTest, AFailureInsideTheModulesAbortMethodsDoesNotRunThemAgain) {
  testing::FakeModule module;
  int switched_off = 0;
  module.AddMethod("simulate",
                   [&](IKernel& k, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag& in_abort) {
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ctx->add_abort_method("switch_off");
                     ctx->acknowledge("go", {});
                     AbortCheck(k, cm, *ctx, obj, in_abort, module);
                   });
  module.AddMethod("switch_off",
                   [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ++switched_off;
                     throw Error(kErrFail, "link", "lost reply");
                   });
  ref::Host host(&module);
  host.InitAll();
  ScriptPlayer script(ParseScript("ok\nabort\n", "s.txt"), "s.txt");
  hart::ManualClock clock;
  RunResult r = RunMethod(host, "simulate", ServiceParts{&script, &script, &clock, &script, nullptr, "en", 839});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("lost reply"));
  EXPECT_EQ(switched_off, 1);
  EXPECT_TRUE(r.abort_methods.empty());
}

TEST_F(RunnerTest, NonErrorExceptionsAreFailedRunsToo) {
  module.AddMethod("throws", [](IKernel&, IComponentModel&, const std::string&, HostObjectPtr&, Flag&) {
    throw std::out_of_range("vector index");
  });
  Start();
  RunResult r = RunMethod(host(), "throws", services());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "vector index");
}

// A simulation in miniature, driven by a script: switch on, loop on entered values, and on
// abort the abort method switches off; the aborted body does nothing more.
TEST(ScriptedRunTest, AnAbortRunsTheAbortMethodAndEndsTheBody) {
  testing::FakeModule module;
  module.AddMethod("simulate",
                   [&](IKernel& k, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag& in_abort) {
                     auto status = cm.Factory().NewCharBuffer();
                     status->SetLength(3);
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ctx->add_abort_method("switch_off");
                     ctx->assign_int("counter", 1);
                     ctx->send(145, *status);
                     if (AbortCheck(k, cm, *ctx, obj, in_abort, module)) return;
                     for (;;) {
                       ctx->get_dev_var_value("SIM|049SIM", {}, "pressure");
                       if (AbortCheck(k, cm, *ctx, obj, in_abort, module)) return;
                       ctx->send(145, *status);
                       if (AbortCheck(k, cm, *ctx, obj, in_abort, module)) return;
                       if (status->ByteAt(0) != 0) ctx->display_response_status(145, status->ByteAt(0));
                     }
                   });
  module.AddMethod("switch_off",
                   [&](IKernel& k, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag& in_abort) {
                     auto status = cm.Factory().NewCharBuffer();
                     status->SetLength(3);
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ctx->assign_int("counter", 0);
                     ctx->send(145, *status);
                     AbortCheck(k, cm, *ctx, obj, in_abort, module);  // an abort method never aborts itself
                     ctx->save_values();
                   });
  ref::Host host(&module);
  host.InitAll();
  ScriptPlayer script(ParseScript("reply 0\n"
                                  "edit 12\n"
                                  "reply 7\n"
                                  "edit 13\n"
                                  "abort\n"
                                  "reply 0 locking=3\n",
                                  "sim.txt"),
                      "sim.txt");
  hart::ManualClock clock;
  std::ostringstream text;
  JsonLinesTranscript transcript(text);
  RunResult r = RunMethod(host, "simulate", ServiceParts{&script, &script, &clock, &script, &transcript, "en", 839});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(module.executions, 2);
  EXPECT_EQ(host.values().Get("counter"), Value(std::int32_t{0}));
  EXPECT_EQ(host.values().Get("locking"), Value(std::int16_t{3}));
  EXPECT_TRUE(host.values().Get("pressure").empty()) << "the entries were the aborted method's, not saved";
  EXPECT_EQ(host.model().method_contexts, nullptr) << "the services are taken away after the run";
  std::vector<std::string> ops;
  std::istringstream in(text.str());
  for (std::string line; std::getline(in, line);) {
    auto e = nlohmann::ordered_json::parse(line);
    ops.push_back(e["method"].get<std::string>() + " " + e["op"].get<std::string>());
  }
  EXPECT_THAT(ops,
              ElementsAre("simulate begin", "simulate add_abort_method", "simulate assign_int", "simulate send",
                          "simulate AbortRequested", "simulate get_dev_var_value", "simulate AbortRequested",
                          "simulate send", "simulate AbortRequested", "simulate display_response_status",
                          "simulate get_dev_var_value", "simulate AbortRequested", "simulate AbortMethods",
                          "switch_off begin", "switch_off assign_int", "switch_off send", "switch_off AbortRequested",
                          "switch_off save_values", "switch_off end", "simulate AbortMethods", "simulate end"));
}

// A method the host runs as an action of an edit or read: what it assigns belongs to that
// edit or read and stays, with or without save_values; run from a menu it is put back.
TEST_F(RunnerTest, AnActionsAssignmentsStayWithoutSaveValues) {
  module.AddMethod("mark", [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
    cm.CreateMethodContext(obj, name)->iassign("marker", 1);
  });
  for (bool as_action : {false, true}) {
    SCOPED_TRACE(as_action ? "as an action" : "from a menu");
    Start("en", 839, as_action);
    values().Set("marker", std::int16_t{0});
    RunResult r = RunMethod(host(), "mark", services());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(values().Get("marker"), Value(static_cast<std::int16_t>(as_action ? 1 : 0)));
  }
}

// The device's own actions, end to end: a unit read from the device stops the unit copying
// of the next edit, and a linearisation point's marker stays set.
TEST(ModuleActionsTest, ActionsOfTheModuleKeepTheirMarkers) {
  auto module = gnx::testing::LinkedModule();
  testing::RecordingUi ui;
  testing::RecordingLink link;
  hart::ManualClock clock;
  ManualAbort abort;
  struct Case {
    bool as_action;
    std::int16_t lin_units_after_edit;
  } cases[] = {{true, 8}, {false, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as_action ? "as actions" : "as menu methods");
    ref::Host host(&module->data_model());
    host.InitAll();
    ServiceParts parts{&ui, &link, &clock, &abort, nullptr, "en", 839, c.as_action};
    host.values().Set("linearisation_mode", std::int16_t{0});
    host.values().Set("pressure_unit_edit", std::int16_t{7});
    host.values().Set("lin_units_edit", std::int16_t{8});
    ASSERT_TRUE(RunMethod(host, "post_read_pressure_unit_edit", parts).ok);
    host.values().Set("pressure_unit_edit", std::int16_t{12});
    ASSERT_TRUE(RunMethod(host, "post_edit_pressure_unit_edit", parts).ok);
    EXPECT_EQ(host.values().Get("lin_units_edit").AsLong(), c.lin_units_after_edit);
    ASSERT_TRUE(RunMethod(host, "lin_table_5_changed", parts).ok);
    EXPECT_EQ(host.values().Get("lin_table_5_status_changed").AsLong(), c.as_action ? 1 : 0);
    EXPECT_TRUE(host.values().Get("lin_table_4_status_changed").empty());
  }
}

}  // namespace
}  // namespace gnx::methods
