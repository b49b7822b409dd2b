// Simulation of the current output, the dynamic displays with their shared abort method,
// the wait after a device reset, clearing the configuration-changed flag and the writes of
// a linearisation-table entry right after it was edited.
#include <cstdint>
#include <string_view>

#include "module/frame/host_calls.h"
#include "module/methods/bodies.h"
#include "module/methods/texts.h"

namespace gnx::module {
namespace {

constexpr StatusSetting kDiagnosisSettings[] = {StatusSetting::B, StatusSetting::A, StatusSetting::C};
constexpr FrameShape kWriteFrame{.status_buffer = true, .settings = kDiagnosisSettings};

// ---- Simulation -----------------------------------------------------------------------

constexpr const char* kAbortSimulation = "abort_simulation";
constexpr const char* kSwitchSim = "switch_sim";
constexpr std::int16_t kSwitchSimParameter = ParameterNumber(kSwitchSim);
constexpr std::int16_t kSimulationCurrentParameter = ParameterNumber("simulation_current");

constexpr Local kStatusLocals[] = {Local::status};
constexpr FrameShape kSimulationFrame{.status_buffer = true, .locals = kStatusLocals, .settings = kDiagnosisSettings};

// Switches simulation on and writes every value the user enters until the user aborts;
// abort_simulation switches it off again.
void sim_current(const Invocation& in) {
  MethodFrame f(in, kSimulationFrame);
  f.ctx().add_abort_method(kAbortSimulation);
  f.ctx().assign_int(kSwitchSim, 1);
  f.WriteParameter(kSwitchSimParameter);
  if (std::uint8_t code = f.ResponseCode(); code != 0) {
    f.ctx().remove_abort_method(kAbortSimulation);  // simulation never went on
    f.ShowResponse(kWriteParameterCommand, code);
    return;
  }
  for (;;) {
    f.GetDevVarValue(kSimCurrentText, "simulation_current");
    f.WriteParameter(kSimulationCurrentParameter);
    f.CheckResponse(kWriteParameterCommand);
  }
}

void abort_simulation(const Invocation& in) {
  MethodFrame f(in, kWriteFrame);
  f.ctx().assign_int(kSwitchSim, 0);
  f.WriteParameter(kSwitchSimParameter);
  f.CheckResponse(kWriteParameterCommand);
}

// ---- Dynamic displays -----------------------------------------------------------------

constexpr Local kDisplayLocals[] = {Local::rc, Local::varid, Local::status};
constexpr FrameShape kDisplayFrame{.status_buffer = true, .locals = kDisplayLocals, .settings = kDiagnosisSettings};

struct DisplayRow {
  std::string_view name;
  const char* value;  // varid[0]
  const char* unit;   // varid[1], or null for a single value field
  std::int16_t parameter;
  const char* prompt;
};

constexpr DisplayRow kDisplayRows[] = {
    {"last_diag_meth", "last_diagnostic", nullptr, ParameterNumber("last_diagnostic"),
     "LAST DIAGNOSTIC      >%{0}|049LETZT. DIAGN. CODE   >%{0}"},
    {"sensor_pres_min_meth", "sensor_pressure_min", "pressure_unit", ParameterNumber("sensor_pressure_min"),
     "PEAK HOLD P MIN        >%{0} %{1}|049SCHLEPPZ. P MIN           >%{0} %{1}"},
    {"sensor_pres_max_meth", "sensor_pressure_max", "pressure_unit", ParameterNumber("sensor_pressure_max"),
     "PEAK HOLD P MAX        >%{0} %{1}|049SCHLEPPZ. P MAX           >%{0} %{1}"},
    {"int_count_high_meth", "int_count_high", nullptr, ParameterNumber("int_count_high"),
     "INT. COUNTER HIGH     %{0}|049INT. ZAEHLER HIGH     %{0}"},
    {"temp_value_min_meth", "temperature_value_min", "temperature_units", ParameterNumber("temperature_value_min"),
     "PEAK HOLD T MIN     >%{0} %{1}|049SCHLEPPZ. T MIN      >%{0} %{1}"},
    {"temp_value_max_meth", "temperature_value_max", "temperature_units", ParameterNumber("temperature_value_max"),
     "PEAK HOLD T MAX     >%{0} %{1}|049SCHLEPPZ. T MAX      >%{0} %{1}"},
};

constexpr std::int32_t kDisplaySeconds = 3;

// Reads and shows the value every few seconds until the user aborts; abort_dynamic may
// then reset it.
void DynamicDisplay(const Invocation& in, const DisplayRow& row) {
  MethodFrame f(in, kDisplayFrame);
  f.ctx().add_abort_method("abort_dynamic");
  f.SetVarId(0, row.value);
  if (row.unit != nullptr) f.SetVarId(1, row.unit);
  f.ctx().iassign(kParameterIndex, row.parameter);
  for (;;) {
    f.Send(kReadParameterCommand);
    f.CheckResponse(kReadParameterCommand);
    f.DelayFor(kDisplaySeconds, row.prompt, f.ids());
  }
}

constexpr Local kAbortDynamicLocals[] = {Local::rc, Local::status};
constexpr FrameShape kAbortDynamicFrame{
    .status_buffer = true, .locals = kAbortDynamicLocals, .settings = kDiagnosisSettings};

// Writes back the parameter the aborted display had selected, with the value the kernel
// holds for it, when the user says Yes.
void abort_dynamic(const Invocation& in) {
  MethodFrame f(in, kAbortDynamicFrame);
  f.SelectFromList("Reset value?|049Wert zuruecksetzen?", {}, "Yes;No|049Ja;Nein");
  if (f.rc != 0) return;
  f.Send(kWriteParameterCommand);
  f.CheckResponse(kWriteParameterCommand);
}

// ---- Reset, configuration-changed flag, table entries ---------------------------------

constexpr StatusSetting kResetSettings[] = {StatusSetting::B};
constexpr FrameShape kResetFrame{.status_buffer = true, .locals = kStatusLocals, .settings = kResetSettings};
constexpr std::int16_t kDefaultValuesParameter = ParameterNumber("default_values");
constexpr std::int32_t kResetSeconds = 8;

// The device answers with a non-zero response code while it resets.
void method_actualize_default_values(const Invocation& in) {
  MethodFrame f(in, kResetFrame);
  f.ReadParameter(kDefaultValuesParameter);
  while (f.ResponseCode() != 0) {
    f.DelayFor(kResetSeconds, "Device reset...|049Gerät wird zurückgesetzt...", {});
    f.Send(kReadParameterCommand);
  }
}

constexpr StatusSetting kClearFlagSettings[] = {StatusSetting::B, StatusSetting::D, StatusSetting::A, StatusSetting::C};
constexpr FrameShape kClearFlagFrame{.status_buffer = true, .settings = kClearFlagSettings};
constexpr std::int32_t kResetConfigurationChangeFlag = CommandNumber("reset_configuration_change_flag");

void ResetCCF(const Invocation& in) {
  MethodFrame f(in, kClearFlagFrame);
  f.Send(kResetConfigurationChangeFlag);
  f.CheckResponse(kResetConfigurationChangeFlag);
}

// Writes one linearisation-table entry right after it was edited.
struct TableEntryRow {
  std::string_view name;
  std::int16_t parameter;
};

constexpr TableEntryRow kTableEntryRows[] = {
    {"post_edit_37", ParameterNumber("xy_table_index")},
    {"post_edit_38", ParameterNumber("xy_table_X")},
    {"post_edit_39", ParameterNumber("xy_table_Y")},
};

void WriteTableEntry(const Invocation& in, const TableEntryRow& row) {
  MethodFrame f(in, kWriteFrame);
  f.WriteParameter(row.parameter);
  f.CheckResponse(kWriteParameterCommand);
}

constexpr BodyRow kDiagnosisBodies[] = {
    {"method_actualize_default_values", method_actualize_default_values},
    {"abort_simulation", abort_simulation},
    {"sim_current", sim_current},
    {"abort_dynamic", abort_dynamic},
    {"__GNX__ResetCCFMethod", ResetCCF},
};

}  // namespace

bool RunDiagnosisBody(const Invocation& in) {
  if (const auto* row = FindByName<DisplayRow>(kDisplayRows, in.Name)) {
    DynamicDisplay(in, *row);
  } else if (const auto* entry = FindByName<TableEntryRow>(kTableEntryRows, in.Name)) {
    WriteTableEntry(in, *entry);
  } else if (const auto* body = FindByName<BodyRow>(kDiagnosisBodies, in.Name)) {
    body->run(in);
  } else {
    return false;
  }
  return true;
}

}  // namespace gnx::module
