// The variable catalogue as the host sees it: every variable completed by the module
// and compared with the catalogue's own columns, the text forms, the registration and
// the name dispatch.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text/multilang.h"
#include "testing/module_fixture.h"

namespace gnx {
namespace {

using ref::As;

// One catalogue row. Size -1: no size written. Handling "-": left at the host's default.
// Label nullopt: no label written. Attributes that follow current values are given for an
// empty value store (every value counts as 0).
struct Golden {
  // Catalogue name, used both to look the variable up in the host and as the gtest parameter name.
  // It may hold only letters, digits and underscores, and no two rows may share it.
  std::string name;
  // Compared with TypeSpec::type_code. It also selects which checks apply: arithmetic formats and
  // ranges for kFloat, kInteger and kUnsignedInteger, enum_maximum for kEnumerated,
  // bit_enum_maximum for kBitEnumerated, and an indexed array for kIndex.
  std::int32_t type;
  // Any negative value means the TypeSpec size must be unset. Otherwise the value is compared
  // after conversion to a 16-bit integer.
  int size;
  // Letters are tested for presence only. "W" means read is written as false and write as true;
  // "RW" means both are true. Only "-" leaves both optionals empty.
  std::string handling;
  // Compared with Set() by plain vector equality, so the codes must be listed in the order Set()
  // yields them.
  std::vector<std::int32_t> classes;
  // Only the English segment is compared. An empty string additionally requires the whole label to
  // be empty, with no tagged translations.
  std::optional<std::string> label;
};

// Rows are returned in registration order, and that order matters. ExpectedForm picks text forms
// by position, and the registration test compares names in sequence. Together with the 63
// generated rows and the 8 tail rows, this list must come to the 189 the registration tests
// assert.
std::vector<Golden> Catalogue() {
  std::vector<Golden> rows = {
      {"xmtr_specific_status_2", kBitEnumerated, 1, "R", {8, 9, 10}, "Status group 3"},
      {"unique_device_type_code", kEnumerated, 1, "-", {7}, std::nullopt},
      {"rosemount_model_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"rosemount_analytical_model_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"kayray_model_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"micro_motion_model_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"units_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"transfer_function_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"material_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"alarm_selection_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"write_protect_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"company_identification_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"burst_mode_control_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"physical_signaling_codes", kEnumerated, 1, "-", {12}, std::nullopt},
      {"flag_assignment", kEnumerated, 1, "-", {12}, std::nullopt},
      {"operating_mode_code", kEnumerated, 1, "-", {8}, std::nullopt},
      {"analog_output_numbers_code", kEnumerated, 1, "-", {12}, std::nullopt},
      {"response_code", kEnumerated, 1, "-", {10, 12}, std::nullopt},
      {"comm_status", kBitEnumerated, 1, "-", {7, 9, 10}, std::nullopt},
      {"device_status", kBitEnumerated, 1, "R", {7, 9, 10}, "Device status"},
      {"manufacturer_id", kEnumerated, 1, "R", {7}, "Manufacturer"},
      {"device_type", kEnumerated, 1, "R", {7}, "Model"},
      {"request_preambles", kUnsignedInteger, 1, "R", {7}, "Num req preams"},
      {"universal_revision", kUnsignedInteger, 1, "R", {7}, "Universal rev"},
      {"transmitter_revision", kUnsignedInteger, 1, "R", {7}, "Fld dev rev"},
      {"software_revision", kUnsignedInteger, 1, "R", {8}, "Software rev"},
      {"hardware_revision", kUnsignedInteger, 1, "R", {8}, "Hardware rev"},
      {"physical_signaling_code", kEnumerated, 1, "R", {8}, "Physicl signl code"},
      {"device_flags", kBitEnumerated, 1, "R", {7}, "Dev flags"},
      {"device_id", kUnsignedInteger, 3, "R", {7}, "Dev id"},
      {"polling_address", kUnsignedInteger, 1, "W", {7}, "Poll addr"},
      {"tag", kPackedAscii, 8, "RW", {8}, "SET TAG NUMBER"},
      {"message", kPackedAscii, 32, "-", {8}, "Message"},
      {"descriptor", kPackedAscii, 16, "-", {8}, "Descriptor"},
      {"date", kDate, 3, "-", {8}, "Date"},
      {"write_protect", kEnumerated, 1, "R", {8}, "Write protect"},
      {"private_label_distributor", kEnumerated, 1, "R", {8}, "Distributor"},
      {"final_assembly_number", kUnsignedInteger, 3, "-", {8}, "Final asmbly num"},
      {"xmtr_specific_status_0", kBitEnumerated, 1, "R", {8, 9, 10}, "Status group 1"},
      {"xmtr_specific_status_1", kBitEnumerated, 1, "R", {8, 9, 10}, "Status group 2"},
      {"response_preambles", kUnsignedInteger, 1, "W", {7}, "Num resp preams"},
      {"burst_command_number", kEnumerated, 1, "W", {7}, "Burst option"},
      {"burst_mode_select", kEnumerated, 1, "W", {7}, "Burst mode"},
      {"percent_range", kFloat, -1, "R", {9}, "PERCENT RANGE"},
      {"output_transfer_function", kEnumerated, 1, "R", {8}, "Xfer fnctn"},
      {"sensor_minimum_span", kFloat, -1, "R", {8}, "Min. Span"},
      {"sensor_serial_number", kUnsignedInteger, 3, "R", {8}, "SERIAL-NO. SENS."},
      {"format", kUnsignedInteger, 1, "R", {8}, "FORMAT"},
      {"pressure_unit", kEnumerated, 1, "R", {8}, "SELECT PRESS.UNIT"},
      {"temperature_units", kEnumerated, 1, "R", {8}, "TEMPERATURE UNIT"},
      {"lin_units", kEnumerated, 1, "R", {8}, "UNIT AFTER LIN."},
      {"nul_unit", kEnumerated, 1, "-", {8}, "NO UNIT"},
      {"percent_unit", kEnumerated, 1, "-", {8}, "PERCENT"},
      {"current_unit", kEnumerated, 1, "-", {8}, "CURRENT UNIT"},
      {"measured_parameter", kFloat, -1, "R", {9}, "MEASURED VALUE"},
      {"lower_range_value", kFloat, -1, "RW", {8}, "SET  4 mA VALUE"},
      {"upper_range_value", kFloat, -1, "RW", {8}, "SET 20 mA VALUE"},
      {"bias_pressure", kFloat, -1, "RW", {8}, "SET BIAS PRESSURE"},
      {"pressure_damping", kFloat, -1, "RW", {0}, "SET OUTPUT DAMP."},
      {"alarm_selection_code_1", kEnumerated, 1, "RW", {8}, "ALARM MODE"},
      {"pressure_unit_edit", kEnumerated, 1, "-", {8}, "SELECT PRESS.UNIT"},
      {"diagnostic_code", kUnsignedInteger, 2, "R", {9, 10}, "DIAGNOSTIC CODE"},
      {"last_diagnostic", kUnsignedInteger, 2, "RW", {9, 10}, "LAST DIAGNOSTIC"},
      {"instr_and_softw_no", kUnsignedInteger, 2, "R", {8}, "INSTR.&SOFTW.NO"},
      {"sensor_pressure_min", kFloat, -1, "RW", {0, 9}, "PEAK HOLD P MIN"},
      {"sensor_pressure_max", kFloat, -1, "RW", {0, 9}, "PEAK HOLD P MAX"},
      {"int_count_high", kUnsignedInteger, 1, "RW", {0, 9}, "INT. COUNTER HIGH"},
      {"temperature_value", kFloat, -1, "R", {0, 9}, "SENSOR TEMPERAT."},
      {"temperature_value_min", kFloat, -1, "RW", {0, 9}, "PEAK HOLD T MIN"},
      {"temperature_value_max", kFloat, -1, "RW", {0, 9}, "PEAK HOLD T MAX"},
      {"default_values", kUnsignedInteger, 2, "RW", {8}, "DEFAULT VALUES"},
      {"linearisation_mode", kEnumerated, 1, "RW", {8}, "OPERATING MODE"},
      {"display_at_04", kFloat, -1, "RW", {8}, "DISPLAY AT  4 mA"},
      {"display_at_20", kFloat, -1, "RW", {8}, "DISPLAY AT 20 mA"},
      {"lin_units_edit", kEnumerated, 1, "RW", {8}, "UNIT AFTER LIN."},
      {"density_factor", kFloat, -1, "RW", {8}, "DENSITY FACTOR"},
      {"creep_flow_supppress", kFloat, -1, "RW", {8}, "CREEP FLOW SUPPR."},
      {"damped_pressure", kFloat, -1, "R", {9}, "UNBIASED PRESSURE"},
      {"bias_damped_pressure", kFloat, -1, "R", {9}, "BIASED PRESSURE"},
      {"security_locking", kUnsignedInteger, 2, "RW", {8}, "SECURITY LOCKING"},
      {"output_current", kFloat, -1, "R", {9}, "CURRENT"},
      {"switch_sim", kEnumerated, 1, "RW", {8}, "SIM. CURRENT"},
      {"simulation_current", kFloat, -1, "RW", {11}, "SIM. CURRENT"},
      {"current_low_limit", kEnumerated, 1, "RW", {8}, "MIN. CURRENT 4mA"},
      {"low_sensor_cal", kFloat, -1, "RW", {8}, "LOW SENSOR TRIM"},
      {"high_sensor_cal", kFloat, -1, "RW", {8}, "HIGH SENSOR TRIM"},
      {"sensor_lower_limit", kFloat, -1, "R", {8}, "LOW SENSOR LIMIT"},
      {"sensor_upper_limit", kFloat, -1, "R", {8}, "HIGH SENSOR LIMIT"},
      {"sensor_pressure", kFloat, -1, "R", {9}, "SENSOR PRESSURE"},
      {"temperature_units_edit", kEnumerated, 1, "RW", {0}, "TEMPERATURE UNIT"},
      {"user_text", kPackedAscii, 8, "RW", {8}, "SET USER TEXT"},
      {"serial_number", kUnsignedInteger, 3, "R", {8}, "HART SERIALNUMBER"},
      {"sensor_serial_number_matrix", kUnsignedInteger, 4, "R", {8}, "SERIAL-NO. SENS."},
      {"process_connection_p", kEnumerated, 1, "RW", {8}, "PROCESS CONN. P+"},
      {"process_connection_m", kEnumerated, 1, "RW", {8}, "PROCESS CONN. P-"},
      {"gasket", kEnumerated, 1, "RW", {8}, "GASKET"},
      {"process_diaphragma", kEnumerated, 1, "RW", {8}, "PROCESS DIAPHRAM."},
      {"fill_liquit", kEnumerated, 1, "RW", {8}, "FILL LIQUIT"},
      {"variable_array_index", kIndex, 1, "-", {12}, ""},
      {"format_table_index", kIndex, 1, "-", {12}, ""},
      {"linearization_edit_mode", kEnumerated, 1, "RW", {8}, "LINEARIZATION"},
      {"xy_table_index", kEnumerated, 1, "RW", {8}, "LINE NO."},
      {"xy_table_X", kFloat, -1, "R", {8}, "INPUT LEVEL"},
      {"xy_table_Y", kFloat, -1, "R", {8}, "INPUT VOLUME"},
      {"totalizer_value", kFloat, -1, "R", {9}, "COUNTER"},
      {"tot_display_select", kEnumerated, 1, "RW", {8}, "DISPLAY SELECTOR"},
      {"totalizer_mode", kEnumerated, 1, "RW", {8}, "TOTALIZER OP.MODE"},
      {"tot_conversion_fact", kFloat, -1, "RW", {8}, "CONVERSION FACTOR"},
      {"totalizer_unit", kEnumerated, 1, "R", {8}, "COUNTER UNIT"},
      {"totalizer_unit_edit", kEnumerated, 1, "-", {8}, "COUNTER UNIT"},
      {"max_alarm_current", kFloat, -1, "RW", {11}, "MAX. ALARMCURRENT"},
      {"zero_correction", kFloat, -1, "RW", {8}, "ZERO CORRECTION"},
      {"zero_correction_value", kFloat, -1, "R", {8}, "ZERO CORR. VALUE"},
      {"__GNX__PatchRev", kEnumerated, 1, "R", {12}, "Patch Rev."},
      {"sync_units_edit", kUnsignedInteger, 2, "-", {12}, std::nullopt},
      {"instr_and_softw_no_ENUM", kEnumerated, 2, "RW", {12}, "INSTR.&SOFTW.NO"},
      {"security_locking_BACKUP", kUnsignedInteger, 2, "-", {12}, std::nullopt},
      {"display_at_04_BACKUP", kFloat, -1, "-", {12}, std::nullopt},
  };
  // The first generated block gives all 21 "_status_changed" rows, then all 21 levels, then all 21
  // volumes. They are not grouped per line. The registration and text tests compare by position,
  // so this block order is part of what they expect.
  for (int n = 1; n <= 21; ++n) {
    rows.push_back({"lin_table_" + std::to_string(n) + "_status_changed", kInteger, 1, "RW", {12}, std::nullopt});
  }
  // Builds the lin-table labels, zero-padding the line number to two digits. For example, n=1 with
  // "x" gives "01 Input x", and n=21 with "y" gives "21 Input y". Ten characters plus the
  // terminator fit the 16-byte buffer.
  auto label = [](int n, const char* axis) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d Input %s", n, axis);
    return std::string(text);
  };
  // Level rows carry the "x" labels.
  for (int n = 1; n <= 21; ++n) {
    rows.push_back({"lin_table_" + std::to_string(n) + "_level", kFloat, -1, "R", {12}, label(n, "x")});
  }
  // Volume rows carry the "y" labels.
  for (int n = 1; n <= 21; ++n) {
    rows.push_back({"lin_table_" + std::to_string(n) + "_volume", kFloat, -1, "R", {12}, label(n, "y")});
  }
  // These rows come after every lin-table row. Their last name is the last one the registration
  // trace must add.
  const std::vector<Golden> tail = {
      {"__GNX__abort_process", kEnumerated, 1, "-", {12}, "abort"},
      {"instr_and_softw_no_DIAGNOSTIC", kUnsignedInteger, 2, "RW", {8}, "INSTR.&SOFTW.NO"},
      {"security_locking_DIAGNOSTIC", kUnsignedInteger, 2, "RW", {8}, "SECURITY LOCKING"},
      {"display_at_04_OFFLINE", kFloat, -1, "RW", {8}, "DISPLAY AT  4 mA"},
      {"__GNX__DynAvailTime", kEnumerated, 1, "-", {12}, "Dynamic Parameter Refresh"},
      {"__GNX__StaticAvailTime", kEnumerated, 2, "-", {12}, "Static Parameter Refresh"},
      {"__GNX__RefreshOnConnect", kEnumerated, 1, "-", {12}, "Refresh on Connect"},
      {"__GNX__InterfaceVersion", kEnumerated, 1, "-", {12}, "Interface Version"},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  return rows;
}

// Lets gtest print a parameter by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const Golden& row, std::ostream* os) { *os << row.name; }

// True for "lin_table_" at position 0 followed by any text ending in "_level" or "_volume". The
// "_status_changed" rows do not match. The line number itself is not checked.
bool IsLinPoint(const std::string& name) {
  return name.rfind("lin_table_", 0) == 0 && (name.ends_with("_level") || name.ends_with("_volume"));
}

// Display format, edit format, RangeCount and the ranges of the arithmetic variables that
// have more than the generic "%G" and no limits.
struct Limit {
  // Key of the range in the TypeSpec. Single-range variables use 0, and the two-range variables
  // use 1 and 2.
  std::int16_t index;
  // An empty side means that bound must be absent from the written range.
  std::optional<Value> min, max;
};
// The defaults are what an arithmetic variable absent from the table must show: "%G" for both
// formats, RangeCount 0 and no ranges.
struct Arithmetic {
  std::string display = "%G";
  std::string edit = "%G";
  std::int16_t range_count = 0;
  std::vector<Limit> limits;
};

// Lin points are answered first, then the table, then the defaults.
Arithmetic ArithmeticOf(const std::string& name) {
  // Wraps limits as 16-bit integer Values. The current limits that need fractions, such as 3.6 or
  // 22.5, are written as floating Values directly.
  auto I = [](int v) { return Value(static_cast<std::int16_t>(v)); };
  // Entries that give only the two formats take RangeCount 0 and no limits from the defaults. A
  // single range always sits at index 0 with RangeCount 0. Only the two-range entries, with
  // indices 1 and 2, state RangeCount 2.
  static const std::map<std::string, Arithmetic> table = {
      {"request_preambles", {"%G", "%G", 0, {{0, I(2), I(20)}}}},
      {"universal_revision", {"%G", "%G", 0, {{0, std::nullopt, I(253)}}}},
      {"transmitter_revision", {"%G", "%G", 0, {{0, I(7), I(7)}}}},
      {"software_revision", {"%G", "%G", 0, {{0, I(70), I(253)}}}},
      {"polling_address", {"%G", "%G", 0, {{0, std::nullopt, I(15)}}}},
      {"final_assembly_number", {"6u", "6u"}},
      {"percent_range", {"6.1f", "%G"}},
      {"sensor_minimum_span", {"6.1f", "%G"}},
      {"sensor_serial_number", {"7d", "%G"}},
      {"format", {"%G", "%G", 0, {{0, I(0), I(4)}}}},
      {"measured_parameter", {"6.0f", "%G"}},
      {"lower_range_value", {".4f", ".4f"}},
      {"upper_range_value", {".4f", ".4f"}},
      {"bias_pressure", {".4f", ".4f"}},
      {"pressure_damping", {".1f", ".1f"}},
      {"diagnostic_code", {"4d", "%G"}},
      {"last_diagnostic", {"4d", "%G"}},
      {"instr_and_softw_no", {"4d", "%G"}},
      {"sensor_pressure_min", {".4f", "%G"}},
      {"sensor_pressure_max", {".4f", "%G"}},
      {"int_count_high", {"3d", "%G"}},
      {"temperature_value", {"6.1f", "%G"}},
      {"temperature_value_min", {"6.1f", "%G"}},
      {"temperature_value_max", {"6.1f", "%G"}},
      {"default_values", {"4d", "4d", 2, {{1, I(0), I(0)}, {2, I(2), I(9999)}}}},
      {"display_at_04", {".4f", ".4f"}},
      {"display_at_20", {".4f", ".4f"}},
      {"display_at_04_OFFLINE", {".4f", ".4f"}},
      {"display_at_04_BACKUP", {".4f", ".4f"}},
      {"density_factor", {".4f", ".4f"}},
      {"low_sensor_cal", {".4f", ".4f"}},
      {"high_sensor_cal", {".4f", ".4f"}},
      {"zero_correction", {".4f", ".4f"}},
      {"zero_correction_value", {".4f", ".4f"}},
      {"creep_flow_supppress", {".4f", ".4f", 0, {{0, I(0), std::nullopt}}}},
      {"damped_pressure", {".4f", "%G"}},
      {"bias_damped_pressure", {".4f", "%G"}},
      {"sensor_lower_limit", {".4f", "%G"}},
      {"sensor_upper_limit", {".4f", "%G"}},
      {"sensor_pressure", {".4f", "%G"}},
      {"security_locking", {"4d", "4d", 2, {{1, I(0), I(9990)}, {2, I(9999), I(9999)}}}},
      {"security_locking_DIAGNOSTIC", {"4d", "4d", 2, {{1, I(0), I(9990)}, {2, I(9999), I(9999)}}}},
      {"output_current", {"5.2f", "%G"}},
      {"simulation_current", {"5.2f", "5.2f", 0, {{0, Value(3.6), Value(22.5)}}}},
      {"serial_number", {"8d", "%G"}},
      {"sensor_serial_number_matrix", {"10u", "%G"}},
      {"xy_table_X", {"6.4f", "6.4f", 0, {{0, I(-10000), I(10000)}}}},
      {"xy_table_Y", {"6.4f", "6.4f", 0, {{0, I(-10000), I(10000)}}}},
      {"totalizer_value", {"7.0f", "%G"}},
      {"tot_conversion_fact", {".8f", ".8f", 0, {{0, I(0), std::nullopt}}}},
      {"max_alarm_current", {"5.2f", "5.2f", 0, {{0, I(21), Value(22.5)}}}},
      {"instr_and_softw_no_DIAGNOSTIC", {"4d", "%G"}},
  };
  // Every lin point gets the same formats and ±10000 range as xy_table_X and xy_table_Y.
  if (IsLinPoint(name)) return {"6.4f", "6.4f", 0, {{0, I(-10000), I(10000)}}};
  auto it = table.find(name);
  // An unlisted name is not an error here. It must then show the generic "%G" with no ranges.
  return it == table.end() ? Arithmetic{} : it->second;
}

// Constant units with an empty value store (the linearised units are then empty).
std::optional<std::string> UnitOf(const std::string& name) {
  // Names mapped to "" must have a unit written as an empty string. That differs from a name
  // missing from the table, which must have no unit at all.
  static const std::map<std::string, std::string> table = {
      {"percent_range", "%"}, {"pressure_damping", "s"}, {"output_current", "mA"},
      {"display_at_04", ""},  {"display_at_20", ""},     {"display_at_04_OFFLINE", ""},
  };
  auto it = table.find(name);
  // Returning nullopt makes the caller require that constant_unit is unset.
  return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// One method name per list. An empty name means that list must be null, not an empty list.
struct Actions {
  std::string pre_edit, post_edit, post_read, post_write;
};
// Lin points are resolved by rule before the table lookup. Unlisted names expect all four lists to
// be null.
Actions ActionsOf(const std::string& name) {
  static const std::map<std::string, Actions> table = {
      {"pressure_unit_edit", {"", "post_edit_pressure_unit_edit", "post_read_pressure_unit_edit", ""}},
      {"instr_and_softw_no", {"", "", "postread_instr_and_softw_no", ""}},
      {"default_values", {"", "", "", "method_actualize_default_values"}},
      {"linearisation_mode", {"", "post_edit_linearisation_mode", "", ""}},
      {"lin_units_edit", {"", "post_edit_lin_units_edit", "post_read_lin_units_edit", ""}},
      {"security_locking", {"preedit_security_locking", "postedit_security_locking", "", ""}},
      {"xy_table_index", {"", "post_edit_37", "", ""}},
      {"xy_table_X", {"", "post_edit_38", "", ""}},
      {"xy_table_Y", {"", "post_edit_39", "", ""}},
      {"display_at_04_OFFLINE", {"pre_edit_display_at_04_OFFLINE", "post_edit_display_at_04_OFFLINE", "", ""}},
  };
  if (IsLinPoint(name)) {
    // "lin_table_" is 10 characters, so the line number runs from position 10 to the next
    // underscore. For "lin_table_12_level", that underscore is at 12, giving the length 2 and the
    // number "12".
    const std::string line = name.substr(10, name.find('_', 10) - 10);
    // Level and volume of the same line share one post-edit method, for example
    // "lin_table_12_changed".
    return {"", "lin_table_" + line + "_changed", "", ""};
  }
  auto it = table.find(name);
  return it == table.end() ? Actions{} : it->second;
}

// Returns the leading segment only if it carries an empty tag. An empty text, or one that opens
// with a tagged segment, yields "". So an untranslated label and a label without English both
// compare as empty.
std::string EnglishSegment(const std::string& text) {
  auto segments = text::Segments(text);
  return segments.empty() || !segments.front().first.empty() ? std::string() : segments.front().second;
}

// A null list yields no names. Each entry must be a method item; a wrong kind is reported but its
// name is still collected, so the name comparison can fail as well.
std::vector<std::string> MethodsIn(const std::shared_ptr<IItemRefList>& list) {
  std::vector<std::string> names;
  if (!list) return names;
  // Names keep the list's order, so a caller comparing with a one-element vector also rejects
  // extra entries.
  for (const auto& ref : As<ref::ItemRefList>(list)->refs) {
    EXPECT_EQ(ref->Kind(), kMethodItem);
    names.push_back(ref->Name());
  }
  return names;
}

using VariablesTest = testing::ModuleTest;

// Combines the module fixture with one catalogue row per test instance.
class CatalogueRow : public testing::ModuleTest, public ::testing::WithParamInterface<Golden> {};

// Checks every written attribute of one variable against its row. The expected values assume an
// empty value store, as the Golden comment states.
TEST_P(CatalogueRow, AttributesAsCatalogued) {
  const Golden& row = GetParam();
  // The host builds the variable on request. A null result means the module did not recognise the
  // name.
  auto var = host().Variable(row.name);
  // ASSERT stops this row here, since every later check dereferences the variable.
  ASSERT_NE(var, nullptr);

  auto type = As<ref::TypeSpec>(var->type);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->type_code, row.type);
  // A negative size marks "no size written", which the catalogue uses only for kFloat rows.
  if (row.size < 0) {
    EXPECT_FALSE(type->size.has_value()) << "a FLOAT gets no size";
  } else {
    EXPECT_EQ(type->size, static_cast<std::int16_t>(row.size));
  }

  if (row.handling == "-") {
    EXPECT_FALSE(var->handling_read.has_value());
    EXPECT_FALSE(var->handling_write.has_value());
  } else {
    // An optional<bool> compared with a bool is true only when it holds that exact value. So "R"
    // also requires handling_write to be present and false.
    EXPECT_EQ(var->handling_read, row.handling.find('R') != std::string::npos);
    EXPECT_EQ(var->handling_write, row.handling.find('W') != std::string::npos);
  }

  // All 13 codes written: the ones not listed switched off.
  EXPECT_EQ(var->classes->classes.size(), 13u);
  // Set() returns only the switched-on codes, so the earlier size check of 13 is what proves the
  // switched-off codes were written too.
  EXPECT_EQ(var->classes->Set(), row.classes);

  if (!row.label) {
    EXPECT_FALSE(var->label.has_value());
  } else {
    ASSERT_TRUE(var->label.has_value());
    EXPECT_EQ(EnglishSegment(*var->label), *row.label);
    // EnglishSegment cannot tell an empty label from one carrying only translations. The whole
    // text is therefore checked when the catalogued label is empty.
    if (row.label->empty()) {
      EXPECT_EQ(*var->label, "");
    }
  }

  // Only these three type codes carry scaling, formats and ranges. kIndex, kDate, kPackedAscii and
  // the enumerations must have none of them.
  const bool arithmetic = row.type == kFloat || row.type == kInteger || row.type == kUnsignedInteger;
  if (arithmetic) {
    const Arithmetic expected = ArithmeticOf(row.name);
    // Every arithmetic variable carries a scaling factor of 1, held as a 16-bit integer Value.
    EXPECT_EQ(type->scaling_factor, Value(std::int16_t{1}));
    EXPECT_EQ(type->display_format, expected.display);
    EXPECT_EQ(type->edit_format, expected.edit);
    EXPECT_EQ(type->range_count, expected.range_count);
    std::vector<Limit> limits;
    // Flattens the written ranges in the container's own order. They are compared positionally, so
    // index 1 must come before index 2.
    for (const auto& [index, range] : type->ranges) limits.push_back({index, range.min, range.max});
    // Stops on a count mismatch before the loop indexes past the shorter vector.
    ASSERT_EQ(limits.size(), expected.limits.size());
    for (std::size_t i = 0; i < limits.size(); ++i) {
      // Tags each failure with the range index it concerns.
      SCOPED_TRACE("range " + std::to_string(expected.limits[i].index));
      EXPECT_EQ(limits[i].index, expected.limits[i].index);
      EXPECT_EQ(limits[i].min, expected.limits[i].min);
      EXPECT_EQ(limits[i].max, expected.limits[i].max);
    }
  } else {
    // A non-arithmetic variable must not have any arithmetic attribute written, not even the
    // generic "%G" defaults.
    EXPECT_FALSE(type->scaling_factor.has_value());
    EXPECT_FALSE(type->display_format.has_value());
    EXPECT_FALSE(type->edit_format.has_value());
    EXPECT_FALSE(type->range_count.has_value());
    EXPECT_TRUE(type->ranges.empty());
  }

  // The value list is the value-list tables' business; that it was written at all shows
  // the variable reached them under its catalogue name.
  EXPECT_EQ(type->enum_maximum.has_value(), row.type == kEnumerated);
  // Exactly one of the two maxima may be present, matching the row's enumeration kind.
  EXPECT_EQ(type->bit_enum_maximum.has_value(), row.type == kBitEnumerated);

  // Compares optionals, so an expected empty unit and an expected absent unit stay distinct.
  EXPECT_EQ(var->constant_unit, UnitOf(row.name));

  const Actions actions = ActionsOf(row.name);
  // An empty method name requires a null list. Otherwise the list must hold exactly that one
  // method.
  auto expect_list = [](const std::shared_ptr<IItemRefList>& list, const std::string& method) {
    if (method.empty()) {
      EXPECT_EQ(list, nullptr);
    } else {
      EXPECT_EQ(MethodsIn(list), std::vector<std::string>{method});
    }
  };
  expect_list(var->pre_edit, actions.pre_edit);
  expect_list(var->post_edit, actions.post_edit);
  expect_list(var->post_read, actions.post_read);
  expect_list(var->post_write, actions.post_write);

  // Only kIndex variables reference an indexed array.
  EXPECT_EQ(var->type->IndexedArray() != nullptr, row.type == kIndex);
}

// Names each instance after its catalogue row. gtest rejects duplicate or invalid parameter names,
// so the catalogue's names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(AllVariables, CatalogueRow, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<Golden>& info) { return info.param.name; });

// ---- Texts -------------------------------------------------------------------------------

// The segment tags of a text in order, "049" for the older German tag.
std::vector<std::string> Tags(const std::string& text) {
  // Returns tags in the order they appear. The untagged English part contributes nothing.
  std::vector<std::string> tags;
  // Visits every '|' in turn. A bar that starts neither a "049" tag nor a two-letter tag closed by
  // a bar is skipped.
  for (std::size_t i = text.find('|'); i != std::string::npos; i = text.find('|', i + 1)) {
    // The older German form is "|049" directly followed by the text, with no closing bar. For
    // example, "SET 20 mA VALUE|049SETZE 20 mA WERT" gives {"049"}.
    if (text.compare(i + 1, 3, "049") == 0) {
      tags.push_back("049");
    } else if (i + 3 < text.size() && text[i + 3] == '|') {
      tags.push_back(text.substr(i + 1, 2));
      // Skips to the closing bar so it is not taken as the opener of another tag.
      i += 3;
    }
  }
  return tags;
}

using TagList = std::vector<std::string>;
// Order matters, because tag lists are compared as vectors: French, German, then "kt".
const TagList kUniversalTags = {"fr", "de", "kt"};

// Which translations each label and help carries.
struct TextForm {
  // Expected tags of the label in order. This is empty for a label without translations or for no
  // label.
  TagList label;
  std::optional<TagList> help;  // nullopt: no help
};

// Lookup runs in a fixed order. Named exceptions come first. Any row with no label or an empty one
// then gets no tags and no help. Lin points get a German label and no help. The rest is decided by
// 1-based catalogue position. For example, position 0 (xmtr_specific_status_2) is number 1, and
// position 20 (manufacturer_id) is number 21; both get all three tags on label and help. Position
// 43 (percent_range) is number 44 and gets the "049" label with no help.
TextForm ExpectedForm(std::size_t position, const Golden& row) {
  static const std::map<std::string, TextForm> exceptions = {
      {"device_status", {{"de"}, kUniversalTags}},
      {"response_code", {{}, kUniversalTags}},
      {"comm_status", {{}, kUniversalTags}},
      {"tag", {{"049"}, kUniversalTags}},
      {"output_transfer_function", {kUniversalTags, std::nullopt}},
      {"alarm_selection_code_1", {{"de"}, std::nullopt}},
      {"format", {{}, std::nullopt}},
      {"__GNX__PatchRev", {{}, std::nullopt}},
      {"__GNX__abort_process", {{}, std::nullopt}},
      {"__GNX__InterfaceVersion", {{}, std::nullopt}},
      {"__GNX__DynAvailTime", {{"de"}, TagList{"de"}}},
      {"__GNX__StaticAvailTime", {{"de"}, TagList{"de"}}},
      {"__GNX__RefreshOnConnect", {{"de"}, TagList{"de"}}},
  };
  // Exceptions must win over the position rule. Several of them, such as device_status and tag,
  // sit inside the 18–43 band but differ from it.
  if (auto it = exceptions.find(row.name); it != exceptions.end()) return it->second;
  if (!row.label || row.label->empty()) return {};
  if (IsLinPoint(row.name)) return {{"de"}, std::nullopt};
  // Position-based, so inserting or moving a catalogue row above 44 shifts which rows fall into
  // the universal band.
  const std::size_t number = position + 1;
  if (number == 1 || (number >= 18 && number <= 43)) return {kUniversalTags, kUniversalTags};
  return {{"049"}, std::nullopt};
}

// Latin-script spans inside a transcription are bracketed; the transcription itself is lower case.
bool LatinBracketed(const std::string& segment) {
  // Uppercase is allowed only between ".b." and ".e.". Markers are matched only when they change
  // state, so a nested ".b." is just skipped over. For example, ".b.HART.e. abc" passes, "Abc"
  // fails, and ".b.abc" fails because the bracket is never closed.
  bool inside = false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment.compare(i, 3, ".b.") == 0 && !inside) {
      inside = true;
      i += 2;
    } else if (segment.compare(i, 3, ".e.") == 0 && inside) {
      inside = false;
      i += 2;
    } else if (!inside && std::isupper(static_cast<unsigned char>(segment[i]))) {
      return false;
    }
  }
  return !inside;
}

// Walks the catalogue in order so that each row's index is the position ExpectedForm expects.
TEST_F(VariablesTest, TextsCarryTheirTranslationsInTheirForms) {
  const auto rows = Catalogue();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Golden& row = rows[i];
    SCOPED_TRACE(row.name);
    auto var = host().Variable(row.name);
    const TextForm form = ExpectedForm(i, row);
    // Unlabeled variables are skipped here. Their expected label tags are empty in any case.
    if (var->label) {
      EXPECT_EQ(Tags(*var->label), form.label) << *var->label;
    }
    // This ASSERT returns from the whole test, so the first help mismatch hides any later rows.
    ASSERT_EQ(var->help.has_value(), form.help.has_value());
    if (!var->help) continue;
    EXPECT_EQ(Tags(*var->help), *form.help) << *var->help;
    // The "kt" rule is applied to both help and label, since either may carry that segment.
    for (const auto& [language, segment] : text::Segments(*var->help)) {
      if (language == "kt") {
        EXPECT_TRUE(LatinBracketed(segment)) << segment;
      }
    }
    if (var->label) {
      for (const auto& [language, segment] : text::Segments(*var->label)) {
        if (language == "kt") {
          EXPECT_TRUE(LatinBracketed(segment)) << segment;
        }
      }
    }
    // Only the fully translated helps follow the title-and-hyphen layout. German-only and "049"
    // forms are not checked for it.
    if (form.help == kUniversalTags) {
      // Each language opens with the variable's title and a hyphen; in English the title
      // is the label where there is one.
      for (const auto& [language, segment] : text::Segments(*var->help)) {
        EXPECT_NE(segment.find("- "), std::string::npos) << language << ": " << segment;
        // The hyphen must fall within the first 30 characters, so a "- " deep in the body text
        // does not count as the title separator.
        EXPECT_LT(segment.find("- "), 30u) << language << ": " << segment;
      }
      // For example, device_type has the label "Model", so its English help must begin "Model- ".
      if (var->label && Tags(*var->label) == kUniversalTags) {
        EXPECT_EQ(EnglishSegment(*var->help).rfind(EnglishSegment(*var->label) + "- ", 0), 0u);
      }
    }
  }
}

