// Calibration methods: the range loops, the zero correction and the sensor trims.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/recording_context.h"

namespace gnx::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Copies of the source prompts, kept as literals so that any change to the source text fails the
// tests.
const std::string kAppliedPrompt =
    "Current applied process value:       >%{0} %{1}|049Jetzt anliegender Prozesswert:       >%{0} %{1}";
const std::string kPressureStable =
    "Press OK when pressure is stable|fr|Appuyer sur OK quand la pression est stable.|de|OK drücken wenn Druck "
    "stabil beaufschlagt.|kt|aturyokuga annteisitara .b.OK.e.wo ositekudasai";
const std::string kZeroPrompt =
    "ZERO CORRECTION      DAMPED PRESSURE      >%{0} %{1}|049ZERO CORRECTION      GEDÄMPFTER DRUCK     >%{0} %{1}";

// Calibration frames log the status setting right after the two opening lines.
Lines Prologue(const std::string& name) {
  return {"CreateMethodContext(" + name + ")", "SecondInterface", "StatusHandlingB(0)"};
}
// A parameter read as logged: the index assignment, send(144) with its code, then the abort check.
Lines Read(int parameter, int code = 0) {
  return {"iassign(variable_array_index, " + std::to_string(parameter) + ")", "send(144) -> " + std::to_string(code),
          kNoAbort};
}
// Logged only for a nonzero code: the display of command and code, then the abort check.
Lines Shown(int command, int code) {
  return {"display_response_status(" + std::to_string(command) + ", " + std::to_string(code) + ")", kNoAbort};
}
// The abort check that fires, followed by two queries of the abort methods, each answering an
// empty list.
const Lines kEndByAbort = {kAbortNow, "AbortMethods -> []", "AbortMethods -> []"};

// The numbers are plain ints, so each row checks the results of the source's ParameterNumber and
// CommandNumber.
struct RangeRow {
  const char* name;
  const char* shown;
  int shown_parameter;
  const char* options;
  int set_command;
  std::vector<int> read_back;
};

// Selections 1 (Read new value), 7 (anything else) and 0 (set); the set command fails with
// 16 and the first read-back with 2; the fourth prompt is aborted. The read at the loop head
// has no response-code check: its code 4 on the second pass is not shown.
class CalibrationTest : public MethodBodyTest {};

TEST_F(CalibrationTest, RangeLoopsUntilAborted) {
  const RangeRow rows[] = {
      {"automatic_4mA",
       "bias_damped_pressure",
       152,
       "Set as 4 mA value;Read new value|049Als 4 mA setzen;Wert neu einlesen",
       37,
       {1, 2}},
      {"automatic_20mA",
       "bias_damped_pressure",
       152,
       "Set as 20 mA value;Read new value|049Als 20 mA setzen;Wert neu einlesen",
       36,
       {1, 2}},
      {"automatic_bias",
       "damped_pressure",
       151,
       "Set as bias value;Read new value|049Als BIAS-Druck setzen;Wert neu einlesen",
       43,
       {5, 1, 2}},
  };
  for (const RangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    script_.selections = {1, 7, 0};
    // Codes go out in send order: loop-head reads 0 and 4, the third loop-head read 0, the set 16,
    // the first read-back 2; the expectation has 0 for every later send.
    script_.codes = {0, 4, 0, 16, 2};
    // The fourth select_from_list call aborts, which is the only way out of the loop.
    script_.AbortAfter("select_from_list", 4);
    Run(row.name);

    // The varid array as logged, with a closing 0 after the two set slots.
    const std::string ids = std::string("{") + row.shown + ",pressure_unit,0}";
    // One loop pass: the unchecked read, then the locals and the list prompt with the given
    // answer.
    auto pass = [&](int answer, int code = 0) {
      return Cat({Read(row.shown_parameter, code),
                  {"SetLocals(rc, varid, status)", "select_from_list(" + Q(kAppliedPrompt) + ", " + ids + ", " +
                                                       Q(row.options) + ") -> " + std::to_string(answer)}});
    };
    Lines set = {"send(" + std::to_string(row.set_command) + ") -> 16", kNoAbort};
    set = Cat({set, Shown(row.set_command, 16)});
    bool first = true;
    for (int parameter : row.read_back) {
      // Only the first read-back fails, so only it adds a Shown block.
      set = Cat({set, Read(parameter, first ? 2 : 0), first ? Shown(144, 2) : Lines{}});
      first = false;
    }
    // Answers 1 and 7 both just loop, answer 0 sends the set, and the fourth pass reads and
    // prompts before the abort ends it.
    Lines expected = Cat({Prologue(row.name),
                          {std::string("VarId(") + row.shown + ")", kNoAbort, "VarId(pressure_unit)", kNoAbort},
                          pass(1),
                          {kNoAbort},
                          pass(7, 4),
                          {kNoAbort},
                          pass(0),
                          {kNoAbort},
                          set,
                          pass(0),
                          kEndByAbort});
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    EXPECT_THAT(script_.problems, IsEmpty());
  }
}

