// The MethodContext builtins against a reference host around a small stand-in device.
#include "platform/methods/method_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "gnx/error.h"
#include "testing/test_device.h"

namespace gnx::methods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ServicesFixture;

class ContextTest : public ::testing::Test, public ServicesFixture {
 protected:
  void SetUp() override { Start(); }
};

// ---- reading and assigning ----

TEST_F(ContextTest, ReadsGiveTheValuesNumericMeaning) {
  struct Case {
    const char* what;
    Value stored;
    std::int16_t i;
    std::int32_t l;
    double f;
  };
  const Case cases[] = {
      {"empty", Value(), 0, 0, 0.0},
      {"short", Value(std::int16_t{-7}), -7, -7, -7.0},
      {"long beyond 16 bits keeps the low bits", Value(std::int32_t{70000}), 4464, 70000, 70000.0},
      {"unsigned 16-bit pattern", Value(std::int32_t{65535}), -1, 65535, 65535.0},
      {"double truncates", Value(-3.75), -3, -3, -3.75},
      {"double beyond 32 bits saturates", Value(1e12), static_cast<std::int16_t>(INT32_MAX), INT32_MAX, 1e12},
      {"numeric text", Value("12.5"), 12, 12, 12.5},
      {"other text", Value("abc"), 0, 0, 0.0},
      {"byte", Value(std::uint8_t{200}), 200, 200, 200.0},
  };
  auto ctx = Context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    values().Set("counter", c.stored);
    EXPECT_EQ(ctx->ivar_value("counter"), c.i);
    EXPECT_EQ(ctx->lvar_value("counter"), c.l);
    EXPECT_EQ(ctx->fvar_value("counter"), c.f);
    EXPECT_EQ(ctx->FloatValue("counter"), c.f);
  }
}

TEST_F(ContextTest, AssignmentsStoreTypedValues) {
  struct Case {
    const char* op;
    std::function<void(IMethodContext&)> assign;
    const char* variable;
    Value expected;
  };
  const Case cases[] = {
      {"iassign", [](IMethodContext& c) { c.iassign("counter", -2); }, "counter", Value(std::int16_t{-2})},
      {"lassign", [](IMethodContext& c) { c.lassign("counter", 100000); }, "counter", Value(std::int32_t{100000})},
      {"assign_int", [](IMethodContext& c) { c.assign_int("counter", 5); }, "counter", Value(std::int32_t{5})},
      {"fassign", [](IMethodContext& c) { c.fassign("pressure", 0.5f); }, "pressure", Value(0.5)},
      {"assign_float", [](IMethodContext& c) { c.assign_float("pressure", 0.1f); }, "pressure",
       Value(static_cast<double>(0.1f))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto ctx = Context();
    c.assign(*ctx);
    EXPECT_EQ(values().Get(c.variable), c.expected);
  }
}

TEST_F(ContextTest, VassignCopiesTheSourceAsItIsIncludingEmpty) {
  auto ctx = Context();
  values().Set("locking", Value(std::int32_t{1234}));
  ctx->vassign("locking_echo", "locking");
  EXPECT_EQ(values().Get("locking_echo"), Value(std::int32_t{1234}));
  values().Set("tag", Value("old"));
  ctx->vassign("tag", "marker");  // marker was never set
  EXPECT_TRUE(values().Get("tag").empty());
}

TEST_F(ContextTest, AVariableTheTableDoesNotHoldIsAClearErrorNamingIt) {
  const std::pair<const char*, std::function<void(IMethodContext&)>> cases[] = {
      {"ivar_value", [](IMethodContext& c) { c.ivar_value("no_such"); }},
      {"lvar_value", [](IMethodContext& c) { c.lvar_value("no_such"); }},
      {"fvar_value", [](IMethodContext& c) { c.fvar_value("no_such"); }},
      {"FloatValue", [](IMethodContext& c) { c.FloatValue("no_such"); }},
      {"iassign", [](IMethodContext& c) { c.iassign("no_such", 1); }},
      {"lassign", [](IMethodContext& c) { c.lassign("no_such", 1); }},
      {"assign_int", [](IMethodContext& c) { c.assign_int("no_such", 1); }},
      {"fassign", [](IMethodContext& c) { c.fassign("no_such", 1); }},
      {"assign_float", [](IMethodContext& c) { c.assign_float("no_such", 1); }},
      {"vassign", [](IMethodContext& c) { c.vassign("no_such", "counter"); }},
      {"vassign", [](IMethodContext& c) { c.vassign("counter", "no_such"); }},
      {"VarId", [](IMethodContext& c) { c.VarId("no_such"); }},
      {"get_dev_var_value", [](IMethodContext& c) { c.get_dev_var_value("x", {}, "no_such"); }},
      {"ivar_value", [](IMethodContext& c) { c.ivar_value("Counter"); }},  // names are case-sensitive
  };
  auto ctx = Context();
  for (const auto& [op, call] : cases) {
    SCOPED_TRACE(op);
    try {
      call(*ctx);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.source(), std::string("MethodContext.") + op);
      EXPECT_THAT(e.description(), HasSubstr("the device has no variable '"));
    }
  }
  EXPECT_TRUE(values().all().empty()) << "nothing was stored";
  EXPECT_TRUE(ui.shown.empty()) << "no dialog for an unknown variable";
  auto last = TranscriptLines().back();
  EXPECT_THAT(last, HasSubstr("\"error\":\"MethodContext.ivar_value: the device has no variable 'Counter'"));
}

