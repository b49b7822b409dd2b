// The 41 menus: the online tree, the offline tree, the upload lists and the menus the host
// binds to its standard entries. Each menu is a label and a list of items written as data;
// one procedure builds every menu from its row, anew on each request.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gnx/error.h"
#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"
#include "module/frame/reference.h"

namespace gnx::module {
namespace {

// The one item qualifier in use: the item is read-only in this menu.
constexpr std::int32_t kReadOnlyQualifier = 1;

// Where an item's reference comes from.
enum class Source : std::uint8_t {
  kNamed,             // ItemRef(name, kind), made on the spot
  kElement,           // array[index]; no reference at all when the element is missing
  kElementMember,     // array[index].MEMBER, a variable, menu, edit display or method
  kCollectionMember,  // collection.MEMBER, unchecked
};

using Condition = bool (*)(IKernel&, IComponentModel&);

// One entry of a menu row. The defaults give a named variable that is writable and always shown.
// kind is read only for kNamed items, and site only for the evaluated sources. CatalogueIsSound
// requires site to be set exactly when source is not kNamed.
struct MenuItem {
  Source source = Source::kNamed;
  std::int32_t kind = kVariableItem;
  std::string_view name;
  const ReferenceSite* site = nullptr;  // evaluated items
  bool read_only = false;
  Condition shown = nullptr;  // appended only when this holds
};

// Var, ReadOnly, Submenu and Method all build kNamed items and differ only in kind and the
// read-only flag.
constexpr MenuItem Var(std::string_view name) { return {.name = name}; }
constexpr MenuItem ReadOnly(std::string_view name) { return {.name = name, .read_only = true}; }
constexpr MenuItem Submenu(std::string_view name) { return {.kind = kMenuItem, .name = name}; }
constexpr MenuItem Method(std::string_view name) { return {.kind = kMethodItem, .name = name}; }
// Keeps the address of the site, so the site must be a constant with static storage like those
// below. kind and name stay at their defaults because evaluated items never read them.
constexpr MenuItem Evaluated(Source source, const ReferenceSite& site, bool read_only = false) {
  return {.source = source, .site = &site, .read_only = read_only};
}
// Takes the item by value and returns a copy, so the shared item constants are not changed.
constexpr MenuItem When(Condition condition, MenuItem item) {
  item.shown = condition;
  return item;
}

// Item lists joined at compile time, for menus that repeat a run of another menu's items.
template <const auto&... Parts>
constexpr auto Join() {
  // The fold adds the lengths of all parts. Joining parts of 3, 3 and 6 items gives an array of
  // 12.
  std::array<MenuItem, (std::size(Parts) + ...)> out{};
  // std::copy returns the position just after what it wrote, so each part starts where the
  // previous one ended and the parts keep their order.
  auto at = out.begin();
  ((at = std::copy(std::begin(Parts), std::end(Parts), at)), ...);
  return out;
}
// Parts are references to namespace-scope constant arrays. Each distinct combination of parts
// becomes one constant, built once at compile time.
template <const auto&... Parts>
constexpr auto kJoined = Join<Parts...>();

// ---- Reference sites ----

constexpr ReferenceSite kHartVar0 = {.base = "hart_var", .index = 0, .source = kDeviceDd, .line = 1449, .column = 15};
// Names dynamic_variables[1].PERCENT_RANGE and is read through Source::kElementMember for the hot
// key menu.
constexpr ReferenceSite kPvPercentRange = {.base = "dynamic_variables",
                                           .index = 1,
                                           .member = "PERCENT_RANGE",
                                           .source = kDeviceDd,
                                           .line = 1525,
                                           .column = 30};
// Has only a base and a member. It is evaluated as a collection member for the connection menu, as
// is kDtmAddress.
constexpr ReferenceSite kDtmTag = {.base = "DTMData", .member = "TAG"};
constexpr ReferenceSite kDtmAddress = {.base = "DTMData", .member = "ADDRESSNr"};

// ---- Conditions ----

// simulation_current is offered only while the simulation switch is on; an empty switch is off.
bool SimulationSwitchedOn(IKernel& Kernel, IComponentModel& ComponentModel) {
  // Only a current value of exactly 1 counts as on. A value of 0 or 2 hides simulation_current.
  // The check runs on every build, so the menu follows the switch's value at the time of the
  // request.
  return CurrentValue(Kernel, ComponentModel, "switch_sim").AsDouble() == 1;
}

// ---- Texts used by more than one menu ----

constexpr std::string_view kGroupSelectLabel = "|en|GROUP SELECT|de|GRUPPENWAHL|fr|FONCTIONS|it|SELEZ. GRUPPO";
// Each of these labels is shared by a menu and its _OFFLINE counterpart, so a label edited here
// changes both.
constexpr std::string_view kCalibrationLabel = "CALIBRATION|049GRUNDABGLEICH";
constexpr std::string_view kAdditionalFunctionLabel = "ADDITIONAL FUNCT.|049ZUSATZ FUNKTIONEN";
constexpr std::string_view kTransmitterInfoLabel = "TRANSMITTER INFO|049TRANSMITTER INFO";
constexpr std::string_view kLinearizationLabel = "LINEARIZATION|049LINEARISIERUNG";
constexpr std::string_view kTotalizerLabel = "TOTALIZER|049SUMMENZAEHLER";
constexpr std::string_view kServiceLabel = "SERVICE|049SERVICE";
constexpr std::string_view kUserInformationLabel = "USER INFORMATION|049BENUTZER INFORMAT.";
// Used by both observe_menu and menuObserveTrend.
constexpr std::string_view kObserveLabel = "Observe";
constexpr std::string_view kDiagnosisLabel = "Diagnosis";
constexpr std::string_view kSimulationLabel = "Simulation";
constexpr std::string_view kResetLabel = "Reset";
// Labels both UPLOAD_MENU_DTM and OfflineMenuDTM.
constexpr std::string_view kOfflineLabel = "Offline";

// UploadMenuDTM is labelled with the name of the other upload list.
constexpr std::string_view kUploadMenuDtmName = "UPLOAD_MENU_DTM";

// ---- Item runs that several menus share ----

constexpr MenuItem kOnlineTree[] = {Submenu("group_select"), Submenu("device_data")};
// Differs from kOnlineTree only in its first submenu. OfflineMenuDTM and menu_Print_Offline use
// it, while matrix_parameters and menu_Print_Online use kOnlineTree.
constexpr MenuItem kOfflineTree[] = {Submenu("group_select_OFFLINE"), Submenu("device_data")};
// Shared unchanged by diagnosis_menu and menu_Diagnosis. The first entry is a method item, and the
// rest are variables.
constexpr MenuItem kDiagnosis[] = {Method("__GNX__ResetCCFMethod"), Var("device_status"), Var("xmtr_specific_status_0"),
                                   Var("xmtr_specific_status_1"), Var("xmtr_specific_status_2")};
// Shared by reset_menu and menu_Reset.
constexpr MenuItem kReset[] = {Var("default_values")};
// The three document variables. They are spliced into device_data, UPLOAD_MENU_DTM and
// UploadMenuDTM.
constexpr MenuItem kDocument[] = {Var("descriptor"), Var("message"), Var("date")};
// Appears in USER_INFORMATION, USER_INFORMATION_OFFLINE and the upload list UploadMenuDTM.
constexpr MenuItem kWettedParts[] = {Var("process_connection_p"), Var("process_connection_m"), Var("gasket"),
                                     Var("process_diaphragma"), Var("fill_liquit")};
// Follows the totalizer value in both TOTALIZER and TOTALIZER_OFFLINE. Only the value's item
// differs between the two, being writable online and read-only offline.
constexpr MenuItem kTotalizerSettings[] = {Var("tot_display_select"), Var("totalizer_mode"), Var("tot_conversion_fact"),
                                           Var("totalizer_unit_edit")};

// What only the device can supply, read-only offline and in the upload list.
constexpr MenuItem kSensorReadings[] = {ReadOnly("sensor_lower_limit"), ReadOnly("sensor_upper_limit"),
                                        ReadOnly("sensor_pressure")};
// Read-only copies of the first five items of kTRANSMITTER_INFO, in the same order.
constexpr MenuItem kDiagnosticReadings[] = {ReadOnly("diagnostic_code"), ReadOnly("last_diagnostic"),
                                            ReadOnly("instr_and_softw_no"), ReadOnly("sensor_pressure_min"),
                                            ReadOnly("sensor_pressure_max")};
constexpr MenuItem kTemperatureReadings[] = {ReadOnly("temperature_value"), ReadOnly("temperature_value_min"),
                                             ReadOnly("temperature_value_max")};
// Read-only copies of the last four items of kLINEARIZATION.
constexpr MenuItem kLinTableEditing[] = {ReadOnly("linearization_edit_mode"), ReadOnly("xy_table_index"),
                                         ReadOnly("xy_table_X"), ReadOnly("xy_table_Y")};
// MEN_SERVICE lists these three as writable variables. Here, and so offline and in the upload
// list, they are read-only.
constexpr MenuItem kServiceReadings[] = {ReadOnly("zero_correction_value"), ReadOnly("damped_pressure"),
                                         ReadOnly("bias_damped_pressure")};
constexpr MenuItem kSerialNumbers[] = {ReadOnly("serial_number"), ReadOnly("sensor_serial_number_matrix")};

// ---- The linearisation table, point by point, the level before the volume ----

constexpr int kLinTablePoints = 21;

// A name in a fixed buffer so it can be built during constant evaluation. The longest name,
// lin_table_21_volume, has 19 characters and fits in 24. view uses size, so no terminating zero is
// needed.
struct PointName {
  std::array<char, 24> text{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {text.data(), size}; }
};

// lin_table_<n>_level, lin_table_<n>_volume for n = 1 to 21.
constexpr std::array<PointName, 2 * kLinTablePoints> LinTableNames() {
  // Holds 42 names, two for each of the 21 points.
  std::array<PointName, 2 * kLinTablePoints> out{};
  for (int n = 1; n <= kLinTablePoints; ++n) {
    for (std::string_view suffix : {std::string_view("_level"), std::string_view("_volume")}) {
      // Level names go to even slots and volume names to odd ones. For n = 6, lin_table_6_level
      // lands at 10 and lin_table_6_volume at 11.
      PointName& name = out[static_cast<std::size_t>(2 * (n - 1) + (suffix == "_volume" ? 1 : 0))];
      // Appends a piece of text and advances size past it.
      auto put = [&name](std::string_view part) {
        for (char c : part) name.text[name.size++] = c;
      };
      put("lin_table_");
      // The tens digit is written only from point 10 on. With at most 21 points there are never
      // more than two digits, so 21 gives '2' then '1'.
      if (n >= 10) name.text[name.size++] = static_cast<char>('0' + n / 10);
      name.text[name.size++] = static_cast<char>('0' + n % 10);
      put(suffix);
    }
  }
  return out;
}
// The items below hold string_views into these buffers. This namespace-scope constant outlives
// every menu that uses them.
constexpr auto kLinTableNames = LinTableNames();

constexpr std::array<MenuItem, 2 * kLinTablePoints> LinTableItems() {
  std::array<MenuItem, 2 * kLinTablePoints> out{};
  // Item i names the same point as kLinTableNames[i], keeping the level-before-volume order.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = Var(kLinTableNames[i].view());
  return out;
}
constexpr auto kQZLinearisationMenu = LinTableItems();
// These assertions fix the interleaving. Slot 10 must be point 6's level, and the last slot, 41,
// must be point 21's volume.
static_assert(kQZLinearisationMenu[10].name == "lin_table_6_level");
static_assert(kQZLinearisationMenu[41].name == "lin_table_21_volume");

// ---- Item lists, in catalogue order ----

constexpr MenuItem kCALIBRATION[] = {
    Var("measured_parameter"),     Var("lower_range_value"),  Var("upper_range_value"), Method("automatic_4mA"),
    Method("automatic_20mA"),      Var("bias_pressure"),      Method("automatic_bias"), Var("pressure_damping"),
    Var("alarm_selection_code_1"), Var("pressure_unit_edit"),
};
// Its offline form keeps the same order, drops default_values and makes every item read-only.
constexpr MenuItem kTRANSMITTER_INFO[] = {
    Var("diagnostic_code"),       Var("last_diagnostic"), Var("instr_and_softw_no"), Var("sensor_pressure_min"),
    Var("sensor_pressure_max"),   Var("int_count_high"),  Var("temperature_value"),  Var("temperature_value_min"),
    Var("temperature_value_max"), Var("default_values"),
};
// The offline form takes display_at_04_OFFLINE in place of display_at_04 and makes the four
// table-editing items read-only.
constexpr MenuItem kLINEARIZATION[] = {
    Var("linearisation_mode"), Var("display_at_04"),        Var("display_at_20"),           Var("lin_units_edit"),
    Var("density_factor"),     Var("creep_flow_supppress"), Var("linearization_edit_mode"), Var("xy_table_index"),
    Var("xy_table_X"),         Var("xy_table_Y"),
};
// Lists switch_sim and simulation_current without a condition, unlike simulation_menu. The offline
// form drops the simulation items and both calibration methods.
constexpr MenuItem kADDITIONAL_FUNCTION[] = {
    Var("output_current"),
    Var("switch_sim"),
    Var("simulation_current"),
    Var("current_low_limit"),
    Method("automatic_low_sensor_cal"),
    Method("automatic_high_sensor_cal"),
    Var("sensor_lower_limit"),
    Var("sensor_upper_limit"),
    Var("sensor_pressure"),
    Var("temperature_units_edit"),
};
constexpr MenuItem kUserInformationHead[] = {Var("tag"), Var("user_text"), Var("serial_number"),
                                             Var("sensor_serial_number_matrix")};
// Four head items followed by the five wetted parts, giving nine items.
constexpr auto kUSER_INFORMATION = kJoined<kUserInformationHead, kWettedParts>;
// When hart_var[0] does not evaluate to a reference, AppendItem still appends the item, just
// without a reference.
constexpr MenuItem kDeviceDataHead[] = {Evaluated(Source::kElement, kHartVar0)};
constexpr MenuItem kDeviceDataTail[] = {Var("device_id"),          Var("write_protect"),
                                        Var("universal_revision"), Var("transmitter_revision"),
                                        Var("software_revision"),  Var("hardware_revision")};
// One evaluated item, the three document variables and six identity variables, giving ten items.
constexpr auto kdevice_data = kJoined<kDeviceDataHead, kDocument, kDeviceDataTail>;
constexpr MenuItem khart_specific[] = {Var("polling_address"), Var("response_preambles"), Var("burst_mode_select"),
                                       Var("burst_command_number")};
constexpr MenuItem kroot_menu[] = {Submenu("matrix_parameters"), Submenu("device_data")};
// Differs from root_menu only in its first submenu, which is the connection menu instead of
// matrix_parameters.
constexpr MenuItem koffline_root_menu[] = {Submenu("__GNX__connection_menu"), Submenu("device_data")};
// The only item is evaluated at each build from dynamic_variables[1].PERCENT_RANGE.
constexpr MenuItem khot_key[] = {Evaluated(Source::kElementMember, kPvPercentRange)};
// The identity and revision items are read-only. The tag and the three document variables stay
// writable.
constexpr MenuItem kupload_menu[] = {
    ReadOnly("device_id"),
    ReadOnly("software_revision"),
    Var("tag"),
    ReadOnly("write_protect"),
    Var("descriptor"),
    Var("message"),
    Var("date"),
    ReadOnly("universal_revision"),
    ReadOnly("transmitter_revision"),
    ReadOnly("hardware_revision"),
};
constexpr MenuItem kobserve_menu[] = {Var("measured_parameter"), Var("output_current"),  Var("sensor_pressure"),
                                      Var("temperature_value"),  Var("damped_pressure"), Var("bias_damped_pressure")};
// simulation_current is appended only while SimulationSwitchedOn holds at build time.
constexpr MenuItem ksimulation_menu[] = {Var("switch_sim"), When(&SimulationSwitchedOn, Var("simulation_current"))};
constexpr MenuItem klock_menu[] = {Var("security_locking"), Var("write_protect")};
constexpr MenuItem kMEN_SERVICE[] = {Var("max_alarm_current"),     Method("automatic_zero_correction"),
                                     Var("zero_correction_value"), Var("damped_pressure"),
                                     Var("bias_damped_pressure"),  Var("security_locking")};
constexpr MenuItem kTotalizerValue[] = {Var("totalizer_value")};
// The totalizer value followed by the four settings, giving five items.
constexpr auto kTOTALIZER = kJoined<kTotalizerValue, kTotalizerSettings>;
constexpr MenuItem kmenuObserveTrend[] = {Var("measured_parameter"), Var("sensor_pressure"), Var("temperature_value"),
                                          Var("totalizer_value"), Var("output_current")};
constexpr MenuItem kTag[] = {Var("tag")};
// The tag followed by the document variables, giving four items.
constexpr auto kUPLOAD_MENU_DTM = kJoined<kTag, kDocument>;
// Each submenu name is also the name of a row in kMenus.
constexpr MenuItem kgroup_select[] = {
    Submenu("CALIBRATION"), Submenu("ADDITIONAL_FUNCTION"), Submenu("TRANSMITTER_INFO"), Submenu("LINEARIZATION"),
    Submenu("TOTALIZER"),   Submenu("MEN_SERVICE"),         Submenu("USER_INFORMATION"),
};

// The upload list: the settings, then what only the device supplies, then its identity.
constexpr MenuItem kUploadHead[] = {Var("instr_and_softw_no_ENUM"), Var("tag"), ReadOnly("security_locking")};
// Holds 24 writable or read-only settings, which fill positions 6 to 29 of the upload list after
// the three head items and the three document items.
constexpr MenuItem kUploadSettings[] = {
    Var("linearisation_mode"),    Var("totalizer_mode"),      Var("temperature_units_edit"),
    Var("pressure_unit_edit"),    Var("lin_units_edit"),      Var("totalizer_unit_edit"),
    Var("display_at_04_OFFLINE"), Var("display_at_20"),       Var("density_factor"),
    Var("creep_flow_supppress"),  Var("pressure_damping"),    Var("alarm_selection_code_1"),
    ReadOnly("zero_correction"),  Var("bias_pressure"),       Var("lower_range_value"),
    Var("upper_range_value"),     Var("current_low_limit"),   Var("sensor_pressure_min"),
    Var("sensor_pressure_max"),   ReadOnly("int_count_high"), Var("tot_display_select"),
    Var("tot_conversion_fact"),   Var("max_alarm_current"),   Var("user_text"),
};
// The first of the read-only device-supplied runs, which follow the wetted parts.
constexpr MenuItem kUploadMeasured[] = {ReadOnly("measured_parameter"), ReadOnly("output_current")};
constexpr MenuItem kUploadTotalizer[] = {ReadOnly("totalizer_value")};
// The same variables as kDeviceDataTail, in the same order, closing the upload list.
constexpr MenuItem kUploadIdentity[] = {Var("device_id"),          Var("write_protect"),
                                        Var("universal_revision"), Var("transmitter_revision"),
                                        Var("software_revision"),  Var("hardware_revision")};
// Thirteen runs joined in the order described above. Reordering them moves the positions the
// assertions below check.
constexpr auto kUploadMenuDTM = kJoined<kUploadHead, kDocument, kUploadSettings, kWettedParts, kUploadMeasured,
                                        kSensorReadings, kDiagnosticReadings, kTemperatureReadings, kLinTableEditing,
                                        kUploadTotalizer, kServiceReadings, kSerialNumbers, kUploadIdentity>;
// sensor_pressure_min appears twice. It is writable at position 23 among the settings and
// read-only at position 43 among the diagnostic readings. Pinning both positions and the total of
// 64 catches any change to the runs.
static_assert(kUploadMenuDTM.size() == 64);
static_assert(kUploadMenuDTM[23].name == "sensor_pressure_min" && !kUploadMenuDTM[23].read_only);
static_assert(kUploadMenuDTM[43].name == "sensor_pressure_min" && kUploadMenuDTM[43].read_only);

// Mirrors group_select, pointing at the _OFFLINE rows in the same order.
constexpr MenuItem kgroup_select_OFFLINE[] = {
    Submenu("CALIBRATION_OFFLINE"),      Submenu("ADDITIONAL_FUNCTION_OFFLINE"), Submenu("TRANSMITTER_INFO_OFFLINE"),
    Submenu("LINEARIZATION_OFFLINE"),    Submenu("TOTALIZER_OFFLINE"),           Submenu("MEN_SERVICE_OFFLINE"),
    Submenu("USER_INFORMATION_OFFLINE"),
};
// Drops the four calibration methods of the online form and makes measured_parameter read-only.
constexpr MenuItem kCALIBRATION_OFFLINE[] = {
    ReadOnly("measured_parameter"), Var("lower_range_value"),      Var("upper_range_value"), Var("bias_pressure"),
    Var("pressure_damping"),        Var("alarm_selection_code_1"), Var("pressure_unit_edit")};
constexpr MenuItem kAdditionalOfflineHead[] = {ReadOnly("output_current"), Var("current_low_limit")};
constexpr MenuItem kTemperatureUnit[] = {Var("temperature_units_edit")};
// Two head items, three sensor readings and the temperature unit, giving six items.
constexpr auto kADDITIONAL_FUNCTION_OFFLINE = kJoined<kAdditionalOfflineHead, kSensorReadings, kTemperatureUnit>;
constexpr MenuItem kIntCountHigh[] = {ReadOnly("int_count_high")};
// The five diagnostic readings, int_count_high and the three temperature readings, giving nine
// items, all read-only.
constexpr auto kTRANSMITTER_INFO_OFFLINE = kJoined<kDiagnosticReadings, kIntCountHigh, kTemperatureReadings>;
constexpr MenuItem kLinearizationOfflineHead[] = {Var("linearisation_mode"), Var("display_at_04_OFFLINE"),
                                                  Var("display_at_20"),      Var("lin_units_edit"),
                                                  Var("density_factor"),     Var("creep_flow_supppress")};
// Six writable settings followed by the four read-only table-editing items.
constexpr auto kLINEARIZATION_OFFLINE = kJoined<kLinearizationOfflineHead, kLinTableEditing>;
// Reuses kUploadTotalizer, so the value is read-only offline while the settings stay writable.
constexpr auto kTOTALIZER_OFFLINE = kJoined<kUploadTotalizer, kTotalizerSettings>;
constexpr MenuItem kMaxAlarmCurrent[] = {Var("max_alarm_current")};
constexpr MenuItem kServiceOfflineTail[] = {ReadOnly("security_locking"), Var("instr_and_softw_no_ENUM")};
// The online zero-correction method is absent. security_locking turns read-only, and
// instr_and_softw_no_ENUM is added at the end.
constexpr auto kMEN_SERVICE_OFFLINE = kJoined<kMaxAlarmCurrent, kServiceReadings, kServiceOfflineTail>;
constexpr MenuItem kUserInformationOfflineHead[] = {Var("tag"), Var("user_text")};
// Serial numbers are read-only here but writable in the online USER_INFORMATION.
constexpr auto kUSER_INFORMATION_OFFLINE = kJoined<kUserInformationOfflineHead, kSerialNumbers, kWettedParts>;
// The first two items are evaluated from DTMData at each build, and the address is the read-only
// one.
constexpr MenuItem kConnectionMenu[] = {
    Evaluated(Source::kCollectionMember, kDtmTag), Evaluated(Source::kCollectionMember, kDtmAddress, true),
    Var("__GNX__DynAvailTime"), Var("__GNX__StaticAvailTime"), Var("__GNX__RefreshOnConnect")};
constexpr MenuItem kmenu_Header[] = {Var("device_type"),        Var("software_revision"), Var("tag"),
                                     Var("measured_parameter"), Var("output_current"),    Var("diagnostic_code"),
                                     Var("security_locking")};
constexpr MenuItem kmenu_Lock[] = {Var("security_locking")};
// Unlike simulation_menu, simulation_current is listed here without a condition, after a method
// item.
constexpr MenuItem kmenu_Simulation[] = {Method("sim_current"), Var("switch_sim"), Var("simulation_current")};

// ---- The catalogue, in registration and dispatch order ----

struct MenuRow {
  std::string_view name;
  std::optional<std::string_view> label;  // two menus have none: the host keeps its own
  // Views a namespace-scope array. Several rows share the same array, for example kDiagnosis,
  // kReset, kOnlineTree and kOfflineTree.
  std::span<const MenuItem> items;
};

// Lookup by name goes through this array, and registration walks it in the same order.
constexpr MenuRow kMenus[] = {
    {.name = "CALIBRATION", .label = kCalibrationLabel, .items = kCALIBRATION},
    {.name = "TRANSMITTER_INFO", .label = kTransmitterInfoLabel, .items = kTRANSMITTER_INFO},
    {.name = "LINEARIZATION", .label = kLinearizationLabel, .items = kLINEARIZATION},
    {.name = "ADDITIONAL_FUNCTION", .label = kAdditionalFunctionLabel, .items = kADDITIONAL_FUNCTION},
    {.name = "USER_INFORMATION", .label = kUserInformationLabel, .items = kUSER_INFORMATION},
    {.name = "matrix_parameters", .label = "MATRIX PARAMETERS|049MATRIX PARAMETER", .items = kOnlineTree},
    {.name = "device_data", .label = "DEVICE DATA|049GERAETE DATEN", .items = kdevice_data},
    {.name = "hart_specific", .label = "HART OUTPUT|049HART OUTPUT", .items = khart_specific},
    {.name = "root_menu", .label = "Online|fr|Exploitation|de|Online|kt|onnrainn", .items = kroot_menu},
    {.name = "offline_root_menu", .label = "OFFLINE", .items = koffline_root_menu},
    {.name = "hot_key", .label = "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-", .items = khot_key},
    {.name = "upload_menu", .label = "       ", .items = kupload_menu},
    {.name = "observe_menu", .label = kObserveLabel, .items = kobserve_menu},
    {.name = "diagnosis_menu", .label = kDiagnosisLabel, .items = kDiagnosis},
    {.name = "simulation_menu", .label = kSimulationLabel, .items = ksimulation_menu},
    {.name = "lock_menu", .label = "LockUnlock", .items = klock_menu},
    {.name = "reset_menu", .label = kResetLabel, .items = kReset},
    {.name = "MEN_SERVICE", .label = kServiceLabel, .items = kMEN_SERVICE},
    {.name = "TOTALIZER", .label = kTotalizerLabel, .items = kTOTALIZER},
    {.name = "menuObserveTrend", .label = kObserveLabel, .items = kmenuObserveTrend},
    {.name = kUploadMenuDtmName, .label = kOfflineLabel, .items = kUPLOAD_MENU_DTM},
    {.name = "group_select", .label = kGroupSelectLabel, .items = kgroup_select},
    {.name = "QZLinearisationMenu",
     .label = "|en|Linearization table|de|Linearisierungstabelle",
     .items = kQZLinearisationMenu},
    {.name = "UploadMenuDTM", .label = kUploadMenuDtmName, .items = kUploadMenuDTM},
    {.name = "OfflineMenuDTM", .label = kOfflineLabel, .items = kOfflineTree},
    {.name = "group_select_OFFLINE", .label = kGroupSelectLabel, .items = kgroup_select_OFFLINE},
    {.name = "CALIBRATION_OFFLINE", .label = kCalibrationLabel, .items = kCALIBRATION_OFFLINE},
    {.name = "ADDITIONAL_FUNCTION_OFFLINE", .label = kAdditionalFunctionLabel, .items = kADDITIONAL_FUNCTION_OFFLINE},
    {.name = "TRANSMITTER_INFO_OFFLINE", .label = kTransmitterInfoLabel, .items = kTRANSMITTER_INFO_OFFLINE},
    {.name = "LINEARIZATION_OFFLINE", .label = kLinearizationLabel, .items = kLINEARIZATION_OFFLINE},
    {.name = "TOTALIZER_OFFLINE", .label = kTotalizerLabel, .items = kTOTALIZER_OFFLINE},
    {.name = "MEN_SERVICE_OFFLINE", .label = kServiceLabel, .items = kMEN_SERVICE_OFFLINE},
    {.name = "USER_INFORMATION_OFFLINE", .label = kUserInformationLabel, .items = kUSER_INFORMATION_OFFLINE},
    {.name = "__GNX__connection_menu", .label = "Communication|de|Kommunikation", .items = kConnectionMenu},
    {.name = "menu_Diagnosis", .label = kDiagnosisLabel, .items = kDiagnosis},
    {.name = "menu_Header", .label = "Header", .items = kmenu_Header},
    {.name = "menu_Print_Online", .items = kOnlineTree},
    {.name = "menu_Print_Offline", .items = kOfflineTree},
    {.name = "menu_Reset", .label = kResetLabel, .items = kReset},
    {.name = "menu_Lock",
     .label = "|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO",
     .items = kmenu_Lock},
    {.name = "menu_Simulation", .label = kSimulationLabel, .items = kmenu_Simulation},
};

// Checked at compile time. Each row has items, no two rows share a name, and exactly two rows lack
// a label. Each named item has a non-empty name and no site, and each evaluated item has a site.
constexpr bool CatalogueIsSound() {
  std::size_t unlabelled = 0;
  for (std::size_t i = 0; i < std::size(kMenus); ++i) {
    if (!kMenus[i].label) ++unlabelled;
    if (kMenus[i].items.empty()) return false;
    // Each pair of rows is compared once, which is 820 comparisons for 41 rows.
    for (std::size_t j = i + 1; j < std::size(kMenus); ++j) {
      if (kMenus[i].name == kMenus[j].name) return false;
    }
    for (const MenuItem& item : kMenus[i].items) {
      // Fails when the two flags disagree, that is, a named item carrying a site or an evaluated
      // item without one.
      if ((item.source == Source::kNamed) == (item.site != nullptr)) return false;
      if (item.source == Source::kNamed && item.name.empty()) return false;
    }
  }
  // Only menu_Print_Online and menu_Print_Offline are built without a label.
  return unlabelled == 2;
}
// A row added or removed must also update this count.
static_assert(std::size(kMenus) == 41);
static_assert(CatalogueIsSound());

// ---- The menu procedure ----

std::shared_ptr<IMenuItemList> ItemsOf(IMenuDef& menu, const MenuRow& row) {
  // Reads back the list BuildMenu installed. The list is fetched again for every item, and Require
  // receives the row name with it.
  std::shared_ptr<IMenuItemList> list = menu.Items();
  Require(list, "item list of menu", row.name);
  return list;
}

void AppendItem(IKernel& Kernel, IComponentModel& ComponentModel, IMenuDef& menu, const MenuRow& row,
                const MenuItem& item) {
  // Each appended item gets a new definition from the factory.
  std::shared_ptr<IMenuItemDef> def = ComponentModel.Factory().NewMenuItemDef();
  switch (item.source) {
    case Source::kNamed:
      // Named items get a reference made from the item's name and kind.
      def->Ref(NewRef(ComponentModel, item.name, item.kind));
      break;
    case Source::kElement:
      // A missing element leaves the definition without a reference, but it is still added below.
      if (ItemRefPtr ref = EvaluateElement(Kernel, ComponentModel, *item.site)) def->Ref(ref);
      break;
    case Source::kElementMember:
      def->Ref(EvaluateElementMemberItem(Kernel, ComponentModel, *item.site));
      break;
    case Source::kCollectionMember:
      def->Ref(EvaluateCollectionMember(Kernel, ComponentModel, *item.site));
      break;
  }
  // The qualifier is set only for read-only items. Other items keep whatever the new definition
  // starts with.
  if (item.read_only) def->SetQualifier(kReadOnlyQualifier, kTrue);
  ItemsOf(menu, row)->Add(def, 0, 0);
}

// Needs a row that passed CatalogueIsSound, since evaluated items dereference their site.
void BuildMenu(IKernel& Kernel, IComponentModel& ComponentModel, IMenuDef& menu, const MenuRow& row) {
  // Rows without a label leave the menu's current label untouched.
  if (row.label) menu.Label(std::string(*row.label));
  // A new empty list is installed before any item is added, replacing the one the menu held. This
  // keeps each request's build separate from the previous one.
  menu.Items(ComponentModel.Factory().NewMenuItemList());
  for (const MenuItem& item : row.items) {
    // Items without a condition are always appended. A conditional item is tested again on every
    // build.
    if (item.shown && !item.shown(Kernel, ComponentModel)) continue;
    AppendItem(Kernel, ComponentModel, menu, row, item);
  }
}

}  // namespace

// Registers one empty menu definition of kind kMenuItem per row, in catalogue order. Items are
// added only when DispatchMenuAttrs builds that menu.
void RegisterMenus(IComponentModel& ComponentModel) {
  for (const MenuRow& row : kMenus)
    RegisterItem(ComponentModel, ComponentModel.Factory().NewMenuDef(), row.name, kMenuItem);
}

// Returns false, leaving Obj untouched, when Name is not a row here. Otherwise it rebuilds the
// menu into Obj, which must point to a menu definition.
bool DispatchMenuAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                       std::shared_ptr<IMenuDef>& Obj) {
  // Searches all 41 rows of kMenus for a row whose name equals Name.
  const MenuRow* row = FindByName(std::span<const MenuRow>(kMenus), Name);
  if (!row) return false;
  BuildMenu(Kernel, ComponentModel, *Obj, *row);
  return true;
}

}  // namespace gnx::module