class TrimTest : public MethodBodyTest {};

// Every trim starts with the status prologue, the dictionary lookup, the acknowledge and both
// VarId calls, each followed by an abort check.
Lines TrimStart(const std::string& name) {
  return Cat({Prologue(name),
              {"DictionaryText(" + Q(kPressureStable) + ")", "SetLocals(fval, rc, varid, status, disp_string1, slen1)",
               "acknowledge(\"Press OK when pressure is stable\", {})", kNoAbort, "VarId(damped_pressure)", kNoAbort,
               "VarId(pressure_unit)", kNoAbort}});
}
// The entry prompt with its varids and the starting value as text, then the returned rc.
Lines Edit(const std::string& prompt, const std::string& shown, int rc) {
  return {"SetLocals(fval, rc, varid, status, disp_string1, slen1)",
          "get_local_var_value(" + Q(prompt) + ", {damped_pressure,pressure_unit,0}, " + shown + ") -> " +
              std::to_string(rc),
          kNoAbort};
}

// Only the write has a response-code check: the codes of the read before the entry and of
// the read-back are not shown.
TEST_F(TrimTest, ZeroCorrectionWritesAndReadsBack) {
  // Worked example: 0.25 shown, 1.5 entered; the read-before code 8 is ignored, and write code 0
  // lets the three read-backs run with codes 1, 2 and 3, none of them shown.
  host().values().Set("zero_correction", 0.25);
  script_.entries = {{0, 1.5f}};
  script_.codes = {8, 0, 1, 2, 3};
  Run("automatic_zero_correction");
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({TrimStart("automatic_zero_correction"),
                                                 {"fvar_value(zero_correction) -> 0.25"},
                                                 Read(151, 8),
                                                 Edit(kZeroPrompt, "0.25", 0),
                                                 {"assign_float(zero_correction, 1.5)",
                                                  "iassign(variable_array_index, 149)", "send(145) -> 0", kNoAbort},
                                                 Read(150, 1),
                                                 Read(116, 2),
                                                 Read(117, 3)})));
  EXPECT_EQ(value("zero_correction"), Value(1.5));
  EXPECT_THAT(script_.problems, IsEmpty());
}

TEST_F(TrimTest, ZeroCorrectionCancelledSendsNothingMore) {
  host().values().Set("zero_correction", 0.25);
  // rc 1 cancels after the entry, so there is no assign and no write, and the value stays 0.25.
  script_.entries = {{1, 9.0f}};
  Run("automatic_zero_correction");
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({TrimStart("automatic_zero_correction"),
                                                 {"fvar_value(zero_correction) -> 0.25"},
                                                 Read(151),
                                                 Edit(kZeroPrompt, "0.25", 1)})));
  EXPECT_EQ(value("zero_correction"), Value(0.25));
}

TEST_F(TrimTest, ZeroCorrectionFailedWriteSkipsTheReadBack) {
  script_.entries = {{0, 2.0f}};
  // Read code 0, write code 3: the write's failure is shown and the read-back never starts.
  script_.codes = {0, 3};
  Run("automatic_zero_correction");
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({TrimStart("automatic_zero_correction"),
                                                 {"fvar_value(zero_correction) -> 0"},
                                                 Read(151),
                                                 Edit(kZeroPrompt, "0", 0),
                                                 {"assign_float(zero_correction, 2)",
                                                  "iassign(variable_array_index, 149)", "send(145) -> 3", kNoAbort},
                                                 Shown(145, 3)})));
}