// ---- when a method ends ----

TEST_F(ContextTest, AssignmentsWithoutSaveValuesAreRolledBackWhenTheModuleLetsGo) {
  values().Set("counter", Value(std::int16_t{1}));
  std::weak_ptr<MethodContext> host_side;
  {
    auto ctx = Context();
    ctx->iassign("counter", 2);
    ctx->iassign("counter", 3);
    ctx->iassign("marker", 9);  // was never set
    EXPECT_EQ(values().Get("counter"), Value(std::int16_t{3})) << "the kernel sees assignments at once";
    host_side = services().open().back();
    EXPECT_FALSE(Last().ended());
  }
  EXPECT_TRUE(services().open().empty());
  EXPECT_TRUE(host_side.expired()) << "an ended context is released";
  EXPECT_EQ(values().Get("counter"), Value(std::int16_t{1}));
  EXPECT_FALSE(values().all().contains("marker")) << "a variable that had no value has none again";
  EXPECT_THAT(
      TranscriptOf({"end"}),
      ElementsAre(
          R"({"method":"test_method","op":"end","args":{},"result":{"saved":false,"rolled_back":["counter","marker"]}})"));
}

TEST_F(ContextTest, SaveValuesKeepsWhatWasAssignedSoFarOnly) {
  {
    auto ctx = Context();
    ctx->iassign("counter", 5);
    ctx->save_values();
    ctx->iassign("marker", 1);  // after the save: noted afresh
    ctx->iassign("counter", 6);
  }
  EXPECT_EQ(values().Get("counter"), Value(std::int16_t{5}));
  EXPECT_FALSE(values().all().contains("marker"));
}

TEST_F(ContextTest, ValuesFromTheDeviceAreNeverRolledBack) {
  link.replies.push_back(Reply{.values = {{"pressure", Value(12.5)}}});
  {
    auto ctx = Context();
    ctx->fassign("pressure", 1.0f);
    auto status = host().factory().NewCharBuffer();
    status->SetLength(3);
    ctx->send(144, *status);
    ctx->iassign("index", 4);
  }
  EXPECT_EQ(values().Get("pressure"), Value(12.5));
  EXPECT_FALSE(values().all().contains("index"));
}