// Pins exact texts where a single-segment comparison would hide stray or missing translations.
TEST_F(VariablesTest, QuotedTextsAreUsedByteForByte) {
  struct Case {
    const char* variable;
    bool help;  // else the label
    std::string text;
    // A whole-text case checks the translations too. An English-only case leaves them to the form
    // test.
    bool whole;  // else the English segment only
  };
  const Case cases[] = {
      {"device_status", false, "Device status|de|Gerätestatus", true},
      {"upper_range_value", false, "SET 20 mA VALUE|049SETZE 20 mA WERT", true},
      {"lin_table_1_level", false, "01 Input x|de|01 Eingabe x", true},
      {"lin_table_1_volume", false, "01 Input y|de|01 Eingabe y", true},
      {"lin_table_21_level", false, "21 Input x|de|21 Eingabe x", true},
      {"lin_table_21_volume", false, "21 Input y|de|21 Eingabe y", true},
      {"format", false, "FORMAT", true},
      {"variable_array_index", false, "", true},
      {"__GNX__PatchRev", false, "Patch Rev.", true},
      {"__GNX__abort_process", false, "abort", true},
      {"__GNX__InterfaceVersion", false, "Interface Version", true},
      {"device_type", true,
       "Model- References the type of Field Device, usually an advertised model number, that is unique to a single "
       "manufacturer.",
       false},
      {"__GNX__DynAvailTime", true, "timer interval for refresh of dynamic parameters", false},
      {"__GNX__StaticAvailTime", true, "timer interval for refresh of static parameters", false},
      {"__GNX__RefreshOnConnect", true,
       "Sets the behavior for the connect.\r\nIf refresh is switched off, data that was loaded from the device in a "
       "previous session is not loaded from the device again. Update of the data is then dependend only from the "
       "refresh intervalls.\r\nIf refresh is switched on, all data will be loaded from the device.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    auto var = host().Variable(c.variable);
    // Binds to the variable's own optional, so no copy of the text is made.
    const std::optional<std::string>& text = c.help ? var->help : var->label;
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(c.whole ? *text : EnglishSegment(*text), c.text);
  }
}

// Requires exactly two segments: English and the German translation that the exceptions table
// lists for this help.
TEST_F(VariablesTest, RefreshOnConnectHelpHasThreeCrLfLinesInBothLanguages) {
  auto var = host().Variable("__GNX__RefreshOnConnect");
  ASSERT_TRUE(var->help.has_value());
  const auto segments = text::Segments(*var->help);
  ASSERT_EQ(segments.size(), 2u);
  for (const auto& [language, segment] : segments) {
    SCOPED_TRACE(language);
    std::size_t crlf = 0;
    // Steps past each "\r\n" pair found, so two line breaks (three lines) give a count of 2.
    for (std::size_t i = segment.find("\r\n"); i != std::string::npos; i = segment.find("\r\n", i + 2)) ++crlf;
    EXPECT_EQ(crlf, 2u);
    std::size_t lf = 0;
    // Counting every '\n' as well shows that no line feed stands without its carriage return.
    for (char c : segment) lf += c == '\n';
    EXPECT_EQ(lf, 2u) << "no bare line feeds";
  }
}

// ---- Registration and dispatch ----------------------------------------------------------

std::vector<std::string> RegisteredVariables(ref::Host& host) {
  // Keeps the item table's order and drops any item that is not a variable.
  std::vector<std::string> names;
  for (const auto& item : host.items().items) {
    if (item->ref->Kind() == kVariableItem) names.push_back(item->ref->Name());
  }
  return names;
}

// The module must register exactly the catalogue's names in catalogue order, with no extras.
TEST_F(VariablesTest, RegistersTheCatalogueInOrderAsVariables) {
  std::vector<std::string> expected;
  for (const Golden& row : Catalogue()) expected.push_back(row.name);
  ASSERT_EQ(expected.size(), 189u);
  EXPECT_EQ(RegisteredVariables(host()), expected);
}

TEST_F(VariablesTest, RegistrationMakesSevenCallsPerVariableAndIgnoresTheLists) {
  // Runs registration again on the fixture's host and captures the trace of calls made inside the
  // lambda only.
  auto lines = Traced([&] { dm().InitVariables(host().model(), host().command_list(), host().relation_list()); });
  // Seven trace lines per variable, so any extra or skipped call shifts this total.
  ASSERT_EQ(lines.size(), 189u * 7);
  // The first seven lines show the full sequence for the first catalogue row, and each later
  // variable is expected to repeat it.
  const std::vector<std::string> first(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "new VariableDef",
                       "new ItemRef",
                       "ItemRef.Set(\"xmtr_specific_status_2\", 0:i32)",
                       "VariableDef.Define(ItemRef(xmtr_specific_status_2,0))",
                       "VariableDef.AsItem -> ItemInstance",
                       "ComponentModel.Items -> ItemTable",
                       "ItemTable.Add(ItemInstance(xmtr_specific_status_2,0))",
                   }));
  EXPECT_EQ(lines.back(), "ItemTable.Add(ItemInstance(__GNX__InterfaceVersion,0))");
  // No traced line may mention "List", which shows the command and relation lists passed in are
  // never touched.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("List"), std::string::npos) << line;
  }
  // The second registration adds every variable again; the table is not consulted.
  EXPECT_EQ(RegisteredVariables(host()).size(), 2u * 189);
}

