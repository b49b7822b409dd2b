// The body dispatch, the prologue every body makes and the abort runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "testing/recording_context.h"

namespace gnx::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The same texts as in the diagnosis tests. They must match the body texts exactly.
const std::string kSimPrompt = "SIM. CURRENT|049SIM. STROMAUSGANG";
const std::string kResetPrompt = "Reset value?|049Wert zuruecksetzen?";
const std::string kYesNo = "Yes;No|049Ja;Nein";

// Log form of a prologue: context creation and second interface, followed by the given
// status-handling lines.
Lines Settings(const std::string& name, const Lines& settings) {
  return Cat({{"CreateMethodContext(" + name + ")", "SecondInterface"}, settings});
}
// Log lines for kDiagnosisSettings, in its order B, A, C.
const Lines kBAC = {"StatusHandlingB(0)", "StatusHandlingA(255, 0)", "StatusHandlingC(255, 0)"};

class MethodFrameTest : public MethodBodyTest {};

// None of these near misses of catalogue names may run a body: differing case, stray spaces, a
// dropped prefix, post_edit_40 and these lin_table_ numbers. Neither the trace nor the log may
// show any call.
TEST_F(MethodFrameTest, NameThatIsNoMethodTouchesNothing) {
  for (const char* name :
       {"", "Automatic_4mA", "automatic_4mA ", " automatic_4mA", "AUTOMATIC_4MA", "lin_table_0_changed",
        "lin_table_22_changed", "lin_table_01_changed", "ResetCCFMethod", "post_edit_40", "read_pv"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(Traced([&] { Run(name); }), IsEmpty());
    EXPECT_THAT(script_.log, IsEmpty());
  }
}

// The status and text buffers come first, then the context and its second interface,
// then the body's status-handling settings in its own order.
struct PrologueRow {
  Lines buffers;   // SetLength of each buffer, in creation order
  Lines settings;  // after SecondInterface
};

// Trace forms of the settings, as calls on MethodContext, unlike the log forms in kBAC. kTAD puts
// A before D, an order the diagnosis bodies do not use.
const Lines kB = {"MethodContext.StatusHandlingB(0)"};
const Lines kTBAC = {"MethodContext.StatusHandlingB(0)", "MethodContext.StatusHandlingA(255, 0)",
                     "MethodContext.StatusHandlingC(255, 0)"};
const Lines kTBDAC = {"MethodContext.StatusHandlingB(0)", "MethodContext.StatusHandlingD(0)",
                      "MethodContext.StatusHandlingA(255, 0)", "MethodContext.StatusHandlingC(255, 0)"};
const Lines kTAD = {"MethodContext.StatusHandlingA(255, 0)", "MethodContext.StatusHandlingD(0)"};
// kStatus is one buffer of length 3, and kStatusText adds a second buffer of length 60 after it.
const Lines kStatus = {"CharBuffer.SetLength(3:i32)"};
const Lines kStatusText = {"CharBuffer.SetLength(3:i32)", "CharBuffer.SetLength(60:i32)"};

// Expected prologue for each catalogue name except the lin_table_ ones, which the test handles
// itself. {{}, {}} means the body creates no buffer and sets no status handling before its
// context.
const std::map<std::string, PrologueRow>& PrologueRows() {
  static const auto* rows = new std::map<std::string, PrologueRow>{
      {"method_actualize_default_values", {kStatus, kB}},
      {"automatic_4mA", {kStatus, kB}},
      {"automatic_20mA", {kStatus, kB}},
      {"automatic_bias", {kStatus, kB}},
      {"automatic_low_sensor_cal", {kStatusText, kB}},
      {"automatic_high_sensor_cal", {kStatusText, kB}},
      {"abort_simulation", {kStatus, kTBAC}},
      {"sim_current", {kStatus, kTBAC}},
      {"abort_dynamic", {kStatus, kTBAC}},
      {"last_diag_meth", {kStatus, kTBAC}},
      {"sensor_pres_min_meth", {kStatus, kTBAC}},
      {"sensor_pres_max_meth", {kStatus, kTBAC}},
      {"int_count_high_meth", {kStatus, kTBAC}},
      {"temp_value_min_meth", {kStatus, kTBAC}},
      {"temp_value_max_meth", {kStatus, kTBAC}},
      {"post_edit_37", {kStatus, kTBAC}},
      {"post_edit_38", {kStatus, kTBAC}},
      {"post_edit_39", {kStatus, kTBAC}},
      {"automatic_zero_correction", {kStatusText, kB}},
      {"__GNX__ResetCCFMethod", {kStatus, kTBDAC}},
      {"post_edit_linearisation_mode", {kStatus, {}}},
      {"post_edit_pressure_unit_edit", {kStatus, {}}},
      {"post_read_pressure_unit_edit", {{}, {}}},
      {"post_edit_lin_units_edit", {kStatus, {}}},
      {"post_read_lin_units_edit", {{}, {}}},
      {"preedit_security_locking", {{}, {}}},
      {"postedit_security_locking", {{}, {}}},
      {"pre_edit_display_at_04_OFFLINE", {{}, {}}},
      {"post_edit_display_at_04_OFFLINE", {{}, {}}},
      {"postread_instr_and_softw_no", {{}, {}}},
      {"__GNX__init_download", {kStatus, kTAD}},
      {"__GNX__post_download", {{}, kTAD}},
      {"__GNX__post_upload", {{}, {}}},
      {"__GNX__pre_download", {kStatus, kTAD}},
  };
  return *rows;
}

// Runs once for every name in kMethodNames, and each test is named after its method.
class EveryMethodTest : public MethodBodyTest, public ::testing::WithParamInterface<const char*> {};

// Every name of the catalogue runs a body of its own in a context of its own, created for
// the host's Obj; an abort requested from the start ends even the endless ones.
TEST_P(EveryMethodTest, RunsItsBodyInItsOwnFrame) {
  const std::string name = GetParam();
  // An empty call name makes the abort pending from the first check onward, so even the looping
  // bodies end.
  script_.AbortAfter("", 1);
  Lines trace = Traced([&] { Run(name); });

  ASSERT_GE(script_.log.size(), 2u);
  EXPECT_EQ(script_.log[0], "CreateMethodContext(" + name + ")");
  EXPECT_EQ(script_.log[1], "SecondInterface");
  // Every host object the script saw must be the fixture's Obj.
  for (const IHostObject* obj : script_.objs) EXPECT_EQ(obj, obj_.get());
  EXPECT_THAT(script_.problems, IsEmpty());

  PrologueRow row;
  // lin_table_ bodies create no buffers and set no status handling.
  if (name.starts_with("lin_table_")) {
    row = {{}, {}};
  } else {
    ASSERT_TRUE(PrologueRows().contains(name)) << "no prologue row for " << name;
    row = PrologueRows().at(name);
  }
  Lines expected;
  // Each buffer appears as its creation followed by its SetLength, and all of them come before the
  // context is created.
  for (const std::string& length : row.buffers) expected.insert(expected.end(), {"new CharBuffer", length});
  expected.push_back("ComponentModel.CreateMethodContext(MethodDef, \"" + name + "\")");
  expected.push_back("MethodContext.SecondInterface");
  expected.insert(expected.end(), row.settings.begin(), row.settings.end());
  ASSERT_GE(trace.size(), expected.size());
  EXPECT_THAT(Lines(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              ElementsAreArray(expected));
  // Only the prologue prefix is compared. The line after it must not be another status-handling
  // call, so a row that lists too few settings fails.
  if (trace.size() > expected.size()) {
    EXPECT_THAT(trace[expected.size()], ::testing::Not(HasSubstr("StatusHandling")));
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryMethodTest, ::testing::ValuesIn(kMethodNames),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// automatic_bias is aborted at its list prompt with no abort method registered. The runner lists
// none both before and after, command 43 is never sent, and no item lookup happens.
TEST_F(MethodFrameTest, AbortWithAnEmptyListEndsTheBody) {
  script_.AbortAfter("select_from_list", 1);
  Lines trace = Traced([&] { Run("automatic_bias"); });
  ASSERT_GE(script_.log.size(), 4u);
  EXPECT_THAT(Lines(script_.log.end() - 4, script_.log.end()),
              ElementsAre(HasSubstr("select_from_list("), kAbortNow, "AbortMethods -> []", "AbortMethods -> []"));
  EXPECT_EQ(std::count(script_.log.begin(), script_.log.end(), "send(43) -> 0"), 0);
  for (const std::string& line : trace) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("ItemTable.Item")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("LookupMethod")));
  }
}

// abort_dynamic is seeded before the body adds abort_simulation, so both run in that order, each
// in its own context. The Yes makes abort_dynamic send 145 even though its checks report the
// pending abort.
TEST_F(MethodFrameTest, AbortMethodsRunInListOrderWithTheirOwnContexts) {
  script_.seed_abort_methods = {"abort_dynamic"};
  script_.selections = {0};  // abort_dynamic: Yes
  script_.AbortAfter("get_dev_var_value", 1);
  Run("sim_current");
  EXPECT_THAT(script_.log,
              ElementsAreArray(Cat(
                  {Settings("sim_current", kBAC),
                   {"add_abort_method(abort_simulation)", "assign_int(switch_sim, 1)",
                    "iassign(variable_array_index, 113)", "send(145) -> 0", kNoAbort, "SetLocals(status)",
                    "get_dev_var_value(" + Q(kSimPrompt) + ", {}, simulation_current)", kAbortNow,
                    "AbortMethods -> [abort_dynamic, abort_simulation]"},
                   Settings("abort_dynamic", kBAC),
                   {"SetLocals(rc, status)", "select_from_list(" + Q(kResetPrompt) + ", {}, " + Q(kYesNo) + ") -> 0",
                    kAbortNow, "send(145) -> 0", kAbortNow},
                   Settings("abort_simulation", kBAC),
                   {"assign_int(switch_sim, 0)", "iassign(variable_array_index, 113)", "send(145) -> 0", kAbortNow,
                    "AbortMethods -> [abort_dynamic, abort_simulation]"}})));
  // The contexts of the abort methods must also be created for the fixture's Obj.
  for (const IHostObject* obj : script_.objs) EXPECT_EQ(obj, obj_.get());
  EXPECT_THAT(script_.problems, IsEmpty());
}

// The switch-on write answers 6, so sim_current removes abort_simulation before the abort at the
// shown code. Only the seeded abort_dynamic runs, and its No sends nothing.
TEST_F(MethodFrameTest, RemovedAbortMethodIsNotRun) {
  script_.seed_abort_methods = {"abort_dynamic"};
  script_.codes = {6};       // switching simulation on fails
  script_.selections = {1};  // abort_dynamic: No
  script_.AbortAfter("display_response_status", 1);
  Run("sim_current");
  EXPECT_THAT(
      script_.log,
      ElementsAreArray(
          Cat({Settings("sim_current", kBAC),
               {"add_abort_method(abort_simulation)", "assign_int(switch_sim, 1)", "iassign(variable_array_index, 113)",
                "send(145) -> 6", kNoAbort, "remove_abort_method(abort_simulation)", "display_response_status(145, 6)",
                kAbortNow, "AbortMethods -> [abort_dynamic]"},
               Settings("abort_dynamic", kBAC),
               {"SetLocals(rc, status)", "select_from_list(" + Q(kResetPrompt) + ", {}, " + Q(kYesNo) + ") -> 1",
                kAbortNow, "AbortMethods -> [abort_dynamic]"}})));
}

// With InAbort true the abort check never fires: the method completes every step.
TEST_F(MethodFrameTest, AbortDuringAnAbortMethodIsIgnored) {
  // The abort matches every check and the write answers 7. The body still shows the code after the
  // check that reports the abort.
  script_.AbortAfter("", 1);
  script_.codes = {7};
  Run("abort_simulation", kTrue);
  EXPECT_THAT(script_.log,
              ElementsAreArray(Cat({Settings("abort_simulation", kBAC),
                                    {"assign_int(switch_sim, 0)", "iassign(variable_array_index, 113)",
                                     "send(145) -> 7", kAbortNow, "display_response_status(145, 7)", kAbortNow}})));
}

// The runner looks every abort method up in the item table before running it and asks
// the kernel for each of them afterwards.
TEST_F(MethodFrameTest, RunnerLooksUpEachAbortMethod) {
  // Dropping the context and buffer calls leaves the host-side sequence. It runs from the body's
  // context, through the item lookup of abort_simulation, its method and name, and its own
  // context, to the kernel lookup after it ran.
  script_.AbortAfter("get_dev_var_value", 1);
  Lines trace = Traced([&] { Run("sim_current"); });
  Lines host_side;
  std::copy_if(trace.begin(), trace.end(), std::back_inserter(host_side), [](const std::string& line) {
    return !line.starts_with("MethodContext.") && !line.starts_with("CharBuffer.") && line != "new CharBuffer";
  });
  EXPECT_THAT(host_side, ElementsAre("ComponentModel.CreateMethodContext(MethodDef, \"sim_current\")",
                                     "ComponentModel.Items -> ItemTable",
                                     "ItemTable.Item(ItemRef(abort_simulation,4)) -> ItemInstance",
                                     "ItemInstance.Method -> MethodDef", "ItemRef.Name -> \"abort_simulation\"",
                                     "ComponentModel.CreateMethodContext(MethodDef, \"abort_simulation\")",
                                     "Kernel.LookupMethod(ItemRef(abort_simulation,4)) -> MethodDef"));
}

// A seeded abort name with no item-table entry throws an Error that names it. abort_simulation,
// listed after it, never gets a context.
TEST_F(MethodFrameTest, AbortMethodMissingFromTheItemTableIsAnError) {
  script_.seed_abort_methods = {"no_such_method"};
  script_.AbortAfter("get_dev_var_value", 1);
  try {
    Run("sim_current");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no_such_method"));
  }
  EXPECT_EQ(std::count(script_.log.begin(), script_.log.end(), "CreateMethodContext(abort_simulation)"), 0);
}

TEST_F(MethodFrameTest, HostWithoutAContextIsAnError) {
  // A model that returns a null context makes Run throw an Error that mentions the method context
  // and the method's name.
  host().model().method_contexts = [](const HostObjectPtr&, const std::string&) { return MethodContextPtr(); };
  try {
    Run("automatic_4mA");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("method context"));
    EXPECT_THAT(e.what(), HasSubstr("automatic_4mA"));
  }
}

// A failing host operation ends the body as the failure of the call; no abort method runs
// and what was assigned stays.
TEST_F(MethodFrameTest, HostFailureEndsTheBodyWithoutAbortMethods) {
  // The second send, which is the first value write, fails after switch_sim was set to 1. The
  // Error ends the run, abort_simulation never gets a context, and switch_sim stays 1.
  script_.FailAt("send", 2);
  EXPECT_THROW(Run("sim_current"), Error);
  EXPECT_EQ(script_.log.back(), "send(145) -> 0 !! fails");
  EXPECT_EQ(std::count(script_.log.begin(), script_.log.end(), "CreateMethodContext(abort_simulation)"), 0);
  EXPECT_EQ(value("switch_sim"), Value(std::int32_t{1}));
}

}  // namespace
}  // namespace gnx::testing