// An abort method runs nested, with its own context, which ends when the abort method
// returns: its unsaved assignments are gone before the next abort method starts, and
// what it saved outlives the aborted method too.
TEST_F(ContextTest, NestedAbortMethodContextsEndOnTheirOwn) {
  std::vector<Value> seen_by_second;
  module.AddMethod("main",
                   [&](IKernel& k, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag& in_abort) {
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ctx->add_abort_method("undo_unsaved");
                     ctx->add_abort_method("saving");
                     ctx->add_abort_method("observer");
                     ctx->iassign("counter", 1);
                     ctx->iassign("marker", 1);
                     ctx->acknowledge("go", {});
                     testing::AbortCheck(k, cm, *ctx, obj, in_abort, module);
                   });
  module.AddMethod("undo_unsaved",
                   [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
                     auto ctx = cm.CreateMethodContext(obj, name);
                     ctx->iassign("counter", 2);
                     ctx->iassign("pressure_unit", 8);
                   });
  module.AddMethod("saving", [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
    auto ctx = cm.CreateMethodContext(obj, name);
    ctx->iassign("marker", 7);
    ctx->save_values();
  });
  module.AddMethod("observer", [&](IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
    auto ctx = cm.CreateMethodContext(obj, name);
    seen_by_second = {values().Get("counter"), values().Get("pressure_unit"), values().Get("marker")};
  });
  Start();
  abort.Request();
  HostObjectPtr obj;
  Flag in_abort = kFalse;
  module.ExecuteMethodBody(host().kernel(), host().model(), "main", obj, in_abort);
  EXPECT_THAT(seen_by_second, ElementsAre(Value(std::int16_t{1}), Value(), Value(std::int16_t{7})));
  EXPECT_EQ(TranscriptOf({"begin"}).size(), 4u);
  EXPECT_TRUE(services().open().empty());
  EXPECT_TRUE(values().Get("counter").empty()) << "main's own assignment is rolled back";
  EXPECT_EQ(values().Get("marker"), Value(std::int16_t{7})) << "saved by the abort method";
  EXPECT_THAT(
      TranscriptOf({"end"}),
      ElementsAre(
          HasSubstr(
              R"("method":"undo_unsaved","op":"end","args":{},"result":{"saved":false,"rolled_back":["counter","pressure_unit"]})"),
          HasSubstr(R"("method":"saving","op":"end","args":{},"result":{"saved":true,"rolled_back":[]})"),
          HasSubstr(R"("method":"observer","op":"end")"),
          HasSubstr(R"("method":"main","op":"end","args":{},"result":{"saved":false,"rolled_back":["counter"]})")));
}

TEST_F(ContextTest, EndAllEndsContextsTheModuleStillHoldsLatestFirst) {
  auto outer = Context("outer");
  outer->iassign("counter", 1);
  auto inner = Context("inner");
  inner->iassign("counter", 2);
  services().EndAll();
  EXPECT_TRUE(values().Get("counter").empty()) << "inner put back 1, then outer put back nothing";
  auto ends = TranscriptOf({"end"});
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_THAT(ends[0], HasSubstr("\"inner\""));
  EXPECT_THAT(ends[1], HasSubstr("\"outer\""));
  EXPECT_THROW(outer->iassign("counter", 3), Error) << "a context used after its end fails";
  EXPECT_TRUE(values().Get("counter").empty());
  outer.reset();
  inner.reset();
  EXPECT_EQ(TranscriptOf({"end"}).size(), 2u) << "an ended context does not end twice";
}

// ---- VarId and prompts ----

TEST_F(ContextTest, VarIdIsThePositionAmongTheVariablesAndStable) {
  auto ctx = Context();
  EXPECT_EQ(ctx->VarId("pressure"), 1);
  EXPECT_EQ(ctx->VarId("counter"), 3);
  EXPECT_EQ(ctx->VarId("tag"), 8);
  auto other = Context();
  EXPECT_EQ(other->VarId("counter"), 3);
  EXPECT_EQ(services().VariableOfId(3), "counter");
  EXPECT_EQ(services().VariableOfId(0), "");
  EXPECT_EQ(services().VariableOfId(9), "");
}