// After an abort at the confirmation nothing else happens.
TEST_F(TrimTest, AbortAtTheConfirmationEndsTheTrim) {
  script_.AbortAfter("acknowledge", 1);
  Run("automatic_high_sensor_cal");
  Lines expected = TrimStart("automatic_high_sensor_cal");
  // TrimStart ends with the acknowledge and five lines after it; dropping those five leaves the
  // log at the acknowledge, and the abort lines follow.
  expected.resize(expected.size() - 5);
  EXPECT_THAT(script_.log, ElementsAreArray(Cat({expected, kEndByAbort})));
}

// One trim run: the software number picks the parameter read before the entry and the prompt, and
// answer.rc decides whether the write happens.
struct SensorTrimCase {
  const char* name;
  const char* variable;
  int parameter;
  int software;  // instr_and_softw_no
  int shown;     // parameter read before the entry
  std::string prompt;
  Entry answer;
  int write_code;
};

TEST_F(TrimTest, SensorTrimsFollowTheSoftwareVersion) {
  const std::string low70 =
      "LOW SENSOR TRIM      DAMPED PRESSURE      >%{0} %{1}|049LOW SENSOR TRIM      GEDÄMPFTER DRUCK     >%{0} %{1}";
  const std::string low71 = "LOW SENSOR TRIM   DAMPED PRESSURE|049LOW SENSOR TRIM   GEDÄMPFTER DRUCK";
  const std::string high70 =
      "HIGH SENSOR TRIM     DAMPED PRESSURE      >%{0} %{1}|049HIGH SENSOR TRIM     GEDÄMPFTER DRUCK     >%{0} %{1}";
  const std::string high71 = "HIGH SENSOR TRIM   DAMPED PRESSURE|049HIGH SENSOR TRIM   GEDÄMPFTER DRUCK";
  // 7370 and 0 take the 7.0 path, 7371 and 7372 the other; answers 2 and 1 cancel, and write codes
  // 4 and 9 are shown while 0 is not.
  const SensorTrimCase cases[] = {
      {"automatic_low_sensor_cal", "low_sensor_cal", 116, 7370, 151, low70, {0, 0.5f}, 0},
      {"automatic_low_sensor_cal", "low_sensor_cal", 116, 7371, 55, low71, {0, 0.5f}, 4},
      {"automatic_low_sensor_cal", "low_sensor_cal", 116, 0, 151, low70, {2, 0.5f}, 0},
      {"automatic_high_sensor_cal", "high_sensor_cal", 117, 7370, 151, high70, {1, 0.5f}, 0},
      {"automatic_high_sensor_cal", "high_sensor_cal", 117, 7371, 55, high71, {0, 0.5f}, 0},
      {"automatic_high_sensor_cal", "high_sensor_cal", 117, 7372, 55, high71, {0, 0.5f}, 9},
  };
  for (const SensorTrimCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.software));
    Fresh();
    script_.entries = {c.answer};
    // The second code only matters when the answer is 0 and the write is sent.
    script_.codes = {5, static_cast<std::uint8_t>(c.write_code)};  // the read before the entry is not checked
    host().values().Set(c.variable, 0.125);
    host().values().Set("instr_and_softw_no", std::int32_t{c.software});
    Run(c.name);

    Lines expected = Cat({TrimStart(c.name),
                          {std::string("fvar_value(") + c.variable + ") -> 0.125",
                           "lvar_value(instr_and_softw_no) -> " + std::to_string(c.software)},
                          Read(c.shown, 5),
                          Edit(c.prompt, "0.125", c.answer.rc)});
    // Cancelled cases end after the entry, and the variable keeps 0.125.
    if (c.answer.rc == 0) {
      expected = Cat({expected,
                      {std::string("assign_float(") + c.variable + ", 0.5)",
                       "iassign(variable_array_index, " + std::to_string(c.parameter) + ")",
                       "send(145) -> " + std::to_string(c.write_code), kNoAbort},
                      c.write_code ? Shown(145, c.write_code) : Lines{}});
    }
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    EXPECT_EQ(value(c.variable), Value(c.answer.rc == 0 ? 0.5 : 0.125));
    EXPECT_THAT(script_.problems, IsEmpty());
  }
}

}  // namespace
}  // namespace gnx::testing
