// The device parameters that the unit-parameter commands (read_unit_parameter,
// write_unit_parameter) reach by number: a method sets variable_array_index to the number
// and sends the command. The arrays variable_array_val and variable_array_unit are built
// from this table.
#pragma once

#include <cstdint>
#include <string_view>

namespace gnx::module {

// The variable that selects the parameter a unit-parameter command carries.
inline constexpr const char* kParameterIndex = "variable_array_index";

// One row per parameter number: the parameter itself and the variable that gives its unit
// (`nul_unit` where it has none). Row order is the order `variable_array_val` lists them.
struct Parameter {
  std::int16_t number;
  std::string_view value;
  std::string_view unit;
};

inline constexpr Parameter kParameters[] = {
    {150, "zero_correction_value", "pressure_unit"},
    {149, "zero_correction", "pressure_unit"},
    {148, "max_alarm_current", "current_unit"},
    {84, "totalizer_unit_edit", "nul_unit"},
    {83, "tot_conversion_fact", "nul_unit"},
    {82, "totalizer_mode", "nul_unit"},
    {81, "tot_display_select", "nul_unit"},
    {80, "totalizer_value", "totalizer_unit"},
    {153, "security_locking", "nul_unit"},
    {152, "bias_damped_pressure", "pressure_unit"},
    {151, "damped_pressure", "pressure_unit"},
    {57, "xy_table_Y", "percent_unit"},
    {56, "xy_table_X", "percent_unit"},
    {55, "xy_table_index", "nul_unit"},
    {54, "linearization_edit_mode", "nul_unit"},
    {1, "lower_range_value", "pressure_unit"},
    {2, "upper_range_value", "pressure_unit"},
    {5, "bias_pressure", "pressure_unit"},
    {8, "alarm_selection_code_1", "nul_unit"},
    {9, "pressure_unit_edit", "nul_unit"},
    {32, "diagnostic_code", "nul_unit"},
    {33, "last_diagnostic", "nul_unit"},
    {34, "instr_and_softw_no", "nul_unit"},
    {35, "sensor_pressure_min", "pressure_unit"},
    {36, "sensor_pressure_max", "pressure_unit"},
    {37, "int_count_high", "nul_unit"},
    {39, "temperature_value_min", "temperature_units"},
    {40, "temperature_value_max", "temperature_units"},
    {41, "default_values", "nul_unit"},
    {48, "linearisation_mode", "linearisation_mode"},
    {49, "display_at_04", "lin_units_edit"},
    {50, "display_at_20", "lin_units_edit"},
    {51, "lin_units_edit", "nul_unit"},
    {52, "density_factor", "nul_unit"},
    {53, "creep_flow_supppress", "percent_unit"},
    {113, "switch_sim", "nul_unit"},
    {114, "simulation_current", "current_unit"},
    {115, "current_low_limit", "nul_unit"},
    {116, "low_sensor_cal", "pressure_unit"},
    {117, "high_sensor_cal", "pressure_unit"},
    {120, "sensor_pressure", "pressure_unit"},
    {121, "temperature_units_edit", "nul_unit"},
    {161, "user_text", "nul_unit"},
    {162, "serial_number", "nul_unit"},
    {163, "sensor_serial_number_matrix", "nul_unit"},
    {164, "process_connection_p", "nul_unit"},
    {165, "process_connection_m", "nul_unit"},
    {166, "gasket", "nul_unit"},
    {167, "process_diaphragma", "nul_unit"},
    {168, "fill_liquit", "nul_unit"},
};
// The number of the parameter , at compile time; a name that is no parameter stops
// the build.
consteval std::int16_t ParameterNumber(std::string_view variable) {
  for (const Parameter& p : kParameters) {
    if (p.value == variable) return p.number;
  }
  throw "no parameter of this name";
}

}  // namespace gnx::module
