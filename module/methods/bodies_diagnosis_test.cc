// Simulation, the dynamic displays and their abort method, reset polling, clearing the
// configuration-changed flag and the table-entry writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/recording_context.h"

namespace gnx::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// These prompts are compared as exact strings with the texts the bodies pass, so a change to a
// body text must be made here too.
const std::string kSimPrompt = "SIM. CURRENT|049SIM. STROMAUSGANG";
const std::string kResetPrompt = "Reset value?|049Wert zuruecksetzen?";
const std::string kYesNo = "Yes;No|049Ja;Nein";

// Builds the log lines a diagnosis body starts with: context creation, second interface, then
// status handling B, an optional D, then A and C. This is the order of kDiagnosisSettings, and
// with with_d the order of kClearFlagSettings.
Lines Prologue(const std::string& name, bool with_d = false) {
  Lines lines = {"CreateMethodContext(" + name + ")", "SecondInterface", "StatusHandlingB(0)"};
  if (with_d) lines.push_back("StatusHandlingD(0)");
  return Cat({lines, {"StatusHandlingA(255, 0)", "StatusHandlingC(255, 0)"}});
}
// A parameter write as the log records it: the parameter index is assigned, command 145 is sent
// and answers code, then the abort check follows.
Lines Write(int parameter, int code, const std::string& check = kNoAbort) {
  return {"iassign(variable_array_index, " + std::to_string(parameter) + ")", "send(145) -> " + std::to_string(code),
          check};
}
// The lines a non-zero response adds: display_response_status with the command and the code, then
// its own abort check.
Lines Shown(int command, int code, const std::string& check = kNoAbort) {
  return {"display_response_status(" + std::to_string(command) + ", " + std::to_string(code) + ")", check};
}
// The frame logs its locals before each user call, and sim_current publishes only status.
Lines ValuePrompt(const std::string& check = kNoAbort) {
  return {"SetLocals(status)", "get_dev_var_value(" + Q(kSimPrompt) + ", {}, simulation_current)", check};
}
// abort_dynamic publishes rc and status before it asks. answer is the index the user picks, and 0
// is Yes.
Lines ResetQuestion(int answer, const std::string& check) {
  return {"SetLocals(rc, status)",
          "select_from_list(" + Q(kResetPrompt) + ", {}, " + Q(kYesNo) + ") -> " + std::to_string(answer), check};
}

class DiagnosisTest : public MethodBodyTest {
 protected:
  long Count(const std::string& line) const { return std::count(script_.log.begin(), script_.log.end(), line); }
};

// A failed value write shows the code and asks again; the abort at the next prompt switches
// simulation off exactly once and asks for nothing more.
TEST_F(DiagnosisTest, SimulationRunsUntilAbortedThenSwitchesOff) {
  // The switch-on write answers 0 and the first value write answers 9. The abort method's write
  // answers 0 after the two codes are used up, as the expected log shows.
  script_.codes = {0, 9};
  // The abort comes at the second value prompt, so the loop runs one full pass, including the
  // failed write and its shown code, before abort_simulation takes over.
  script_.AbortAfter("get_dev_var_value", 2);
  Run("sim_current");
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({Prologue("sim_current"),
                                                 {"add_abort_method(abort_simulation)", "assign_int(switch_sim, 1)"},
                                                 Write(113, 0),
                                                 ValuePrompt(),
                                                 Write(114, 9),
                                                 Shown(145, 9),
                                                 ValuePrompt(kAbortNow),
                                                 {"AbortMethods -> [abort_simulation]"},
                                                 Prologue("abort_simulation"),
                                                 {"assign_int(switch_sim, 0)"},
                                                 Write(113, 0, kAbortNow),
                                                 {"AbortMethods -> [abort_simulation]"}})));
  // Parameter 113 is written twice, once to switch simulation on and once by abort_simulation. The
  // value writes go to 114.
  EXPECT_EQ(Count("iassign(variable_array_index, 113)"), 2);
  EXPECT_EQ(value("switch_sim"), Value(std::int32_t{0}));
  EXPECT_THAT(script_.problems, IsEmpty());
}