TEST_F(ContextTest, PromptFieldsShowValuesWithTheirDisplayFormat) {
  values().Set("pressure", Value(1.23456));
  values().Set("pressure_unit", Value(std::int16_t{8}));
  values().Set("counter", Value(std::int32_t{42}));
  values().Set("locking", Value(std::int32_t{839}));
  values().Set("tag", Value("PT-101"));
  auto ctx = Context();
  const std::int32_t p = ctx->VarId("pressure"), u = ctx->VarId("pressure_unit"), c = ctx->VarId("counter"),
                     l = ctx->VarId("locking"), t = ctx->VarId("tag"), i = ctx->VarId("index");
  struct Case {
    const char* prompt;
    std::vector<std::int32_t> ids;
    const char* shown;
  };
  const Case cases[] = {
      {"P >%{0} %{1}|049D >%{0} %{1}", {p, u}, "P >1.23 mbar"},
      {"%{1}%{0}", {p, u}, "mbar1.23"},
      {"count %{0}", {c}, "count   42"},
      {"empty %{0}.", {i}, "empty ."},
      {"text %{0}", {t}, "text PT-101"},
      {"code %{0}", {l}, "code ***"},
      {"no id %{0} %{1}", {p, 0}, "no id 1.23 <id 0?>"},
      {"unknown id %{0}", {4711}, "unknown id <id 4711?>"},
      {"beyond %{2}", {p, u}, "beyond <%{2}?>"},
      {"not fields: 100% %{x} %{ %{}", {p}, "not fields: 100% %{x} %{ %{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    ctx->acknowledge(c.prompt, c.ids);
    EXPECT_EQ(ui.shown.back(), std::string("acknowledge: ") + c.shown);
  }
}

TEST_F(ContextTest, PromptsAndDictionaryTextsTakeTheUsersLanguage) {
  struct Case {
    const char* language;
    const char* dictionary;
    const char* prompt;
  };
  const Case cases[] = {
      {"en", "Press OK", "P >1.00 bar"},
      {"de", "OK drücken", "D >1.00 bar"},
      {"fr", "Appuyer sur OK", "P >1.00 bar"},
      {"kt", "Press OK", "P >1.00 bar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ui.shown.clear();
    Start(c.language);
    values().Set("pressure", Value(1.0));
    values().Set("pressure_unit", Value(std::int16_t{7}));
    auto ctx = Context();
    EXPECT_EQ(ctx->DictionaryText("Press OK|fr|Appuyer sur OK|de|OK drücken"), c.dictionary);
    std::array<std::int32_t, 3> ids{ctx->VarId("pressure"), ctx->VarId("pressure_unit"), 0};
    ctx->acknowledge("P >%{0} %{1}|049D >%{0} %{1}", ids);
    EXPECT_EQ(ui.shown.back(), std::string("acknowledge: ") + c.prompt);
  }
}

TEST_F(ContextTest, SetLocalsKeepsTheLatestCollectionForPrompts) {
  auto ctx = Context();
  std::int32_t rc = 0;
  std::array<std::int32_t, 3> varid{3, 0, 0};
  auto status = host().factory().NewCharBuffer();
  status->SetLength(3);
  auto first = std::make_shared<KeyedCollection>();
  first->Add("rc", &rc);
  ctx->SetLocals(first);
  auto second = std::make_shared<KeyedCollection>();
  second->Add("rc", &rc);
  second->Add("varid", std::span<std::int32_t>(varid));
  second->Add("status", status.get());
  ctx->SetLocals(second);
  rc = 1;  // locals are live: the prompt sees the value at the time it is shown
  ctx->acknowledge("x", {});
  EXPECT_EQ(ui.last_locals, second);
  EXPECT_EQ(Last().locals(), second);
  EXPECT_THAT(TranscriptOf({"SetLocals"}).back(),
              HasSubstr(R"("args":{"locals":{"rc":0,"varid":[3,0,0],"status":[0,0,0]}})"));
}

// ---- dialogs ----

TEST_F(ContextTest, DialogsGoToTheUserInterface) {
  values().Set("pressure", Value(2.0));
  ui.selections = {1};
  ui.float_edits = {2.5f, std::nullopt};
  auto ctx = Context();
  std::array<std::int32_t, 1> ids{ctx->VarId("pressure")};
  EXPECT_EQ(ctx->select_from_list("Pick|049Wahl", {}, "Yes;No|049Ja;Nein"), 1);
  float f = 1.0f;
  EXPECT_EQ(ctx->get_local_var_value("Value %{0}", ids, f), 0);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(ctx->get_local_var_value("Again", {}, f), 1) << "cancelled";
  EXPECT_EQ(f, 2.5f) << "a cancelled entry leaves the local alone";
  ctx->delayfor(8, "Device reset...", {});
  ctx->display_response_status(144, 5);
  ctx->display_response_status(145, 3);
  ctx->display_response_status(145, 64);
  ctx->display_response_status(144, 0x90);
  ctx->display_response_status(145, 9);
  ctx->display_response_status(99, 1);
  // The command's own text; else the common one (a communication-error byte by its bits);
  // else the number alone.
  EXPECT_THAT(ui.shown, ElementsAre("select: Pick [Yes|No]", "edit local 1: Value 2.00", "edit local 2.5: Again",
                                    "delay 8: Device reset...", "status 144/5: Too few data bytes received",
                                    "status 145/3: Passed parameter too large",
                                    "status 145/64: Command not implemented", "status 144/144: Framing error",
                                    "status 145/9: response code 9", "status 99/1: response code 1"));
  EXPECT_THAT(clock.sleeps(), ElementsAre(std::chrono::seconds(8)));
}

TEST_F(ContextTest, EditingADeviceVariableAssignsTheEntryInTheVariablesKind) {
  struct Case {
    const char* variable;
    std::optional<Value> entered;
    Value stored;
  };
  const Case cases[] = {
      {"pressure", Value(std::int16_t{3}), Value(3.0)},
      {"pressure", Value("4.5"), Value(4.5)},
      {"counter", Value(7.9), Value(std::int16_t{7})},
      {"counter", Value(std::int32_t{100000}), Value(std::int32_t{100000})},
      {"tag", Value("TT-2"), Value("TT-2")},
      {"pressure", std::nullopt, Value(-1.0)},  // cancelled: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    values().Set(c.variable, Value(-1.0));
    ui.edits = {c.entered};
    {
      auto ctx = Context();
      ctx->get_dev_var_value("Enter", {}, c.variable);
      EXPECT_EQ(values().Get(c.variable), c.stored);
    }
    EXPECT_EQ(values().Get(c.variable), Value(-1.0)) << "an edit is an assignment of the method";
  }
  EXPECT_EQ(ui.shown.front(), "edit pressure (Pressure, type 0, now -1:f64): Enter");
  ui.edits = {Value("fast")};
  auto ctx = Context();
  EXPECT_THROW(ctx->get_dev_var_value("Enter", {}, "pressure"), Error);
}

// ---- abort list ----

TEST_F(ContextTest, AbortListKeepsOrderAndRemovesTheFirstEntryOfAName) {
  module.AddMethod("first", {});
  module.AddMethod("second", {});
  Start();
  auto ctx = Context();
  ctx->add_abort_method("first");
  ctx->add_abort_method("second");
  ctx->add_abort_method("first");
  ctx->remove_abort_method("first");
  ctx->remove_abort_method("not_in_list");
  auto list = ctx->AbortMethods();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Name(), "second");
  EXPECT_EQ(list[1]->Name(), "first");
  for (const auto& ref : list) EXPECT_EQ(ref->Kind(), kMethodItem);
  EXPECT_TRUE(Context()->AbortMethods().empty()) << "the list belongs to one invocation";
  try {
    ctx->add_abort_method("no_such_method");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("the device has no method 'no_such_method'"));
  }
  EXPECT_EQ(ctx->AbortMethods().size(), 2u);
}

