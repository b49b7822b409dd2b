// The device's 29 HART commands: universal, common-practice and device-specific.
// Layouts are in wire order (the builder adds them last field first); replies list only
// what follows response_code and device_status. Fields written with an array bracket in
// the DD are reference sites, resolved through the kernel on every request.
#pragma once

#include <cstdint>
#include <string_view>

#include "module/arrays/parameters.h"
#include "module/commands/command_model.h"

namespace gnx::module::commands {

// The rows and the layouts they point to; what the rest of the module uses is kCommands and
// CommandNumber.
namespace rows {

// The source text each reference site names in its locator; the test expects log lines that begin
// with this text followed by the site's two position numbers, so these must not change without the
// expected locators changing too.
inline constexpr std::string_view kUniversal = kUniversalDd;
inline constexpr std::string_view kCommon = kCommonPracticeDd;
inline constexpr std::string_view kDevice = kDeviceDd;
// Source of every indexed site over variable_array_unit and variable_array_val, in both
// unit-parameter commands.
inline constexpr std::string_view kUnitParameter = kUnitParameterDd;

// An empty layout. As a request it still gets its own empty list; as a reply it leaves only the
// two status bytes that AddTransaction appends.
inline constexpr std::span<const Field> kNone;

// ---- layouts ----

inline constexpr Field kIdentity[] = {
    Const(254),
    Var("manufacturer_id"),
    Var("device_type"),
    Var("request_preambles"),
    Var("universal_revision"),
    Var("transmitter_revision"),
    Var("software_revision"),
    Var("hardware_revision").Mask(0xF8),
    Var("physical_signaling_code").Mask(0x07),
    Var("device_flags"),
    Var("device_id"),
};
// Both fields are member sites on dynamic_variables element 1. Each is evaluated through the
// kernel on every request, and a failed step logs this site's locator with its position, for
// example 668, 94.
inline constexpr Field kPv[] = {
    DynamicVariable(1, "DIGITAL_UNITS", kUniversal, 668, 94),
    DynamicVariable(1, "DIGITAL_VALUE", kUniversal, 668, 132),
};
// Same element as kPv with different members. If only PERCENT_RANGE is missing, only the second
// field gets the empty reference; the first still resolves.
inline constexpr Field kPvCurrentAndPercentRange[] = {
    DynamicVariable(1, "ANALOG_VALUE", kUniversal, 694, 94),
    DynamicVariable(1, "PERCENT_RANGE", kUniversal, 694, 131),
};
// The device's own command 3: primary and secondary variable only.
inline constexpr Field kDynamicVariablesAndPvCurrent[] = {
    DynamicVariable(1, "ANALOG_VALUE", kDevice, 139, 39),  DynamicVariable(1, "DIGITAL_UNITS", kDevice, 140, 39),
    DynamicVariable(1, "DIGITAL_VALUE", kDevice, 141, 39), DynamicVariable(2, "DIGITAL_UNITS", kDevice, 142, 39),
    DynamicVariable(2, "DIGITAL_VALUE", kDevice, 143, 39),
};
// The request and the reply share this one layout, so the write echoes the same variable it sends.
inline constexpr Field kPollingAddress[] = {Var("polling_address")};
inline constexpr Field kTag[] = {Var("tag")};
inline constexpr Field kMessage[] = {Var("message")};
// Three plain variables in wire order. They are used both for reading and, as request and reply,
// for writing.
inline constexpr Field kTagDescriptorDate[] = {Var("tag"), Var("descriptor"), Var("date")};
// Five member sites spread over three source positions. When the element is missing, each site
// fails at both steps and logs twice.
inline constexpr Field kPvSensorInfo[] = {
    DynamicVariable(1, "SENSOR_SERIAL_NUMBER", kUniversal, 928, 64),
    DynamicVariable(1, "SENSOR_UNITS", kUniversal, 928, 109),
    DynamicVariable(1, "UPPER_SENSOR_LIMIT", kUniversal, 929, 64),
    DynamicVariable(1, "LOWER_SENSOR_LIMIT", kUniversal, 929, 107),
    DynamicVariable(1, "MINIMUM_SPAN", kUniversal, 930, 64),
};
// Six member sites followed by two plain variables. A failed site leaves an empty reference in its
// place, and the plain fields after it are unaffected.
inline constexpr Field kPvOutputInfo[] = {
    DynamicVariable(1, "ALARM_CODE", kUniversal, 997, 64),
    DynamicVariable(1, "TRANSFER_FUNCTION", kUniversal, 997, 99),
    DynamicVariable(1, "RANGE_UNITS", kUniversal, 998, 64),
    DynamicVariable(1, "UPPER_RANGE_VALUE", kUniversal, 998, 100),
    DynamicVariable(1, "LOWER_RANGE_VALUE", kUniversal, 998, 142),
    DynamicVariable(1, "DAMPING_VALUE", kUniversal, 999, 64),
    Var("write_protect"),
    Var("private_label_distributor"),
};
// Shared by read command 16 and write command 19, as the reply of one and both request and reply
// of the other.
inline constexpr Field kFinalAssemblyNumber[] = {Var("final_assembly_number")};

// The request and reply sites name the same member but sit at different source positions, so each
// is evaluated separately and each logs its own locator.
inline constexpr Field kDampingRequest[] = {DynamicVariable(1, "DAMPING_VALUE", kCommon, 130, 48)};
inline constexpr Field kDampingReply[] = {DynamicVariable(1, "DAMPING_VALUE", kCommon, 135, 78)};
// Request and reply differ only in where the DD writes them, the same pattern as the damping and
// units pairs.
inline constexpr Field kFixedCurrentRequest[] = {DynamicVariable(1, "ANALOG_VALUE", kCommon, 331, 48)};
inline constexpr Field kFixedCurrentReply[] = {DynamicVariable(1, "ANALOG_VALUE", kCommon, 335, 78)};
inline constexpr Field kPvUnitsRequest[] = {DynamicVariable(1, "DIGITAL_UNITS", kCommon, 440, 48)};
inline constexpr Field kPvUnitsReply[] = {DynamicVariable(1, "DIGITAL_UNITS", kCommon, 445, 78)};
// Three plain variables read by command 48. They need no kernel lookup.
inline constexpr Field kAdditionalStatus[] = {
    Var("xmtr_specific_status_0"),
    Var("xmtr_specific_status_1"),
    Var("xmtr_specific_status_2"),
};
// Plain variable echoed by command 59, whose codes include value-too-high and value-too-low.
inline constexpr Field kResponsePreambles[] = {Var("response_preambles")};
inline constexpr Field kBurstCommandNumber[] = {Var("burst_command_number")};
inline constexpr Field kBurstModeSelect[] = {Var("burst_mode_select")};

// Device-specific: parameters reached by number through parallel arrays.
inline constexpr Field kFormatIndexRequest[] = {Var("format_table_index").Info().Index()};
// The reply echoes the index and then the element it selects. The fixture's format_table_index of
// 0 resolves the site to the item named format, while 1 finds nothing and leaves the field empty.
inline constexpr Field kDisplayFormatReply[] = {
    Var("format_table_index"),
    Indexed("format_table", "format_table_index", kDevice, 2390, 22),
};

// The same variable that parameters.h names. Every unit-parameter layout selects its row through
// it.
inline constexpr std::string_view kIndex = kParameterIndex;
inline constexpr std::string_view kUnits = "variable_array_unit";
inline constexpr std::string_view kValues = "variable_array_val";

// The request carries only the parameter number, flagged both info and index. All three read
// transactions that take a number share this request.
inline constexpr Field kParameterIndexRequest[] = {Var(kIndex).Info().Index()};
// Unit, then value, both selected by the current variable_array_index. At index 49 the unit
// resolves to lin_units_edit and the value to display_at_04.
inline constexpr Field kReadParameterReply[] = {
    Var(kIndex),
    Indexed(kUnits, kIndex, kUnitParameter, 710, 35),
    Indexed(kValues, kIndex, kUnitParameter, 711, 34),
};
// Only the unit goes through the array; the value position holds a fixed diagnostic variable. At
// an index with no unit element, only this one site logs.
inline constexpr Field kReadSecurityLockingReply[] = {
    Var(kIndex),
    Indexed(kUnits, kIndex, kUnitParameter, 726, 35),
    Var("security_locking_DIAGNOSTIC"),
};
// Same shape as kReadSecurityLockingReply, with a different fixed diagnostic variable in the value
// position.
inline constexpr Field kReadInstrumentNumberReply[] = {
    Var(kIndex),
    Indexed(kUnits, kIndex, kUnitParameter, 742, 35),
    Var("instr_and_softw_no_DIAGNOSTIC"),
};
// 49: display_at_04 in variable_array_val, lin_units_edit in variable_array_unit.
inline constexpr std::int16_t kDisplayAt04 = ParameterNumber("display_at_04");
// Two constant fields, 49 (kDisplayAt04) and 0. This transaction therefore resolves nothing
// through the kernel, and it stays whole whatever the index holds.
inline constexpr Field kReadDisplayAt04Request[] = {Const(kDisplayAt04), Const(0)};
// Plain variables only. The first still echoes variable_array_index rather than the constant the
// request sent.
inline constexpr Field kReadDisplayAt04Reply[] = {Var(kIndex), Var("lin_units"), Var("display_at_04_OFFLINE")};

// Index field, then the unit site marked info, then the value site. All three are built from the
// end, so the value site is evaluated first: 792 before 791.
inline constexpr Field kWriteParameterRequest[] = {
    Var(kIndex).Info().Index(),
    Indexed(kUnits, kIndex, kUnitParameter, 791, 35).Info(),
    Indexed(kValues, kIndex, kUnitParameter, 792, 34),
};
// Mirrors the request. These sites are evaluated after the request's sites, so their log lines
// follow the request's.
inline constexpr Field kWriteParameterReply[] = {
    Var(kIndex),
    Indexed(kUnits, kIndex, kUnitParameter, 799, 35),
    Indexed(kValues, kIndex, kUnitParameter, 800, 34),
};
// Same fields as kWriteParameterRequest, resolved at different source positions.
inline constexpr Field kWriteSecurityLockingRequest[] = {
    Var(kIndex).Info().Index(),
    Indexed(kUnits, kIndex, kUnitParameter, 809, 35).Info(),
    Indexed(kValues, kIndex, kUnitParameter, 810, 34),
};
// Unit through the array, then the fixed diagnostic, as in the read variant.
inline constexpr Field kWriteSecurityLockingReply[] = {
    Var(kIndex),
    Indexed(kUnits, kIndex, kUnitParameter, 817, 35),
    Var("security_locking_DIAGNOSTIC"),
};
// The constant 49 replaces the index field, and lin_units_edit is read directly rather than
// through variable_array_unit.
inline constexpr Field kWriteDisplayAt04Request[] = {
    Const(kDisplayAt04),
    Var("lin_units_edit").Info(),
    Var("display_at_04_OFFLINE"),
};
// The reply echoes variable_array_index even though the request carried a constant.
inline constexpr Field kWriteDisplayAt04Reply[] = {Var(kIndex), Var("lin_units_edit"), Var("display_at_04_OFFLINE")};

// ---- transactions ----

// One transaction, numbered 0.
template <const auto& Request, const auto& Reply>
inline constexpr Transaction kSingle[] = {{0, Request, Reply}};

// Numbered from 1 because there are several transactions, as WellFormed requires. The first three
// share one request; only the fourth carries constants.
inline constexpr Transaction kReadUnitParameter[] = {
    {1, kParameterIndexRequest, kReadParameterReply},
    {2, kParameterIndexRequest, kReadSecurityLockingReply},
    {3, kParameterIndexRequest, kReadInstrumentNumberReply},
    {4, kReadDisplayAt04Request, kReadDisplayAt04Reply},
};
// Three transactions numbered 1 to 3. Only the third uses no array sites.
inline constexpr Transaction kWriteUnitParameter[] = {
    {1, kWriteParameterRequest, kWriteParameterReply},
    {2, kWriteSecurityLockingRequest, kWriteSecurityLockingReply},
    {3, kWriteDisplayAt04Request, kWriteDisplayAt04Reply},
};

// ---- response codes, ascending ----

using Codes = const ResponseCode* const[];
// Each list must ascend strictly by code, as WellFormed checks, so a list can hold at most one
// entry per code value. For example, this list holds only one of the code 8 entries. Here: codes
// 0, 6 and 16.
inline constexpr Codes kReadCodes = {&kNoSpecificError, &kDeviceSpecificError, &kAccessRestricted};
// 0, 6, 8 and 16. The code 8 entry here is the update-fail text.
inline constexpr Codes kProcessValueCodes = {&kNoSpecificError, &kDeviceSpecificError, &kUpdateFail,
                                             &kAccessRestricted};
// 0, 2, 5, 6, 7 and 16, shared by the writes of polling address, units, burst command number and
// burst mode.
inline constexpr Codes kSelectionCodes = {&kNoSpecificError,     &kInvalidSelection, &kTooFewDataBytes,
                                          &kDeviceSpecificError, &kWriteProtected,   &kAccessRestricted};
inline constexpr Codes kIdentityWithTagCodes = {&kNoSpecificError, &kTooFewDataBytes, &kDeviceSpecificError,
                                                &kAccessRestricted};
inline constexpr Codes kWriteTextCodes = {&kNoSpecificError, &kTooFewDataBytes, &kDeviceSpecificError, &kWriteProtected,
                                          &kAccessRestricted};
// The one list with the multilingual set-to-nearest text at code 8. Compare kParameterWriteCodes,
// which uses the English-only variant.
inline constexpr Codes kDampingCodes = {&kNoSpecificError,     &kValueTooHigh,   &kValueTooLow,  &kTooFewDataBytes,
                                        &kDeviceSpecificError, &kWriteProtected, &kSetToNearest, &kAccessRestricted};
// Differs from kLowerRangeCodes only at code 14, where the span-too-small text appears. Both texts
// carry code 14, so each command keeps just one of them.
inline constexpr Codes kUpperRangeCodes = {&kNoSpecificError, &kDeviceSpecificError, &kWriteProtected,
                                           &kProcessTooHigh,  &kProcessTooLow,       &kSpanTooSmall,
                                           &kAccessRestricted};
inline constexpr Codes kLowerRangeCodes = {&kNoSpecificError, &kDeviceSpecificError, &kWriteProtected,
                                           &kProcessTooHigh,  &kProcessTooLow,       &kLowerRangePushedUpper,
                                           &kAccessRestricted};
inline constexpr Codes kProtectedCommandCodes = {&kNoSpecificError, &kDeviceSpecificError, &kWriteProtected,
                                                 &kAccessRestricted};
inline constexpr Codes kFixedCurrentCodes = {&kNoSpecificError, &kValueTooHigh,        &kValueTooLow,
                                             &kTooFewDataBytes, &kDeviceSpecificError, &kWriteProtected,
                                             &kInMultidrop,     &kAccessRestricted};
// Like the range lists without any code 14 entry.
inline constexpr Codes kZeroCodes = {&kNoSpecificError, &kDeviceSpecificError, &kWriteProtected,
                                     &kProcessTooHigh,  &kProcessTooLow,       &kAccessRestricted};
// Code 8 here is the update-in-progress text.
inline constexpr Codes kAdditionalStatusCodes = {&kNoSpecificError, &kDeviceSpecificError, &kUpdateInProgress,
                                                 &kAccessRestricted};
inline constexpr Codes kValueRangeCodes = {&kNoSpecificError, &kValueTooHigh,        &kValueTooLow,
                                           &kTooFewDataBytes, &kDeviceSpecificError, &kWriteProtected,
                                           &kAccessRestricted};
// Only three codes (0, 2 and 5). These are shared by commands 142 and 144.
inline constexpr Codes kParameterReadCodes = {&kNoSpecificError, &kInvalidSelection, &kTooFewDataBytes};
// Nine codes ascending 0, 2, 3, 4, 5, 7, 8, 9 and 16. Code 8 is English-only, so its description
// has no language tags, and code 9 is the invalid-value text.
inline constexpr Codes kParameterWriteCodes = {
    &kNoSpecificError, &kInvalidSelection,        &kValueTooHigh,          &kValueTooLow,     &kTooFewDataBytes,
    &kWriteProtected,  &kSetToNearestEnglishOnly, &kInvalidValueSelection, &kAccessRestricted};

// ---- the catalogue ----

inline constexpr Command kCommands[] = {
    {"read_unique_identifier", 0, kOperationRead, kSingle<kNone, kIdentity>, kReadCodes},
    {"read_pv", 1, kOperationRead, kSingle<kNone, kPv>, kProcessValueCodes},
    {"read_pv_current_and_percent_range", 2, kOperationRead, kSingle<kNone, kPvCurrentAndPercentRange>,
     kProcessValueCodes},
    {"read_dynamic_variables_and_pv_current", 3, kOperationRead, kSingle<kNone, kDynamicVariablesAndPvCurrent>,
     kProcessValueCodes},
    {"write_polling_address", 6, kOperationWrite, kSingle<kPollingAddress, kPollingAddress>, kSelectionCodes},
    {"read_unique_identifier_with_tag", 11, kOperationCommand, kSingle<kTag, kIdentity>, kIdentityWithTagCodes},
    {"read_message", 12, kOperationRead, kSingle<kNone, kMessage>, kReadCodes},
    {"read_tag_descriptor_date", 13, kOperationRead, kSingle<kNone, kTagDescriptorDate>, kReadCodes},
    {"read_pv_sensor_info", 14, kOperationRead, kSingle<kNone, kPvSensorInfo>, kReadCodes},
    {"read_pv_output_info", 15, kOperationRead, kSingle<kNone, kPvOutputInfo>, kReadCodes},
    {"read_final_assembly_number", 16, kOperationRead, kSingle<kNone, kFinalAssemblyNumber>, kReadCodes},
    {"write_message", 17, kOperationWrite, kSingle<kMessage, kMessage>, kWriteTextCodes},
    {"write_tag_descriptor_date", 18, kOperationWrite, kSingle<kTagDescriptorDate, kTagDescriptorDate>,
     kWriteTextCodes},
    {"write_final_assembly_number", 19, kOperationWrite, kSingle<kFinalAssemblyNumber, kFinalAssemblyNumber>,
     kWriteTextCodes},
    {"write_pv_damping_value", 34, kOperationWrite, kSingle<kDampingRequest, kDampingReply>, kDampingCodes},
    {"set_pv_upper_range_value", 36, kOperationCommand, kSingle<kNone, kNone>, kUpperRangeCodes},
    {"set_pv_lower_range_value", 37, kOperationCommand, kSingle<kNone, kNone>, kLowerRangeCodes},
    {"reset_configuration_change_flag", 38, kOperationCommand, kSingle<kNone, kNone>, kProtectedCommandCodes},
    {"enter_exit_fixed_pv_current_mode", 40, kOperationCommand, kSingle<kFixedCurrentRequest, kFixedCurrentReply>,
     kFixedCurrentCodes},
    {"perform_master_reset", 42, kOperationCommand, kSingle<kNone, kNone>, kReadCodes},
    {"set_pv_zero", 43, kOperationCommand, kSingle<kNone, kNone>, kZeroCodes},
    {"write_pv_units", 44, kOperationWrite, kSingle<kPvUnitsRequest, kPvUnitsReply>, kSelectionCodes},
    {"read_additional_transmitter_status", 48, kOperationRead, kSingle<kNone, kAdditionalStatus>,
     kAdditionalStatusCodes},
    {"write_number_of_response_preambles", 59, kOperationWrite, kSingle<kResponsePreambles, kResponsePreambles>,
     kValueRangeCodes},
    {"write_burst_command_number", 108, kOperationWrite, kSingle<kBurstCommandNumber, kBurstCommandNumber>,
     kSelectionCodes},
    {"burst_mode_control", 109, kOperationWrite, kSingle<kBurstModeSelect, kBurstModeSelect>, kSelectionCodes},
    {"read_display_format", 142, kOperationRead, kSingle<kFormatIndexRequest, kDisplayFormatReply>,
     kParameterReadCodes},
    {"read_unit_parameter", 144, kOperationRead, kReadUnitParameter, kParameterReadCodes},
    {"write_unit_parameter", 145, kOperationWrite, kWriteUnitParameter, kParameterWriteCodes},
};

}  // namespace rows

using rows::kCommands;

// The number of the command `name`, at compile time; a name that is no command stops the
// build.
consteval std::int32_t CommandNumber(std::string_view name) {
  // A linear scan in catalogue order; NamesUnique guarantees that at most one row matches.
  for (const Command& c : kCommands) {
    if (c.name == name) return c.number;
  }
  // Reaching a throw during constant evaluation makes the consteval call ill-formed, so an unknown
  // name fails the build rather than a run.
  throw "no command of this name";
}

}  // namespace gnx::module::commands