// Code 6 on the switch-on write makes the body remove abort_simulation before it shows the code,
// so no value prompt and no abort method follow.
TEST_F(DiagnosisTest, SimulationThatCannotStartRemovesItsAbortMethod) {
  script_.codes = {6};
  Run("sim_current");
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({Prologue("sim_current"),
                                                 {"add_abort_method(abort_simulation)", "assign_int(switch_sim, 1)"},
                                                 Write(113, 6),
                                                 {"remove_abort_method(abort_simulation)"},
                                                 Shown(145, 6)})));
}

// Mirrors the body's table, but holds the parameter numbers the log is expected to show instead of
// ParameterNumber calls.
struct DisplayRow {
  const char* name;
  const char* value;
  const char* unit;  // null: one value field
  int parameter;
  const char* prompt;
};

// Every pass reads and shows the value; a failed read shows its code. The abort runs
// abort_dynamic, whose No sends nothing.
TEST_F(DiagnosisTest, DynamicDisplaysShowTheValueUntilAborted) {
  const DisplayRow rows[] = {
      {"last_diag_meth", "last_diagnostic", nullptr, 33, "LAST DIAGNOSTIC      >%{0}|049LETZT. DIAGN. CODE   >%{0}"},
      {"sensor_pres_min_meth", "sensor_pressure_min", "pressure_unit", 35,
       "PEAK HOLD P MIN        >%{0} %{1}|049SCHLEPPZ. P MIN           >%{0} %{1}"},
      {"sensor_pres_max_meth", "sensor_pressure_max", "pressure_unit", 36,
       "PEAK HOLD P MAX        >%{0} %{1}|049SCHLEPPZ. P MAX           >%{0} %{1}"},
      {"int_count_high_meth", "int_count_high", nullptr, 37,
       "INT. COUNTER HIGH     %{0}|049INT. ZAEHLER HIGH     %{0}"},
      {"temp_value_min_meth", "temperature_value_min", "temperature_units", 39,
       "PEAK HOLD T MIN     >%{0} %{1}|049SCHLEPPZ. T MIN      >%{0} %{1}"},
      {"temp_value_max_meth", "temperature_value_max", "temperature_units", 40,
       "PEAK HOLD T MAX     >%{0} %{1}|049SCHLEPPZ. T MAX      >%{0} %{1}"},
  };
  for (const DisplayRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    // For each row the first read answers 0 and the second answers 5, which is shown. The abort
    // comes at the second delay, and abort_dynamic hears No, so it sends nothing.
    script_.codes = {0, 5};
    script_.selections = {1};
    script_.AbortAfter("delayfor", 2);
    Run(row.name);

    // SetVarId logs one line and one check per id, so rows without a unit set only the value id.
    Lines ids = {std::string("VarId(") + row.value + ")", kNoAbort};
    if (row.unit) ids = Cat({ids, {std::string("VarId(") + row.unit + ")", kNoAbort}});
    // The id list given to delayfor has three slots, and unused ones print as 0. For example,
    // last_diag_meth gives {last_diagnostic,0,0}.
    const std::string shown = std::string("{") + row.value + "," + (row.unit ? row.unit : "0") + ",0}";
    auto show = [&](const std::string& check) {
      return Lines{"SetLocals(rc, varid, status)", "delayfor(3, " + Q(row.prompt) + ", " + shown + ")", check};
    };
    // The parameter index is assigned once, before the loop. Later passes only send read command
    // 144.
    EXPECT_THAT(script_.log,
                ElementsAreArray(Cat({Prologue(row.name),
                                      {"add_abort_method(abort_dynamic)"},
                                      ids,
                                      {"iassign(variable_array_index, " + std::to_string(row.parameter) + ")",
                                       "send(144) -> 0", kNoAbort},
                                      show(kNoAbort),
                                      {"send(144) -> 5", kNoAbort},
                                      Shown(144, 5),
                                      show(kAbortNow),
                                      {"AbortMethods -> [abort_dynamic]"},
                                      Prologue("abort_dynamic"),
                                      ResetQuestion(1, kAbortNow),
                                      {"AbortMethods -> [abort_dynamic]"}})));
    EXPECT_THAT(script_.problems, IsEmpty());
  }
}