TEST_F(ContextTest, AbortRequestedFollowsTheAbortSource) {
  auto ctx = Context();
  EXPECT_EQ(ctx->AbortRequested(), kFalse);
  abort.Request();
  EXPECT_EQ(ctx->AbortRequested(), kTrue);
  EXPECT_EQ(ctx->AbortRequested(), kTrue);
}

// ---- sending ----

TEST_F(ContextTest, SendCarriesTheRequestValuesAndStoresTheReply) {
  values().Set("index", Value(std::int16_t{152}));
  link.replies.push_back(Reply{.response_code = 5, .status = {0x40}, .values = {{"pressure", Value(1.5)}}});
  link.replies.push_back(Reply{.response_code = 0, .values = {{"locking_echo", Value(std::int32_t{12})}}});
  auto ctx = Context();
  auto status = host().factory().NewCharBuffer();
  status->SetLength(3);
  status->SetByteAt(2, 0x99);  // a stale byte from an earlier reply
  ctx->send(144, *status);
  EXPECT_EQ(status->ByteAt(0), 5);
  EXPECT_EQ(status->ByteAt(1), 0x40);
  EXPECT_EQ(status->ByteAt(2), 0);
  EXPECT_EQ(values().Get("pressure"), Value(1.5));
  ctx->send_command_trans(144, 2);
  EXPECT_EQ(values().Get("locking_echo"), Value(std::int16_t{12})) << "in the variable's kind";
  ASSERT_EQ(link.sent.size(), 2u);
  const Exchange& plain = link.sent[0];
  EXPECT_EQ(plain.command_name, "read_param");
  EXPECT_EQ(plain.transaction, 1) << "a plain send takes the first transaction";
  EXPECT_FALSE(plain.explicit_transaction);
  EXPECT_EQ(plain.request, (std::vector<std::pair<std::string, Value>>{{"index", Value(std::int16_t{152})}}));
  EXPECT_THAT(plain.reply, ElementsAre("index", "pressure"));
  EXPECT_EQ(link.sent[1].transaction, 2);
  EXPECT_TRUE(link.sent[1].explicit_transaction);
  EXPECT_THAT(link.sent[1].reply, ElementsAre("index", "locking_echo"));
}

