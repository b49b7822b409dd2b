// Calibration against the pressure applied at the time: the range points and the bias
// (one loop, three rows), the zero correction and the two sensor trims.
#include <cstdint>
#include <span>
#include <string_view>

#include "module/frame/host_calls.h"
#include "module/methods/bodies.h"

namespace gnx::module {
namespace {

// ---- Range points and bias ------------------------------------------------------------

constexpr Local kRangeLocals[] = {Local::rc, Local::varid, Local::status};
// Shared by the range and trim frames; the tests see it as StatusHandlingB(0) right after the
// frame opens.
constexpr StatusSetting kCalibrationSettings[] = {StatusSetting::B};
// The three locals are handed to the host before each list selection; the status buffer is
// declared with the frame.
constexpr FrameShape kRangeFrame{.status_buffer = true, .locals = kRangeLocals, .settings = kCalibrationSettings};

// %{0} and %{1} are filled from varid slots 0 and 1, which RangeCalibration sets to the shown
// variable and pressure_unit before its loop.
constexpr const char* kAppliedValuePrompt =
    "Current applied process value:       >%{0} %{1}"
    "|049Jetzt anliegender Prozesswert:       >%{0} %{1}";

// One row per range method; all three run the same loop in RangeCalibration and differ only in
// what is shown, which command sets it and what is read back.
struct RangeRow {
  std::string_view name;
  const char* shown;             // varid[0], shown with the pressure unit
  std::int16_t shown_parameter;  // read at the loop head
  const char* options;           // "Set as ...;Read new value"
  std::int32_t set_command;
  std::span<const std::int16_t> read_back;  // parameters read after setting
};

constexpr std::int16_t kRangeValues[] = {ParameterNumber("lower_range_value"), ParameterNumber("upper_range_value")};
constexpr std::int16_t kBiasAndRangeValues[] = {ParameterNumber("bias_pressure"), ParameterNumber("lower_range_value"),
                                                ParameterNumber("upper_range_value")};

// The 4 mA and 20 mA points show bias_damped_pressure; the bias shows damped_pressure and also
// reads bias_pressure back before the two range values.
constexpr RangeRow kRangeRows[] = {
    {.name = "automatic_4mA",
     .shown = "bias_damped_pressure",
     .shown_parameter = ParameterNumber("bias_damped_pressure"),
     .options = "Set as 4 mA value;Read new value|049Als 4 mA setzen;Wert neu einlesen",
     .set_command = CommandNumber("set_pv_lower_range_value"),
     .read_back = kRangeValues},
    {.name = "automatic_20mA",
     .shown = "bias_damped_pressure",
     .shown_parameter = ParameterNumber("bias_damped_pressure"),
     .options = "Set as 20 mA value;Read new value|049Als 20 mA setzen;Wert neu einlesen",
     .set_command = CommandNumber("set_pv_upper_range_value"),
     .read_back = kRangeValues},
    {.name = "automatic_bias",
     .shown = "damped_pressure",
     .shown_parameter = ParameterNumber("damped_pressure"),
     .options = "Set as bias value;Read new value|049Als BIAS-Druck setzen;Wert neu einlesen",
     .set_command = CommandNumber("set_pv_zero"),
     .read_back = kBiasAndRangeValues},
};

// Shows the applied pressure until the user aborts; selection 0 takes it over, any other
// selection reads it anew.
void RangeCalibration(const Invocation& in, const RangeRow& row) {
  MethodFrame f(in, kRangeFrame);
  f.SetVarId(0, row.shown);
  f.SetVarId(1, "pressure_unit");
  // No exit condition: the loop ends only when an abort ends the body, as in the tests where the
  // fourth selection is aborted.
  for (;;) {
    // Read on every pass so the prompt shows a fresh value; its response code is not checked.
    f.ReadParameter(row.shown_parameter);
    f.SelectFromList(kAppliedValuePrompt, f.ids(), row.options);
    // Any nonzero selection, not just the second option, goes round again without sending
    // anything.
    if (f.rc != 0) continue;
    f.Send(row.set_command);
    // The result is ignored, so the read-back runs even after a failed set; in the tests a set
    // code of 16 is shown and every value is still read.
    f.CheckResponse(row.set_command);
    for (std::int16_t parameter : row.read_back) {
      f.ReadParameter(parameter);
      // Each read-back is checked on its own, so a failing read shows its code and the next read
      // still runs.
      f.CheckResponse(kReadParameterCommand);
    }
  }
}

// ---- Zero correction and sensor trims -------------------------------------------------

constexpr Local kTrimLocals[] = {Local::fval,   Local::rc,           Local::varid,
                                 Local::status, Local::disp_string1, Local::slen1};
// Adds fval for the entered value and a text buffer for disp_string1, which PrepareTrim fills with
// the confirmation text.
constexpr FrameShape kTrimFrame{
    .status_buffer = true, .text_buffer = true, .locals = kTrimLocals, .settings = kCalibrationSettings};

constexpr const char* kPressureStablePrompt =
    "Press OK when pressure is stable"
    "|fr|Appuyer sur OK quand la pression est stable."
    "|de|OK drücken wenn Druck stabil beaufschlagt."
    "|kt|aturyokuga annteisitara .b.OK.e.wo ositekudasai";

constexpr std::int16_t kDampedPressure = ParameterNumber("damped_pressure");
constexpr std::int16_t kTableIndex =
    ParameterNumber("xy_table_index");  // what software 7.1 and later shows while trimming

// Steps shared by the three: confirmation, then the damped pressure and its unit.
void PrepareTrim(MethodFrame& f) {
  // The confirmation comes before the varids are set; an abort at it ends the trim with nothing
  // read or written.
  f.disp_string1().SetText(f.ctx().DictionaryText(kPressureStablePrompt));
  f.Acknowledge();
  f.SetVarId(0, "damped_pressure");
  f.SetVarId(1, "pressure_unit");
}

constexpr const char* kZeroCorrectionPrompt =
    "ZERO CORRECTION      DAMPED PRESSURE      >%{0} %{1}"
    "|049ZERO CORRECTION      GEDÄMPFTER DRUCK     >%{0} %{1}";

constexpr std::int16_t kZeroCorrection = ParameterNumber("zero_correction");
constexpr std::int16_t kZeroCorrectionReadBack[] = {
    ParameterNumber("zero_correction_value"), ParameterNumber("low_sensor_cal"), ParameterNumber("high_sensor_cal")};

void automatic_zero_correction(const Invocation& in) {
  MethodFrame f(in, kTrimFrame);
  PrepareTrim(f);
  // The entry field opens with the variable's current value, narrowed to float.
  f.fval = static_cast<float>(f.ctx().fvar_value("zero_correction"));
  f.ReadParameter(kDampedPressure);
  f.GetLocalVarValue(kZeroCorrectionPrompt);
  // Any nonzero rc cancels: the variable keeps its value and nothing is sent.
  if (f.rc != 0) return;
  // The entered value is stored in the variable before the write command goes out.
  f.ctx().assign_float("zero_correction", f.fval);
  f.WriteParameter(kZeroCorrection);
  // Per the tests, CheckResponse shows a nonzero write code and answers true, and the read-back is
  // then skipped.
  if (f.CheckResponse(kWriteParameterCommand)) return;
  // The read-back codes are not checked.
  for (std::int16_t parameter : kZeroCorrectionReadBack) f.ReadParameter(parameter);
}

struct TrimRow {
  std::string_view name;
  const char* variable;
  std::int16_t parameter;
  const char* prompt_70;  // software 7.0: pressure and unit shown
  const char* prompt_71;  // software 7.1 and later: no value fields
};

constexpr TrimRow kTrimRows[] = {
    {.name = "automatic_low_sensor_cal",
     .variable = "low_sensor_cal",
     .parameter = ParameterNumber("low_sensor_cal"),
     .prompt_70 = "LOW SENSOR TRIM      DAMPED PRESSURE      >%{0} %{1}"
                  "|049LOW SENSOR TRIM      GEDÄMPFTER DRUCK     >%{0} %{1}",
     .prompt_71 = "LOW SENSOR TRIM   DAMPED PRESSURE|049LOW SENSOR TRIM   GEDÄMPFTER DRUCK"},
    {.name = "automatic_high_sensor_cal",
     .variable = "high_sensor_cal",
     .parameter = ParameterNumber("high_sensor_cal"),
     .prompt_70 = "HIGH SENSOR TRIM     DAMPED PRESSURE      >%{0} %{1}"
                  "|049HIGH SENSOR TRIM     GEDÄMPFTER DRUCK     >%{0} %{1}",
     .prompt_71 = "HIGH SENSOR TRIM   DAMPED PRESSURE|049HIGH SENSOR TRIM   GEDÄMPFTER DRUCK"},
};

// Same steps as the zero correction, except that the read before the entry depends on the software
// number and there is no read-back.
void SensorTrim(const Invocation& in, const TrimRow& row) {
  MethodFrame f(in, kTrimFrame);
  PrepareTrim(f);
  f.fval = static_cast<float>(f.ctx().fvar_value(row.variable));
  // Any number below kSoftware71, 0 included, takes the 7.0 prompt with the damped pressure; later
  // numbers read the table index and use the prompt without value fields.
  if (f.ctx().lvar_value("instr_and_softw_no") < kSoftware71) {
    f.ReadParameter(kDampedPressure);
    f.GetLocalVarValue(row.prompt_70);
  } else {
    f.ReadParameter(kTableIndex);
    f.GetLocalVarValue(row.prompt_71);
  }
  if (f.rc != 0) return;
  f.ctx().assign_float(row.variable, f.fval);
  f.WriteParameter(row.parameter);
  f.CheckResponse(kWriteParameterCommand);
}

}  // namespace

// Range rows first, then trim rows, then the single zero correction; false lets the dispatch try
// the next group.
bool RunCalibrationBody(const Invocation& in) {
  if (const auto* row = FindByName<RangeRow>(kRangeRows, in.Name)) {
    RangeCalibration(in, *row);
  } else if (const auto* trim = FindByName<TrimRow>(kTrimRows, in.Name)) {
    SensorTrim(in, *trim);
  } else if (in.Name == "automatic_zero_correction") {
    automatic_zero_correction(in);
  } else {
    return false;
  }
  return true;
}

}  // namespace gnx::module
