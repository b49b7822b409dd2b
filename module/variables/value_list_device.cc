// The device's own value lists and the lists of the host-control variables, with the
// choices that depend on current values beside the rows they choose from.
#include <array>

#include "module/frame/identity.h"
#include "module/variables/value_list_hart.h"

namespace gnx::module::lists {
namespace {

// Names of the variables whose current values decide which rows the choice functions append.
constexpr std::string_view kSoftwareNumber = "instr_and_softw_no";
constexpr std::string_view kSoftwareChoice = "instr_and_softw_no_ENUM";
constexpr std::string_view kLinearisationMode = "linearisation_mode";

// One text for code 253 in the material, gasket and fill-liquid lists.
constexpr std::string_view kSpecial = "Special";

// ---- units ----

constexpr Part kPressureUnit[] = {{.units = kPressureUnits}};
// The totalizer list reuses the unit table of lin_units.h, so both show the same codes and texts.
constexpr Part kTotalizerUnit[] = {{.units = kTotalizerUnits}};
constexpr EnumRow kTemperatureUnits[] = {{32, "degC"}, {33, "degF"}, {35, "K"}};
constexpr Part kTemperatureUnit[] = {{.rows = kTemperatureUnits}};
// The nul_unit list's single row has an empty text.
constexpr EnumRow kNoUnits[] = {{250, ""}};
constexpr Part kNulUnit[] = {{.rows = kNoUnits}};
constexpr EnumRow kPercentUnits[] = {{57, "%"}};
constexpr Part kPercentUnit[] = {{.rows = kPercentUnits}};
constexpr EnumRow kCurrentUnits[] = {{39, "mA"}};
constexpr Part kCurrentUnit[] = {{.rows = kCurrentUnits}};

// The list by the current linearisation mode, each mode tested with a fresh read.
void LinUnits(ListWriter& list) {
  // Entries are tested in kUnitsByLinMode order and linearisation_mode is read again for each
  // test; the first match appends that unit list and returns. Mode 240 thus gives the totalizer
  // list after four reads, modes 243, 241 and 242 give the level list, and a mode matching no
  // entry leaves the list empty.
  for (const LinModeUnits& mode : kUnitsByLinMode) {
    if (list.Current(kLinearisationMode) == mode.mode) {
      list.Append(Part{.units = mode.units});
      return;
    }
  }
}

// ---- linearisation ----

// Entry 0 is the common table's "Linear", in all its languages.
constexpr Part kLinearFromTable = {.rows = std::span(kTransferFunctions).first<1>(),
                                   .copied_from = "transfer_function_code"};
// The characteristic codes that follow the linear row; each has its own unit list in
// kUnitsByLinMode.
constexpr EnumRow kCharacteristics[] = {
    {1, "Square root|049radiziend"},          {243, "Pressure %|049Druck %"},
    {241, "Level linear|049Fuellst. linear"}, {240, "Level hor. cyl.|049Fuellst. zyl. l."},
    {242, "Level manual|049Fuellst. Kennl."},
};
// The linear row comes first, copied from transfer_function_code, then the five characteristics;
// the same parts serve output_transfer_function, whose maximum of 243 is the highest code here.
constexpr Part kOutputTransferFunction[] = {kLinearFromTable, {.rows = kCharacteristics}};

// Software 7.1 and later name the same modes in capitals, linear second.
constexpr EnumRow kCapitalModes[] = {
    {1, "SQUARE ROOT|049RADIZIEND"},
    {0, "LINEAR|049LINEAR"},
    {243, "PRESSURE %|049DRUCK %"},
    {241, "LEVEL LINEAR|049FUELLST. LINEAR"},
    {240, "LEVEL HOR. CYL.|049FUELLST. ZYL. L."},
    {242, "LEVEL MANUAL|049FUELLST. KENNL."},
};

// Both versions are read whatever the first one gives.
bool BeforeVersion71(ListWriter& list) {
  // True only when both values are below kSoftware71, so a device reporting exactly 7.1 in either
  // value counts as newer.
  const bool software_older = list.Current(kSoftwareNumber) < kSoftware71;
  const bool choice_older = list.Current(kSoftwareChoice) < kSoftware71;
  return software_older && choice_older;
}

// Older software gets the mixed-case list with linear first; newer software the capital list,
// which has the same six codes.
void LinearisationMode(ListWriter& list) {
  if (BeforeVersion71(list)) {
    list.Append(kOutputTransferFunction);
  } else {
    list.Append(Part{.rows = kCapitalModes});
  }
}

// Shared so that code 2 and the older code 4 carry the same text.
constexpr std::string_view kSemiautomatic = "SEMIAUTOMATIC |049HALBAUTOMAT.  ";
constexpr EnumRow kEditModes[] = {
    {0, "ACTIVATE TABLE|049TAB.AKTIVIEREN"},
    {1, "MANUAL        |049MANUELL       "},
    {2, kSemiautomatic},
    {3, "CLEAR         |049LOESCHEN      "},
};
constexpr EnumRow kOlderSemiautomatic[] = {{4, kSemiautomatic}};

// Software before 7.1 also gets code 4, which reads like code 2; this is why the list's maximum is
// 4.
void LinearizationEditMode(ListWriter& list) {
  list.Append(Part{.rows = kEditModes});
  if (BeforeVersion71(list)) list.Append(Part{.rows = kOlderSemiautomatic});
}

// "POINT  1|049PUNKT  1" to "POINT 21|049PUNKT 21": the number right-aligned in three places.
constexpr int kPointCount = 21;
constexpr std::string_view kPoint = "POINT";
constexpr std::string_view kGermanPoint = "|049PUNKT";
// Each text is a word, a space and two digit places, twice: 5 + 9 + 2 * 3 = 20 characters.
constexpr std::size_t kPointTextSize = kPoint.size() + kGermanPoint.size() + 2 * 3;
// Built at compile time; for n = 9 the tens place is a space and the units place '9', for n = 21
// they are '2' and '1'.
constexpr auto kPointTexts = [] {
  std::array<std::array<char, kPointTextSize>, kPointCount> texts{};
  for (int n = 1; n <= kPointCount; ++n) {
    auto out = texts[n - 1].begin();
    for (std::string_view word : {kPoint, kGermanPoint}) {
      for (char c : word) *out++ = c;
      *out++ = ' ';
      *out++ = n < 10 ? ' ' : static_cast<char>('0' + n / 10);
      *out++ = static_cast<char>('0' + n % 10);
    }
  }
  return texts;
}();
// Each row's view points into kPointTexts, a static constant, so the views stay valid for the
// program's life.
constexpr auto kPoints = [] {
  std::array<EnumRow, kPointCount> rows{};
  for (int n = 1; n <= kPointCount; ++n) {
    rows[n - 1] = {n, std::string_view(kPointTexts[n - 1].data(), kPointTextSize)};
  }
  return rows;
}();
// Checks one single-digit and one two-digit text, so a wrong size or a padding error fails to
// compile.
static_assert(kPoints[8].text == "POINT  9|049PUNKT  9" && kPoints[20].text == "POINT 21|049PUNKT 21");
// Values 1 to 21, matching the maximum 21 in kLists.
constexpr Part kXyTableIndex[] = {{.rows = kPoints}};

// ---- alarm, simulation, totalizer ----

constexpr EnumRow kAlarmModes[] = {
    {1, "|en|MIN. ALARM|de|MIN. ALARM"},
    {0, "|en|MAX. ALARM|de|MAX. ALARM"},
    {2, "|en|VALUE HOLD|de|MESSWERTHALTEN"},
};
// Codes 240 to 242, offered only to newer software by AlarmSelectionCode1.
constexpr EnumRow kExtendedAlarmModes[] = {
    {242, "|en|VALUE HOLD EXT.|de|MESSW.HALT.ERW."},
    {241, "|en|MAX.ALARM EXT.|de|MAX.ALARM ERW."},
    {240, "|en|MIN.ALARM EXT.|de|MIN.ALARM ERW."},
};

// Both versions are read whatever the first one gives.
void AlarmSelectionCode1(ListWriter& list) {
  // The basic modes are always offered; the extended ones are added when either value is strictly
  // above kSoftware71, so a device at exactly 7.1 in both values gets only the basic three.
  list.Append(Part{.rows = kAlarmModes});
  const bool software_newer = list.Current(kSoftwareNumber) > kSoftware71;
  const bool choice_newer = list.Current(kSoftwareChoice) > kSoftware71;
  if (software_newer || choice_newer) list.Append(Part{.rows = kExtendedAlarmModes});
}

// One switch list for both switch_sim and current_low_limit.
constexpr EnumRow kOffOn[] = {{0, "OFF|049AUS"}, {1, "ON |049EIN"}};
constexpr Part kSwitch[] = {{.rows = kOffOn}};

constexpr EnumRow kDisplaySelections[] = {{0, "Flow|049Durchfluss"}, {1, "Totalizer|049Zaehler"}};
constexpr Part kTotDisplaySelect[] = {{.rows = kDisplaySelections}};

constexpr EnumRow kTotalizerModes[] = {
    {0, "Totalizer: Off|049Zaehler: Aus"},
    {1, "neg.flow:Stop|049neg.flow:Stop"},
    {2, "neg.flow:Decr.|049neg.flow:Abw."},
    {3, "neg.flow:Incr.|049neg.flow:Aufw."},
};
constexpr Part kTotalizerMode[] = {{.rows = kTotalizerModes}};

// ---- software version ----

constexpr EnumRow kVersion70Row[] = {{kSoftware70, "VERSION 7.0|049VERSION 7.0"}};
constexpr EnumRow kVersion71Row[] = {{kSoftware71, "VERSION 7.1|049VERSION 7.1"}};
constexpr EnumRow kVersion72Row[] = {{kSoftware72, "VERSION 7.2|049VERSION 7.2"}};

// A device offers its own version and the newer ones.
void SoftwareVersions(ListWriter& list) {
  // Each test reads the software number anew; a value below 7.1 gives 7.0, 7.1 and 7.2, a value
  // from 7.1 up to below 7.2 gives 7.1 and 7.2, and anything higher gives only 7.2.
  if (list.Current(kSoftwareNumber) < kSoftware71) list.Append(Part{.rows = kVersion70Row});
  if (list.Current(kSoftwareNumber) < kSoftware72) list.Append(Part{.rows = kVersion71Row});
  list.Append(Part{.rows = kVersion72Row});
}

// ---- process connection and seals ----

constexpr std::string_view k316L = "316L Stainl Stl";
constexpr std::string_view kInconel = "Inconel";
constexpr EnumRow kCarbonSteel[] = {{0, "Carbon steel"}};
constexpr EnumRow kWettedMaterials[] = {
    {1, "304 Stainl Stl"}, {2, "316 Stainl Stl"}, {3, "Hastelloy C"}, {4, "Monel"},
    {5, "Tantalum"},       {6, "Titanium"},       {10, "PTFE"},
};
constexpr EnumRow kConnectionOnlyMaterials[] = {
    {19, k316L}, {20, "PVC"}, {23, kInconel}, {240, "ECTFE"}, {253, kSpecial},
};
constexpr EnumRow kDiaphragmOnlyMaterials[] = {
    {18, "Ceramic"},
    {19, k316L},
    {23, kInconel},
    {253, kSpecial},
};
// Both connection lists share these parts: code 0, the wetted materials, then the connection-only
// codes ending with 253; the diaphragm list has no code 0 and its own extra codes.
constexpr Part kProcessConnection[] = {
    {.rows = kCarbonSteel}, {.rows = kWettedMaterials}, {.rows = kConnectionOnlyMaterials}};
constexpr Part kProcessDiaphragma[] = {{.rows = kWettedMaterials}, {.rows = kDiaphragmOnlyMaterials}};

constexpr EnumRow kGaskets[] = {
    {11, "FPM Viton"},        {12, "NBR"}, {13, "EPDM"}, {14, "Urethane"}, {21, "IIR"}, {22, "Kalrez"},
    {241, "FPM Viton Oxyg."}, {242, "CR"}, {243, "MVQ"}, {253, kSpecial},
};
constexpr Part kGasket[] = {{.rows = kGaskets}};

constexpr EnumRow kFillLiquids[] = {
    {245, "Silicon oil"}, {246, "Vegetable oil"},  {247, "Glycerin"},
    {248, "Inert oil"},   {249, "High temp. oil"}, {253, kSpecial},
};
constexpr Part kFillLiquit[] = {{.rows = kFillLiquids}};

// ---- host control ----

constexpr EnumRow kPatchRevisions[] = {{0, "P1"}};
constexpr EnumRow kInterfaceVersions[] = {{252, "unknown"}, {0, "PACTware IDL"}, {1, "FDT 1.2"}};
constexpr EnumRow kRefreshOnConnect[] = {
    {1, "Refresh Data Set|de|Datensatz Aktualisieren"},
    {0, "No Refresh|de|keine Aktualisierung "},
};
constexpr std::string_view kNoRefresh = "No Refresh|de|keine Aktualisierung";
// Values are seconds, matching the texts: 120 is "after 2 min", 3600 "after 60 min".
constexpr EnumRow kStaticRefreshTimes[] = {
    {0, kNoRefresh},
    {120, "after 2 min|de|nach 2 Min."},
    {300, "after 5 min|de|nach 5 Min."},
    {600, "after 10 min|de|nach 10 Min."},
    {1200, "after 20 min|de|nach 20 Min."},
    {1800, "after 30 min|de|nach 30 Min."},
    {3600, "after 60 min|de|nach 60 Min."},
};
// Also in seconds, from 5 to 60; 60 is this list's maximum in kLists.
constexpr EnumRow kDynamicRefreshTimes[] = {
    {0, kNoRefresh},
    {5, "after 5 sec|de|nach 5 Sek."},
    {10, "after 10 sec|de|nach 10 Sek."},
    {20, "after 20 sec|de|nach 20 Sek."},
    {30, "after 30 sec|de|nach 30 Sek."},
    {60, "after 60 sec|de|nach 60 Sek."},
};
constexpr EnumRow kAbortReasons[] = {
    {0, "Continue"},
    {1, "Download aborted, device is in write protect mode.|de|Download abgebrochen: Schreibschutz aktiv"},
    {2,
     "Download aborted, the connected device does not match to the current DTM version.|de|Download abgebrochen: "
     "das angeschlossene Gerät passt nicht zur aktuellen DTM Version"},
};
constexpr Part kPatchRev[] = {{.rows = kPatchRevisions}};
constexpr Part kInterfaceVersion[] = {{.rows = kInterfaceVersions}};
constexpr Part kRefreshOnConnectList[] = {{.rows = kRefreshOnConnect}};
constexpr Part kStaticAvailTime[] = {{.rows = kStaticRefreshTimes}};
constexpr Part kDynAvailTime[] = {{.rows = kDynamicRefreshTimes}};
constexpr Part kAbortProcess[] = {{.rows = kAbortReasons}};

// Each list's maximum equals the highest value its rows can give, such as 253 for the lists ending
// in kSpecial; lists with .choose are built from current values when written. Only the two lists
// whose maximum exceeds 255 set .size = 2.
constexpr EnumList kLists[] = {
    {.name = "output_transfer_function", .maximum = 243, .parts = kOutputTransferFunction},
    {.name = "pressure_unit", .maximum = 237, .parts = kPressureUnit},
    {.name = "temperature_units", .maximum = 35, .parts = kTemperatureUnit},
    {.name = "lin_units", .maximum = 253, .choose = LinUnits},
    {.name = "nul_unit", .maximum = 250, .parts = kNulUnit},
    {.name = "percent_unit", .maximum = 57, .parts = kPercentUnit},
    {.name = "current_unit", .maximum = 39, .parts = kCurrentUnit},
    {.name = "alarm_selection_code_1", .maximum = 242, .choose = AlarmSelectionCode1},
    {.name = "pressure_unit_edit", .maximum = 237, .parts = kPressureUnit},
    {.name = "linearisation_mode", .maximum = 243, .choose = LinearisationMode},
    {.name = "lin_units_edit", .maximum = 253, .choose = LinUnits},
    {.name = "switch_sim", .maximum = 1, .parts = kSwitch},
    {.name = "current_low_limit", .maximum = 1, .parts = kSwitch},
    {.name = "temperature_units_edit", .maximum = 35, .parts = kTemperatureUnit},
    {.name = "process_connection_p", .maximum = 253, .parts = kProcessConnection},
    {.name = "process_connection_m", .maximum = 253, .parts = kProcessConnection},
    {.name = "gasket", .maximum = 253, .parts = kGasket},
    {.name = "process_diaphragma", .maximum = 253, .parts = kProcessDiaphragma},
    {.name = "fill_liquit", .maximum = 253, .parts = kFillLiquit},
    {.name = "linearization_edit_mode", .maximum = 4, .choose = LinearizationEditMode},
    {.name = "xy_table_index", .maximum = 21, .parts = kXyTableIndex},
    {.name = "tot_display_select", .maximum = 1, .parts = kTotDisplaySelect},
    {.name = "totalizer_mode", .maximum = 3, .parts = kTotalizerMode},
    {.name = "totalizer_unit", .maximum = 253, .parts = kTotalizerUnit},
    {.name = "totalizer_unit_edit", .maximum = 253, .parts = kTotalizerUnit},
    {.name = "__GNX__PatchRev", .maximum = 0, .parts = kPatchRev},
    {.name = "instr_and_softw_no_ENUM", .maximum = 14743, .choose = SoftwareVersions, .size = 2},
    {.name = "__GNX__abort_process", .maximum = 2, .parts = kAbortProcess},
    {.name = "__GNX__DynAvailTime", .maximum = 60, .parts = kDynAvailTime},
    {.name = "__GNX__StaticAvailTime", .maximum = 3600, .parts = kStaticAvailTime, .size = 2},
    {.name = "__GNX__RefreshOnConnect", .maximum = 1, .parts = kRefreshOnConnectList},
    {.name = "__GNX__InterfaceVersion", .maximum = 252, .parts = kInterfaceVersion},
};
// Adding or removing a list must update this count.
static_assert(std::size(kLists) == 32);

}  // namespace

// A view of the static table; the lists live for the whole program.
std::span<const EnumList> DeviceLists() { return kLists; }

}  // namespace gnx::module::lists