TEST_F(ContextTest, SendFailsClearlyAndStoresNothingOnABadCommandOrReply) {
  using Values = std::vector<std::pair<std::string, Value>>;
  struct Case {
    const char* what;
    std::function<void(IMethodContext&, ICharBuffer&)> call;
    Values received;
    const char* message;
    std::size_t reached_link;
  };
  auto send_144 = [](IMethodContext& c, ICharBuffer& s) { c.send(144, s); };
  const Case cases[] = {
      {"unknown command",
       [](IMethodContext& c, ICharBuffer& s) { c.send(99, s); },
       {},
       "the device describes no command 99",
       0},
      {"unknown transaction",
       [](IMethodContext& c, ICharBuffer&) { c.send_command_trans(144, 5); },
       {},
       "command 144 (read_param) has no transaction 5",
       0},
      {"reply names an unknown variable",
       send_144,
       {{"pressure", Value(9.0)}, {"bogus", Value(1.0)}},
       "names no variable of the device: 'bogus'",
       1},
      {"reply names a variable its layout does not carry",
       send_144,
       {{"pressure", Value(9.0)}, {"locking", Value(std::int16_t{1})}},
       "the reply to command 144 does not carry 'locking'",
       1},
      {"reply gives a text for a float",
       send_144,
       {{"index", Value(std::int16_t{3})}, {"pressure", Value("hello")}},
       "'hello' is not a number for 'pressure'",
       1},
      {"reply gives a text for an integer",
       send_144,
       {{"index", Value("3x")}, {"pressure", Value(9.0)}},
       "'3x' is not a number for 'index'",
       1},
      // The module describes no request for it: the host must not invent an empty one.
      {"a command without transactions is refused before anything is sent",
       [](IMethodContext& c, ICharBuffer& s) { c.send(38, s); },
       {{"pressure", Value(9.0)}},
       "command 38 (reset_flag) has no transaction: there is no request to send",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link.sent.clear();
    link.replies = {Reply{.response_code = 3, .values = c.received}};
    auto ctx = Context();
    auto status = host().factory().NewCharBuffer();
    status->SetLength(3);
    try {
      c.call(*ctx, *status);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.message));
    }
    EXPECT_EQ(link.sent.size(), c.reached_link);
    EXPECT_TRUE(values().Get("pressure").empty());
    EXPECT_TRUE(values().Get("index").empty());
    EXPECT_EQ(status->ByteAt(0), 0);
  }
}

// Values received are stored in their variable's kind, as entries are.
TEST_F(ContextTest, ReplyValuesAreStoredInTheirVariablesKind) {
  struct Case {
    const char* variable;
    Value received;
    Value stored;
  };
  const Case cases[] = {
      {"pressure", Value(std::int16_t{3}), Value(3.0)},
      {"pressure", Value("2.5"), Value(2.5)},
      {"pressure", Value(), Value()},
      {"index", Value(12.0), Value(std::int16_t{12})},
      {"index", Value(std::int32_t{70000}), Value(std::int32_t{70000})},
      {"index", Value("-7"), Value(std::int16_t{-7})},
  };
  auto ctx = Context();
  auto status = host().factory().NewCharBuffer();
  status->SetLength(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.received.Describe());
    values().Erase(c.variable);
    link.replies = {Reply{.values = {{c.variable, c.received}}}};
    ctx->send(144, *status);
    EXPECT_EQ(values().Get(c.variable), c.stored) << values().Get(c.variable).Describe();
  }
}