// These names differ from catalogue names by case, a trailing space, emptiness, a lin-table line
// beyond 21, or a lowercase axis letter. None may produce any call.
TEST_F(VariablesTest, UnknownOrMiscasedNamesLeaveTheObjectUntouched) {
  for (const char* name : {"Tag", "TAG", "tag ", "", "lin_table_22_level", "xy_table_x"}) {
    SCOPED_TRACE(name);
    // The test keeps its own handle so it can see whether ComputeVarAttrs swapped the object
    // behind obj.
    auto def = std::make_shared<ref::VariableDef>(host().env());
    VariableDefPtr obj = def;
    auto lines = Traced([&] { dm().ComputeVarAttrs(host().kernel(), host().model(), name, obj); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(obj, def);
    EXPECT_FALSE(def->label.has_value());
    // Checks the touched flag, not Set(), so even switching codes off counts as a change.
    EXPECT_FALSE(def->classes->touched);
  }
}

// Two requests for the same name must not share a type object, yet the rebuilt one carries the
// same attributes.
TEST_F(VariablesTest, EveryRequestRebuildsTheVariable) {
  auto first = host().Variable("pressure_damping");
  auto again = host().Variable("pressure_damping");
  EXPECT_EQ(first->label, again->label);
  EXPECT_NE(first->type, again->type) << "a FLOAT gets a new TypeSpec on every request";
  // The rebuilt type still has the ".1f" display format that ArithmeticOf lists for
  // pressure_damping.
  EXPECT_EQ(As<ref::TypeSpec>(again->type)->display_format, ".1f");
}

}  // namespace
}  // namespace gnx