// Yes writes back whatever parameter the display had selected, without selecting one.
TEST_F(DiagnosisTest, AbortDynamicWritesOnlyOnYes) {
  // answer is the list index picked, code is the write's response, and tail is what must follow
  // the question.
  struct Case {
    int answer;
    int code;
    Lines tail;
  };
  // Yes writes, and shows a failing code. No (1) and any other non-zero index return before
  // sending. No iassign comes before the send, so the write uses whatever index the context
  // already holds.
  const Case cases[] = {
      {0, 0, {"send(145) -> 0", kNoAbort}},
      {0, 7, Cat({{"send(145) -> 7", kNoAbort}, Shown(145, 7)})},
      {1, 0, {}},
      {2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Fresh();
    script_.selections = {c.answer};
    script_.codes = {static_cast<std::uint8_t>(c.code)};
    Run("abort_dynamic", kTrue);
    EXPECT_THAT(script_.log,
                ElementsAreArray(Cat({Prologue("abort_dynamic"), ResetQuestion(c.answer, kNoAbort), c.tail})));
  }
}

// The device answers non-zero while it resets; polling ends at the first code 0.
TEST_F(DiagnosisTest, ResetPollingEndsAtTheFirstCodeZero) {
  // This body sets only status handling B. It reads parameter 41 through iassign and read command
  // 144, with no locals line first.
  const Lines start = {"CreateMethodContext(method_actualize_default_values)", "SecondInterface", "StatusHandlingB(0)",
                       "iassign(variable_array_index, 41)"};
  // One polling round: publish status, wait 8 seconds with the reset prompt, then send the read
  // command again without assigning the index again.
  auto wait_then = [](int code) {
    return Lines{"SetLocals(status)", "delayfor(8, \"Device reset...|049Gerät wird zurückgesetzt...\", {})", kNoAbort,
                 "send(144) -> " + std::to_string(code), kNoAbort};
  };
  struct Case {
    std::deque<std::uint8_t> codes;
    Lines expected;
  };
  // {0} never waits. In {32, 0, 32} the trailing 32 is never used, because polling stops at the
  // first 0. {32, 32, 16, 0} waits three times, so any non-zero code keeps polling.
  const Case cases[] = {
      {{0}, Cat({start, {"send(144) -> 0", kNoAbort}})},
      {{32, 0, 32}, Cat({start, {"send(144) -> 32", kNoAbort}, wait_then(0)})},
      {{32, 32, 16, 0}, Cat({start, {"send(144) -> 32", kNoAbort}, wait_then(32), wait_then(16), wait_then(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes.size());
    Fresh();
    script_.codes = c.codes;
    Run("method_actualize_default_values");
    EXPECT_THAT(script_.log, ElementsAreArray(c.expected));
    EXPECT_THAT(script_.problems, IsEmpty());
  }
}

// Only this body adds status handling D. Command 38 is sent directly; code 16 is shown and code 0
// adds nothing.
TEST_F(DiagnosisTest, ClearingTheConfigurationChangedFlag) {
  for (int code : {0, 16}) {
    SCOPED_TRACE(code);
    Fresh();
    script_.codes = {static_cast<std::uint8_t>(code)};
    Run("__GNX__ResetCCFMethod");
    EXPECT_THAT(script_.log, ElementsAreArray(Cat({Prologue("__GNX__ResetCCFMethod", true),
                                                   {"send(38) -> " + std::to_string(code), kNoAbort},
                                                   code ? Shown(38, code) : Lines{}})));
  }
}

TEST_F(DiagnosisTest, TableEntryWritesAfterEdit) {
  struct Case {
    const char* name;
    int parameter;
    int code;
  };
  // The three table entries write parameters 55, 56 and 57 through the usual write. Code 65 on the
  // X entry checks that a failure is shown against command 145.
  for (const Case& c : {Case{"post_edit_37", 55, 0}, Case{"post_edit_38", 56, 0}, Case{"post_edit_39", 57, 0},
                        Case{"post_edit_38", 56, 65}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    script_.codes = {static_cast<std::uint8_t>(c.code)};
    Run(c.name);
    EXPECT_THAT(
        script_.log,
        ElementsAreArray(Cat({Prologue(c.name), Write(c.parameter, c.code), c.code ? Shown(145, c.code) : Lines{}})));
  }
}

}  // namespace
}  // namespace gnx::testing