// The module may keep a context after the host has taken its services away: using it is a
// clear error, never a crash.
TEST_F(ContextTest, AContextKeptAfterTheServicesAreGoneFailsClearly) {
  auto other = std::make_unique<MethodServices>(host(), ServiceParts{&ui, &link, &clock, &abort, &transcript});
  other->Install();
  auto kept = Context("kept");
  kept->iassign("counter", 1);
  other.reset();
  EXPECT_TRUE(values().Get("counter").empty()) << "ended with its services";
  std::size_t lines = TranscriptLines().size();
  auto status = host().factory().NewCharBuffer();
  status->SetLength(3);
  const std::function<void()> calls[] = {
      [&] { kept->iassign("counter", 2); },    [&] { kept->select_from_list("Pick", {}, "Yes;No"); },
      [&] { kept->acknowledge("Go", {}); },    [&] { kept->send(144, *status); },
      [&] { kept->DictionaryText("a|de|b"); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(calls[i](), Error);
  }
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(values().Get("counter").empty());
  kept.reset();
  EXPECT_EQ(TranscriptLines().size(), lines) << "nothing reaches a transcript after the services are gone";
}

// A long session: contexts come and go, none is kept once ended.
TEST_F(ContextTest, EndedContextsAreReleased) {
  std::vector<std::weak_ptr<MethodContext>> ended;
  for (int i = 0; i < 50; ++i) {
    auto ctx = Context();
    ctx->iassign("counter", static_cast<std::int16_t>(i));
    ended.push_back(services().open().back());
    if (i % 2 == 0) services().EndAll();  // ended by the host first, released by the module after
  }
  EXPECT_TRUE(services().open().empty());
  for (const auto& w : ended) EXPECT_TRUE(w.expired());
  auto held = Context();
  services().EndAll();
  EXPECT_TRUE(services().open().empty());
  EXPECT_THROW(held->iassign("counter", 1), Error) << "a context the module still holds has ended";
}

// The host builds items for its own purposes (a command's number, how a prompt shows a
// variable); only the command it sends is the kernel's real work and keeps its diagnostics.
TEST_F(ContextTest, TheHostsOwnLookUpsLeaveNoDiagnostics) {
  module.noisy = {"read_param", "write_param", "pressure"};
  Start();
  auto ctx = Context();
  std::array<std::int32_t, 1> ids{ctx->VarId("pressure")};
  ctx->acknowledge("%{0}", ids);
  ctx->display_response_status(145, 7);
  ctx->get_dev_var_value("x", {}, "pressure");
  EXPECT_TRUE(host().diagnostics().lines.empty());
  auto status = host().factory().NewCharBuffer();
  status->SetLength(3);
  ctx->send(144, *status);
  EXPECT_THAT(host().diagnostics().lines, ElementsAre("read_param: reference evaluates to Nothing"));
}

TEST_F(ContextTest, StatusHandlingSettingsAreKeptInOrder) {
  auto ctx = Context();
  ctx->StatusHandlingB(0);
  ctx->StatusHandlingD(0);
  ctx->StatusHandlingA(255, 0);
  ctx->StatusHandlingC(255, 0);
  EXPECT_THAT(Last().status_handling(), ElementsAre("B(0)", "D(0)", "A(255,0)", "C(255,0)"));
  EXPECT_NE(ctx->SecondInterface(), nullptr);
}

TEST_F(ContextTest, BuiltinsLeaveOneTraceLineEach) {
  auto ctx = Context();
  host().trace().Clear();
  host().trace().Start();
  ctx->iassign("index", 152);
  ctx->lvar_value("index");
  host().trace().Stop();
  EXPECT_THAT(host().trace().lines(),
              ElementsAre(R"(MethodContext.iassign("index", 152))", R"(MethodContext.lvar_value("index") -> 152)"));
}

}  // namespace
}  // namespace gnx::methods
