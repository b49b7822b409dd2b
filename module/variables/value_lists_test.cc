// The value lists, written straight into a reference TypeSpec. A small stand-in data model
// registers the list variables and completes each with its list, so the reference kernel
// can hand out the variables that other lists copy their texts from.
#include "module/variables/value_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gnx/error.h"
#include "gnx/plugin.h"
#include "module/variables/value_list_model.h"
#include "platform/reference/host.h"
#include "testing/module_fixture.h"
#include "testing/stub_data_model.h"

namespace gnx::module {
namespace {

using ref::As;

// Registers the given variables and completes each one with nothing but its value list.
class ListModule final : public gnx::testing::StubDataModel {
 public:
  // Keeps the names so InitVariables can register each one.
  explicit ListModule(std::vector<std::string> names) : names_(std::move(names)) {}
  // Variables completed with an empty list, as a kernel might hold a list not built yet.
  std::set<std::string> hollow;

  // Registers one variable per name under a reference of kind kVariableItem; the two item lists
  // passed in are left untouched.
  void InitVariables(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    for (const std::string& name : names_) {
      VariableDefPtr def = cm.Factory().NewVariableDef();
      ItemRefPtr ref = cm.Factory().NewItemRef();
      ref->Set(name, kVariableItem);
      def->Define(ref);
      cm.Items()->Add(def->AsItem());
    }
  }
  // Writes the list into the variable's own type when it is completed, so a copy can find its
  // source's entries; a hollow variable is completed with no entries, and the result of
  // WriteValueList is not used here.
  VariableDefPtr ComputeVarAttrs(IKernel& kernel, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    if (!hollow.contains(name)) WriteValueList(kernel, cm, name, *obj->Type());
    return obj;
  }

 private:
  std::vector<std::string> names_;
};

// HART names, then device names, then status names, 62 in all as the tests count; every loop over
// all lists follows this order.
std::vector<std::string> ListNames() {
  std::vector<std::string> names;
  for (const auto& list : lists::HartLists()) names.emplace_back(list.name);
  for (const auto& list : lists::DeviceLists()) names.emplace_back(list.name);
  for (const auto& list : lists::StatusLists()) names.emplace_back(list.name);
  return names;
}

// "1-3,7" -> 1, 2, 3, 7
std::vector<int> Values(const std::string& ranges) {
  std::vector<int> out;
  std::stringstream in(ranges);
  std::string piece;
  // Each comma-separated piece is one number or an inclusive range; since '-' separates a range,
  // negative values cannot be written, and an empty string gives an empty vector.
  while (std::getline(in, piece, ',')) {
    const auto dash = piece.find('-');
    const int first = std::stoi(piece.substr(0, dash));
    // With no dash, first and last are the same, so "7" adds just 7; a range whose end is below
    // its start adds nothing.
    const int last = dash == std::string::npos ? first : std::stoi(piece.substr(dash + 1));
    for (int v = first; v <= last; ++v) out.push_back(v);
  }
  return out;
}

// The text before the first '|', or all of it when there is none; "Hi|fr|Haut..." gives "Hi", and
// a text starting with "|en|" gives an empty label.
std::string FirstSegment(const std::string& text) { return text.substr(0, text.find('|')); }

struct Entry {
  Value key;
  std::shared_ptr<ref::EnumValue> entry;
};

class ValueListTest : public ::testing::Test {
 protected:
  // module_ is declared before host_, so it exists when host_ takes its address; InitAll runs for
  // every test, so each starts from a fresh host.
  ValueListTest() : module_(Names()), host_(&module_) { host_.InitAll(); }
  static std::vector<std::string> Names() {
    std::vector<std::string> names = ListNames();
    // Two variables without lists: instr_and_softw_no is read by the version choices, and both
    // serve the test of variables that get nothing.
    names.insert(names.end(), {"instr_and_softw_no", "tag"});
    return names;
  }

  // A fresh TypeSpec with the variable's list written into it.
  std::shared_ptr<ref::TypeSpec> Build(const std::string& name) {
    // A new TypeSpec on every call, so entries never pile up from an earlier build; a variable
    // without a list fails the test here.
    auto type = std::make_shared<ref::TypeSpec>(host_.env());
    EXPECT_TRUE(WriteValueList(host_.kernel(), host_.model(), name, *type)) << name;
    return type;
  }
  std::vector<int> ValuesOf(const std::string& name) {
    std::vector<int> out;
    auto type = Build(name);
    // Enum values then bit values, each in the order they were added.
    for (const auto& [key, entry] : type->enum_values) out.push_back(key.AsLong());
    for (const auto& [key, entry] : type->bit_enum_values) out.push_back(key.AsLong());
    return out;
  }
  std::map<int, std::shared_ptr<ref::EnumValue>> EntriesOf(const std::string& name) {
    std::map<int, std::shared_ptr<ref::EnumValue>> out;
    auto type = Build(name);
    // Keyed by value, so list order is lost here; ValuesOf keeps it.
    for (const auto& [key, entry] : type->enum_values) out[key.AsLong()] = As<ref::EnumValue>(entry);
    return out;
  }
  std::string Text(const std::string& name, int value) {
    auto entries = EntriesOf(name);
    return entries.contains(value) ? entries[value]->description.value_or("<unwritten>") : "<none>";
  }
  template <class F>
  std::vector<std::string> Traced(F&& action) {
    // Returns the host's trace lines recorded while the action runs.
    return host_.trace().Capture(std::forward<F>(action));
  }
  int Lookups(const std::vector<std::string>& trace, const std::string& variable) {
    int n = 0;
    // The ",0))" after the name keeps instr_and_softw_no from also counting lookups of
    // instr_and_softw_no_ENUM; the prefix match still counts lines that end with a result.
    for (const auto& line : trace) n += line.starts_with("Kernel.LookupVariable(ItemRef(" + variable + ",0))");
    return n;
  }

  // Declared before host_, which holds a pointer to it.
  ListModule module_;
  ref::Host host_;
};

// ---- every list: upper bound, values in order, selected texts ----

struct ExpectedList {
  std::string name;
  int maximum;
  std::string values;                                    // in list order
  std::vector<std::pair<int, std::string>> texts = {};   // whole descriptions
  std::vector<std::pair<int, std::string>> labels = {};  // English segments
  // A list that names no help here leaves its help unchecked.
  std::vector<std::pair<int, std::string>> helps = {};
};

// Must equal the texts of kTrailingRows, codes 250 to 253, character for character.
const std::string kNotUsed = "Not used|fr|Non utilisé|de|Nicht verwendet|kt|siyousinai";
const std::string kNone = "None|fr|Néant|de|Kein|kt|nasi";
const std::string kUnknown = "Unknown|fr|Inconnu|de|Unbekannt|kt|mikakuninn";
const std::string kSpcl = "Spcl|fr|Spécial|de|Sonder|kt|supesyaru";
const std::vector<std::pair<int, std::string>> kTrailing = {
    {250, kNotUsed}, {251, kNone}, {252, kUnknown}, {253, kSpcl}};
// 19 codes in list order, not sorted; the pressure lists and the linearisation unit lists with
// mode 0 or empty share it.
const std::string kPressure = "8,7,11,200,12,237,4,201,1,3,6,9,10,202,14,203,13,5,2";
const std::vector<std::pair<int, std::string>> kPressureTexts = {
    {8, "mbar"}, {200, "hPa"}, {202, "kgf/cm2"}, {13, "Torr"}, {2, "inHg"}};
// 18 codes ending with 253, whose text here is "Special" rather than the trailing row's.
const std::string kTotalizer = "57,41,236,241,242,43,243,244,112,245,246,40,42,64,61,62,63,253";
const std::vector<std::pair<int, std::string>> kTotalizerTexts = {
    {57, "%"}, {243, "m3*10"}, {42, "igal"}, {253, "Special"}};
// 13 codes: seven from 0 to 6 and six single ones.
const std::string kConnection = "0-6,10,19,20,23,240,253";
const std::vector<std::pair<int, std::string>> kConnectionTexts = {
    {0, "Carbon steel"}, {1, "304 Stainl Stl"}, {19, "316L Stainl Stl"}, {240, "ECTFE"}, {253, "Special"}};
// The ON label is padded with a space to the width of OFF; both texts use the |049 tag.
const std::vector<std::pair<int, std::string>> kSwitchTexts = {{0, "OFF|049AUS"}, {1, "ON |049EIN"}};

// The lists as they stand with every current value empty (so counted as 0).
const ExpectedList kExpected[] = {
    {"units_code",
     253,
     "1-65,70-88,90-113,120,130-138,150-153,160,235-239,250-253",
     kTrailing,
     {{1, "inH2O"},
      {2, "inHg"},
      {7, "bar"},
      {8, "mbar"},
      {11, "Pa"},
      {12, "kPa"},
      {19, "Cum/h"},
      {32, "degC"},
      {39, "mA"},
      {57, "%"},
      {136, "gal/h"},
      {237, "MPa"},
      {238, "inH2O @4DegC"},
      {239, "mmH2O @4DegC"}},
     {{1, "Inches of Water at 68 Degrees Fahrenheit"},
      {64, "Short Tons (2000 Pounds)"},
      {238, "Inches of Water at 4 Degrees Celsius"},
      {250, ""},
      {253, ""}}},
    {"transfer_function_code",
     253,
     "0-4,231-233,250-253",
     kTrailing,
     {{0, "Linear"},
      {1, "Sq root"},
      {2, "Sq root to 3rd powr"},
      {3, "Sq root to 5th powr"},
      {4, "Spcl curve"},
      {231, "Sq root+ spcl curve"},
      {232, "Sq R to 3rd P+SCurv"},
      {233, "Sq R to 5th P+SC"}},
     {{1, "Square Root"}, {233, "Square Root Fifth Power Plus Special Curve"}, {250, ""}}},
    {"material_code",
     253,
     "0-26,30,239,250-253",
     kTrailing,
     {{0, "Carbon Steel"}, {1, "304 SST"},         {2, "316 SST"},    {3, "Hast-C"},      {4, "Monel"},
      {5, "Tantalum"},     {6, "Titanium"},        {7, "Pt-Ir"},      {8, "Alloy 20"},    {9, "Co-Cr-Ni"},
      {10, "PTFE"},        {11, "Viton"},          {12, "Buna-N"},    {13, "Ethyl-Prop"}, {14, "Urethane"},
      {15, "Gold/Monel"},  {16, "Tefzel"},         {17, "Ryton"},     {18, "Ceramic"},    {19, "316L"},
      {20, "PVC"},         {21, "Nitrile Rubber"}, {22, "Kalrez"},    {23, "Inconel"},    {24, "Kynar"},
      {25, "Al"},          {26, "Nickel"},         {30, "Hast-C276"}, {239, "Monel-400"}},
     {{1, "Stainless Steel 304"}, {239, "Monel 400"}, {251, ""}}},
    {"alarm_selection_code",
     253,
     "0,1,239,250-253",
     kTrailing,
     {{0, "Hi"}, {1, "Lo"}, {239, "Hold last out valu"}},
     {{0, "High"}, {1, "Low"}, {239, "Hold Last Output Value"}}},
    {"write_protect_code",
     253,
     "0,1,250-253",
     kTrailing,
     {{0, "No"}, {1, "Yes"}},
     {{0, "Not Write Protected"}, {1, "Write Protected"}, {252, ""}}},
    {"company_identification_code",
     253,
     "1-74,100,250-253",
     kTrailing,
     {{1, "Acromag"}, {38, "Rosemount"}, {100, "Oval"}},
     {{1, ""}, {100, ""}}},
    {"burst_mode_control_code", 253, "0,1,250-253", kTrailing, {{0, "Off"}, {1, "On"}}, {{0, ""}, {1, ""}}},
    {"physical_signaling_codes",
     2,
     "0-2",
     {},
     {{0, "Bell 202 current"}, {1, "Bell 202 voltage"}, {2, "RS-485"}},
     {{0, ""}}},
    {"flag_assignment",
     4,
     "1,2,4",
     {},
     {{1, "Multisnsr dev"}, {2, "Command #39, EEPROM cntrl, required"}, {4, "Protocol bridge dev"}},
     {{1, "Multi Sensor Field Device"}, {2, ""}, {4, ""}}},
    {"operating_mode_code", 0, "0", {}, {{0, "Normal"}}, {{0, ""}}},
    {"analog_output_numbers_code",
     4,
     "1-4",
     {},
     {{1, "AO1"}, {4, "AO4"}},
     {{1, "Analog Output 1"}, {4, "Analog Output 4"}}},
    {"manufacturer_id", 0x5A, "90", {{90, "Torvik+Almsted|kt|.b.Torvik+Almsted.e."}}},
    {"device_type", 9, "9", {{9, "VANTORIS S"}}},
    {"unique_device_type_code",
     254,
     "0,253,254",
     {{0, "ASCII Term|fr|Term ASCII|kt|.b.ASCII Term.e."},
      {253, kSpcl},
      {254, "Expansion|fr|Expansion|de|Expansion|kt|kakutyou"}}},
    {"response_code", 0, "0", {{0, "Success|fr|Succès|de|Erfolg|kt|seikou"}}},
    {"burst_command_number",
     3,
     "1-3",
     {{1, "PV|fr|Variable principale|de|Hauptvariable|kt|.b.PV.e."},
      {2, "% range/current|fr|% échelle & courant|de|% Meßspanne/Strom|kt|% rennzi/dennryuu"},
      {3, "Process vars/crnt|fr|Var proc/courant|de|Proz.variab/Strom|kt|purosesu bariaburu/dennryuu"}}},
    {"burst_mode_select", 1, "1,0", {{1, "On|fr|Marche|de|Ein|kt|.b.On.e."}, {0, "Off|fr|Arrêt|de|Aus|kt|.b.Off.e."}}},
    {"rosemount_model_code",
     20,
     "1-6,11-20",
     {},
     {{1, "3051"},
      {2, "3044 Temp"},
      {3, "1151"},
      {4, "Magmeter"},
      {5, "2001"},
      {6, "3051C"},
      {11, "3001L HTG"},
      {12, "Mag HS"},
      {13, "3044C Temp"},
      {14, "3001C HTG"},
      {15, "3051C LP"},
      {16, "Vortex"},
      {17, "3201 SAM"},
      {18, "1152"},
      {19, "3202 SAM"},
      {20, "3001S HTG"}}},
    {"rosemount_analytical_model_code",
     11,
     "6,7,10,11",
     {},
     {{6, "2081 pH"}, {7, "2081 Cond"}, {10, "2054 pH"}, {11, "2054 Cond"}}},
    {"kayray_model_code", 15, "8,9,15", {}, {{8, "4050"}, {9, "3680 Dens"}, {15, "3280 Steam qual"}}},
    {"micro_motion_model_code", 21, "7,21", {}, {{7, "9712 Mass flo"}, {21, "9739 Mass flo"}}},
    {"pressure_unit", 237, kPressure, kPressureTexts},
    {"pressure_unit_edit", 237, kPressure, kPressureTexts},
    {"temperature_units", 35, "32,33,35", {{32, "degC"}, {33, "degF"}, {35, "K"}}},
    {"temperature_units_edit", 35, "32,33,35", {{35, "K"}}},
    {"totalizer_unit", 253, kTotalizer, kTotalizerTexts},
    {"totalizer_unit_edit", 253, kTotalizer, kTotalizerTexts},
    {"nul_unit", 250, "250", {{250, ""}}, {}, {{250, ""}}},
    {"percent_unit", 57, "57", {{57, "%"}}},
    {"current_unit", 39, "39", {{39, "mA"}}},
    {"output_transfer_function",
     243,
     "0,1,243,241,240,242",
     {{0, "Linear|fr|Linéaire|de|Linear|kt|sennkei"},
      {1, "Square root|049radiziend"},
      {243, "Pressure %|049Druck %"},
      {241, "Level linear|049Fuellst. linear"},
      {240, "Level hor. cyl.|049Fuellst. zyl. l."},
      {242, "Level manual|049Fuellst. Kennl."}}},
    {"switch_sim", 1, "0,1", kSwitchTexts},
    {"current_low_limit", 1, "0,1", kSwitchTexts},
    {"tot_display_select", 1, "0,1", {{0, "Flow|049Durchfluss"}, {1, "Totalizer|049Zaehler"}}},
    {"totalizer_mode",
     3,
     "0-3",
     {{0, "Totalizer: Off|049Zaehler: Aus"},
      {1, "neg.flow:Stop|049neg.flow:Stop"},
      {2, "neg.flow:Decr.|049neg.flow:Abw."},
      {3, "neg.flow:Incr.|049neg.flow:Aufw."}}},
    {"xy_table_index",
     21,
     "1-21",
     {{1, "POINT  1|049PUNKT  1"},
      {9, "POINT  9|049PUNKT  9"},
      {10, "POINT 10|049PUNKT 10"},
      {21, "POINT 21|049PUNKT 21"}}},
    {"process_connection_p", 253, kConnection, kConnectionTexts},
    {"process_connection_m", 253, kConnection, kConnectionTexts},
    {"process_diaphragma",
     253,
     "1-6,10,18,19,23,253",
     {{1, "304 Stainl Stl"}, {3, "Hastelloy C"}, {18, "Ceramic"}, {19, "316L Stainl Stl"}, {23, "Inconel"}}},
    {"gasket",
     253,
     "11-14,21,22,241-243,253",
     {{11, "FPM Viton"}, {13, "EPDM"}, {241, "FPM Viton Oxyg."}, {243, "MVQ"}, {253, "Special"}}},
    {"fill_liquit",
     253,
     "245-249,253",
     {{245, "Silicon oil"}, {246, "Vegetable oil"}, {247, "Glycerin"}, {248, "Inert oil"}, {249, "High temp. oil"}}},
    {"physical_signaling_code", 2, "0-2", {}, {{0, "Bell 202 current"}, {2, "RS-485"}}, {{0, ""}, {1, ""}}},
    {"write_protect", 253, "0,1,250-253", kTrailing, {{0, "No"}, {1, "Yes"}}, {{0, ""}}},
    {"private_label_distributor", 253, "1-74,100,250-253", kTrailing, {{1, "Acromag"}, {100, "Oval"}}},
    {"linearisation_mode",
     243,
     "0,1,243,241,240,242",
     {{0, "Linear|fr|Linéaire|de|Linear|kt|sennkei"}, {242, "Level manual|049Fuellst. Kennl."}}},
    {"linearization_edit_mode",
     4,
     "0-4",
     {{0, "ACTIVATE TABLE|049TAB.AKTIVIEREN"},
      {1, "MANUAL        |049MANUELL       "},
      {2, "SEMIAUTOMATIC |049HALBAUTOMAT.  "},
      {3, "CLEAR         |049LOESCHEN      "},
      {4, "SEMIAUTOMATIC |049HALBAUTOMAT.  "}}},
    {"alarm_selection_code_1",
     242,
     "1,0,2",
     {{1, "|en|MIN. ALARM|de|MIN. ALARM"},
      {0, "|en|MAX. ALARM|de|MAX. ALARM"},
      {2, "|en|VALUE HOLD|de|MESSWERTHALTEN"}}},
    {"instr_and_softw_no_ENUM",
     14743,
     "0,7371,7372",
     {{0, "VERSION 7.0|049VERSION 7.0"}, {7371, "VERSION 7.1|049VERSION 7.1"}, {7372, "VERSION 7.2|049VERSION 7.2"}}},
    {"lin_units", 253, kPressure, kPressureTexts},
    {"lin_units_edit", 253, kPressure, kPressureTexts},
    {"__GNX__PatchRev", 0, "0", {{0, "P1"}}},
    {"__GNX__InterfaceVersion", 252, "252,0,1", {{252, "unknown"}, {0, "PACTware IDL"}, {1, "FDT 1.2"}}},
    {"__GNX__RefreshOnConnect",
     1,
     "1,0",
     {{1, "Refresh Data Set|de|Datensatz Aktualisieren"}, {0, "No Refresh|de|keine Aktualisierung "}}},
    {"__GNX__StaticAvailTime",
     3600,
     "0,120,300,600,1200,1800,3600",
     {{0, "No Refresh|de|keine Aktualisierung"},
      {120, "after 2 min|de|nach 2 Min."},
      {3600, "after 60 min|de|nach 60 Min."}}},
    {"__GNX__DynAvailTime",
     60,
     "0,5,10,20,30,60",
     {{0, "No Refresh|de|keine Aktualisierung"},
      {5, "after 5 sec|de|nach 5 Sek."},
      {60, "after 60 sec|de|nach 60 Sek."}}},
    {"__GNX__abort_process",
     2,
     "0-2",
     {{0, "Continue"},
      {1, "Download aborted, device is in write protect mode.|de|Download abgebrochen: Schreibschutz aktiv"},
      {2,
       "Download aborted, the connected device does not match to the current DTM version.|de|Download "
       "abgebrochen: das angeschlossene Gerät passt nicht zur aktuellen DTM Version"}}},
};

// Runs the same checks once for each row of kExpected.
class EveryEnumList : public ValueListTest, public ::testing::WithParamInterface<ExpectedList> {};

TEST_P(EveryEnumList, HasItsBoundValuesAndTexts) {
  const ExpectedList& expected = GetParam();
  auto type = Build(expected.name);
  // An enum list writes only the enum maximum and no bit values.
  EXPECT_EQ(type->enum_maximum, expected.maximum);
  EXPECT_FALSE(type->bit_enum_maximum);
  EXPECT_TRUE(type->bit_enum_values.empty());

  std::vector<int> values;
  std::map<int, std::shared_ptr<ref::EnumValue>> entries;
  for (const auto& [key, entry] : type->enum_values) {
    auto e = As<ref::EnumValue>(entry);
    // Value, description and help must all be written, even an empty help, before the dereferences
    // below.
    ASSERT_TRUE(e && e->value && e->description && e->help) << key.Describe();
    EXPECT_EQ(*e->value, key) << "the key is the entry's own value";
    // emplace reports false when the value is already present, catching a duplicate entry.
    EXPECT_TRUE(entries.emplace(key.AsLong(), e).second) << "value twice: " << key.Describe();
    values.push_back(key.AsLong());
  }
  // Order counts: the keys must match the expected string expanded by Values, entry for entry.
  EXPECT_EQ(values, Values(expected.values));

  for (const auto& [value, text] : expected.texts) {
    ASSERT_TRUE(entries.contains(value)) << value;
    EXPECT_EQ(*entries[value]->description, text) << value;
  }
  for (const auto& [value, label] : expected.labels) {
    ASSERT_TRUE(entries.contains(value)) << value;
    // Only the text before the first '|' is compared, so translations may change without touching
    // this row.
    EXPECT_EQ(FirstSegment(*entries[value]->description), label) << value;
  }
  for (const auto& [value, help] : expected.helps) {
    ASSERT_TRUE(entries.contains(value)) << value;
    EXPECT_EQ(*entries[value]->help, help) << value;
  }
}

// Each case is named after its list, so a failure names the list.
INSTANTIATE_TEST_SUITE_P(ValueLists, EveryEnumList, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return info.param.name; });

TEST_F(ValueListTest, TheTablesCoverEveryListVariableOnce) {
  std::set<std::string> expected;
  // Every expected row must name a distinct list.
  for (const ExpectedList& list : kExpected) EXPECT_TRUE(expected.insert(list.name).second) << list.name;
  std::set<std::string> bits = {"device_status",          "comm_status",
                                "xmtr_specific_status_0", "xmtr_specific_status_1",
                                "xmtr_specific_status_2", "device_flags"};
  // 56 enum lists in kExpected plus the 6 bit lists make the 62 names ListNames returns.
  EXPECT_EQ(expected.size(), 56u);
  const std::vector<std::string> names = ListNames();
  EXPECT_EQ(names.size(), 62u);
  for (const std::string& name : names) {
    // Each name has either a row in kExpected or a place in the bit set.
    EXPECT_TRUE(expected.contains(name) || bits.contains(name)) << name;
  }
  // Equal sizes mean no name appears in two families.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name listed twice";
}

// Each value is as wide as the variable: one byte, except the two 2-byte lists.
TEST_F(ValueListTest, ValuesHaveTheVariablesWidth) {
  for (const std::string& name : ListNames()) {
    SCOPED_TRACE(name);
    // The two lists whose values pass 255, such as 14743 and 3600, are written as shorts.
    const bool wide = name == "instr_and_softw_no_ENUM" || name == "__GNX__StaticAvailTime";
    auto type = Build(name);
    for (const auto& [key, entry] : type->enum_values) {
      EXPECT_EQ(key.tag(), wide ? Value::Tag::kShort : Value::Tag::kByte) << key.Describe();
    }
    // Bit masks are always one byte.
    for (const auto& [key, entry] : type->bit_enum_values) EXPECT_EQ(key.tag(), Value::Tag::kByte);
  }
}

TEST_F(ValueListTest, AVariableWithoutAListGetsNothing) {
  // tag and instr_and_softw_no are registered but have no list, no_such_variable is unknown, and
  // Units_code differs only by case, so names must match exactly.
  for (const char* name : {"tag", "instr_and_softw_no", "no_such_variable", "Units_code"}) {
    SCOPED_TRACE(name);
    auto type = std::make_shared<ref::TypeSpec>(host_.env());
    // The trace wraps only the call, so any host activity it makes shows up.
    std::vector<std::string> trace =
        Traced([&] { EXPECT_FALSE(WriteValueList(host_.kernel(), host_.model(), name, *type)); });
    // No host call at all: neither a maximum nor a kernel lookup.
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(type->enum_maximum);
    EXPECT_FALSE(type->bit_enum_maximum);
    EXPECT_TRUE(type->enum_values.empty());
  }
}

// ---- host calls ----

TEST_F(ValueListTest, AnEntryIsCreatedFilledThenAdded) {
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), "percent_unit", *type); });
  // The maximum comes first as a 32-bit value, then the entry is created, filled with value,
  // description and help, and only then added under its one-byte key.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "TypeSpec.EnumMaximum(57:i32)",
                       "new EnumValue",
                       "EnumValue.Value(57:u8)",
                       "EnumValue.Description(\"%\")",
                       "EnumValue.Help(\"\")",
                       "TypeSpec.AddEnumValue(57:u8, EnumValue)",
                   }));
}

TEST_F(ValueListTest, ACopiedEntryReadsTheSourceEntryThroughTheKernel) {
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), "physical_signaling_code", *type); });
  // Fourteen lines: the maximum and the first entry, whose lookup chain runs after Value and
  // before Description, since the text is fetched only when the description is set.
  const std::vector<std::string> first_entry(trace.begin(), trace.begin() + 14);
  EXPECT_EQ(first_entry, (std::vector<std::string>{
                             "TypeSpec.EnumMaximum(2:i32)",
                             "new EnumValue",
                             "EnumValue.Value(0:u8)",
                             "new ItemRef",
                             "ItemRef.Set(\"physical_signaling_codes\", 0:i32)",
                             "Kernel.LookupVariable(ItemRef(physical_signaling_codes,0)) -> VariableDef",
                             "VariableDef.AsItem -> ItemInstance",
                             "ItemInstance.Variable -> VariableDef",
                             "VariableDef.Type -> TypeSpec",
                             "TypeSpec.EnumValueOf(0:u8) -> EnumValue",
                             "EnumValue.Description -> \"Bell 202 current|fr|Bell 202 courant|de|Bell 202 "
                             "Strom|kt|.b.Bell 202.e. dennryuu\"",
                             "EnumValue.Description(\"Bell 202 current|fr|Bell 202 courant|de|Bell 202 "
                             "Strom|kt|.b.Bell 202.e. dennryuu\")",
                             "EnumValue.Help(\"\")",
                             "TypeSpec.AddEnumValue(0:u8, EnumValue)",
                         }));
  // One lookup for each of the three entries, so nothing is cached between them.
  EXPECT_EQ(Lookups(trace, "physical_signaling_codes"), 3) << "one lookup per entry";
}

TEST_F(ValueListTest, ABitIsClassifiedThroughItsOwnStatusClassSet) {
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), "device_status", *type); });
  // 0x01: no status class, one output class.
  const std::vector<std::string> first_bit(trace.begin(), trace.begin() + 21);
  // Twenty-one lines: the maximum, nineteen for bit 0x01 and the creation of the next bit; a false
  // flag shows as 0 and a true one as -1, both 16-bit.
  EXPECT_EQ(first_bit,
            (std::vector<std::string>{
                "TypeSpec.BitEnumMaximum(128:i32)",
                "new BitEnumValue",
                "BitEnumValue.Value(1:u8)",
                "BitEnumValue.Description(\"Process applied to the primary variable is outside the operating limits "
                "of the field device|fr|Variable primaire hors limites|de|Prozesswert der Primärvariablen außerhalb "
                "der Betriebsgrenzen des Feldgeräts|kt|syuhennsuu no purosesuti ga gennba kiki no dousa "
                "gennkaigai\")",
                "BitEnumValue.Help(\"\")",
                "BitEnumValue.Action(Nothing)",
                "BitEnumValue.Classes(Nothing)",
                "new StatusClassSet",
                "BitEnumValue.StatusClasses(StatusClassSet)",
                "new OutputClassList",
                "BitEnumValue.StatusClasses -> StatusClassSet",
                "StatusClassSet.OutputClasses(OutputClassList)",
                "new OutputClass",
                "OutputClass.Kind(0:i32)",
                "OutputClass.SetFlag(0:i32, 0:i16)",
                "OutputClass.SetFlag(1:i32, -1:i16)",
                "BitEnumValue.StatusClasses -> StatusClassSet",
                "StatusClassSet.OutputClasses -> OutputClassList",
                "OutputClassList.Add(OutputClass)",
                "TypeSpec.AddBitEnumValue(1:u8, BitEnumValue)",
                "new BitEnumValue",
            }));
  // 0x40: two status classes in order, no output class.
  auto bit = std::find(trace.begin(), trace.end(), "BitEnumValue.Value(64:u8)");
  ASSERT_NE(bit, trace.end());
  // Skipping the five lines for Value, Description, Help, Action and Classes lands on the new
  // status class set; ten lines reach the point where the bit is added.
  const std::vector<std::string> seventh(bit + 5, bit + 15);
  EXPECT_EQ(seventh, (std::vector<std::string>{
                         "new StatusClassSet",
                         "BitEnumValue.StatusClasses(StatusClassSet)",
                         "new OutputClassList",
                         "BitEnumValue.StatusClasses -> StatusClassSet",
                         "StatusClassSet.OutputClasses(OutputClassList)",
                         "BitEnumValue.StatusClasses -> StatusClassSet",
                         "StatusClassSet.SetClass(5:i32, -1:i16)",
                         "BitEnumValue.StatusClasses -> StatusClassSet",
                         "StatusClassSet.SetClass(15:i32, -1:i16)",
                         "TypeSpec.AddBitEnumValue(64:u8, BitEnumValue)",
                     }));
}

TEST_F(ValueListTest, DeviceFlagsCopyTheirTextsAndCarryNoStatusClasses) {
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  // Traced to count lookups and to see which objects were created.
  auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), "device_flags", *type); });
  // The maximum is the highest flag, 4.
  EXPECT_EQ(type->bit_enum_maximum, 4);
  auto flags = EntriesOf("flag_assignment");
  std::vector<int> masks;
  for (const auto& [mask, entry] : type->bit_enum_values) {
    auto bit = As<ref::BitEnumValue>(entry);
    masks.push_back(mask.AsLong());
    // Each bit's text is the flag_assignment entry of the same value.
    EXPECT_EQ(bit->description, flags[mask.AsLong()]->description);
    EXPECT_EQ(bit->help, "");
    // Written and null, which differs from never written.
    EXPECT_TRUE(bit->status_classes_written && !bit->status_classes);
    EXPECT_TRUE(bit->classes_written && !bit->classes);
    EXPECT_TRUE(bit->action_written && !bit->action);
  }
  // Masks follow the order of kFlagAssignments.
  EXPECT_EQ(masks, (std::vector<int>{1, 2, 4}));
  // Three lookups, one per flag.
  EXPECT_EQ(Lookups(trace, "flag_assignment"), 3);
  for (const auto& line : trace) {
    // No classification objects are created for copied bits.
    EXPECT_FALSE(line.starts_with("new StatusClassSet") || line.starts_with("new OutputClass")) << line;
  }
  EXPECT_NE(std::find(trace.begin(), trace.end(), "BitEnumValue.StatusClasses(Nothing)"), trace.end());
}

// ---- status bytes ----

struct ExpectedBit {
  std::string variable;
  int mask;
  std::vector<std::int32_t> classes;
  std::vector<std::tuple<int, bool, bool>> outputs = {};  // kind, fixed, marginal
};

// Grouped by variable in each list's own order; classes hold StatusClass codes in the order set,
// e.g. {0, 9} is hardware then correctable.
const ExpectedBit kBits[] = {
    {"device_status", 0x01, {}, {{0, false, true}}},
    {"device_status", 0x02, {}, {{0, false, true}}},
    {"device_status", 0x04, {}, {{2, false, true}}},
    {"device_status", 0x08, {}, {{2, true, false}}},
    {"device_status", 0x10, {13}},
    {"device_status", 0x20, {5}},
    {"device_status", 0x40, {5, 15}},
    {"device_status", 0x80, {13}},
    {"comm_status", 0x02, {0, 9}},
    {"comm_status", 0x08, {0, 9}},
    {"comm_status", 0x10, {0, 9}},
    {"comm_status", 0x20, {0, 9}},
    {"comm_status", 0x40, {0, 9}},
    {"xmtr_specific_status_0", 0x80, {0}},
    {"xmtr_specific_status_0", 0x40, {1, 8}},
    {"xmtr_specific_status_0", 0x20, {0}},
    {"xmtr_specific_status_0", 0x10, {0}},
    {"xmtr_specific_status_0", 0x08, {0}},
    {"xmtr_specific_status_0", 0x04, {0}},
    {"xmtr_specific_status_0", 0x02, {0}},
    {"xmtr_specific_status_0", 0x01, {0}},
    {"xmtr_specific_status_1", 0x80, {0}},
    {"xmtr_specific_status_1", 0x40, {1}},
    {"xmtr_specific_status_1", 0x20, {1}},
    {"xmtr_specific_status_1", 0x10, {7, 8}},
    {"xmtr_specific_status_1", 0x08, {4, 9}},
    {"xmtr_specific_status_1", 0x04, {4, 9}},
    {"xmtr_specific_status_1", 0x02, {4, 9}},
    {"xmtr_specific_status_1", 0x01, {7, 9}},
    {"xmtr_specific_status_2", 0x80, {7, 9}},
    {"xmtr_specific_status_2", 0x40, {7, 9}},
    {"xmtr_specific_status_2", 0x20, {7, 9}},
    {"xmtr_specific_status_2", 0x10, {7, 9}},
    {"xmtr_specific_status_2", 0x08, {7, 9}},
    {"xmtr_specific_status_2", 0x04, {7, 9}},
    {"xmtr_specific_status_2", 0x02, {0}},
    {"xmtr_specific_status_2", 0x01, {0}},
};

TEST_F(ValueListTest, StatusBitsInOrderWithTheirClassesAndOutputs) {
  std::map<std::string, std::vector<const ExpectedBit*>> by_variable;
  // Pointers keep the order of kBits within each variable, so position i can be compared with
  // entry i.
  for (const ExpectedBit& bit : kBits) by_variable[bit.variable].push_back(&bit);
  const std::map<std::string, int> maxima = {{"device_status", 128},
                                             {"comm_status", 64},
                                             {"xmtr_specific_status_0", 128},
                                             {"xmtr_specific_status_1", 128},
                                             {"xmtr_specific_status_2", 128}};
  // Every status list but device_flags has rows here; device_flags is checked on its own.
  ASSERT_EQ(by_variable.size(), maxima.size());
  for (const auto& [variable, expected] : by_variable) {
    SCOPED_TRACE(variable);
    auto type = Build(variable);
    EXPECT_EQ(type->bit_enum_maximum, maxima.at(variable));
    // A bit list writes only the bit maximum.
    EXPECT_FALSE(type->enum_maximum);
    // A count mismatch stops this variable before the indexing below.
    ASSERT_EQ(type->bit_enum_values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const ExpectedBit& want = *expected[i];
      SCOPED_TRACE(want.mask);
      const auto& [mask, entry] = type->bit_enum_values[i];
      auto bit = As<ref::BitEnumValue>(entry);
      // The key is compared as a one-byte value, the width AppendBits uses.
      EXPECT_EQ(mask, Value(static_cast<std::uint8_t>(want.mask)));
      EXPECT_EQ(bit->value, mask);
      EXPECT_EQ(bit->help, "");
      // Classes and action are written as null for every bit.
      EXPECT_TRUE(bit->classes_written && !bit->classes);
      EXPECT_TRUE(bit->action_written && !bit->action);
      auto set = As<ref::StatusClassSet>(bit->status_classes);
      ASSERT_TRUE(set);
      // The classes must come in the order of the row's array, not merely as a set.
      EXPECT_EQ(set->classes, want.classes);
      auto outputs = As<ref::OutputClassList>(set->output_classes);
      ASSERT_TRUE(outputs) << "every classified bit has an output class list";
      std::vector<std::tuple<int, bool, bool>> got;
      for (const auto& oc : outputs->classes) {
        auto o = As<ref::OutputClass>(oc);
        EXPECT_EQ(o->flags.size(), 2u) << "both flags are always written";
        // Kind -1 marks an output class whose kind was never written.
        got.emplace_back(o->kind.value_or(-1), o->flags[0], o->flags[1]);
      }
      EXPECT_EQ(got, want.outputs);
    }
  }
}

TEST_F(ValueListTest, StatusTexts) {
  // Each case is a variable, a mask and the whole text expected for it.
  const std::pair<std::string, std::pair<int, std::string>> cases[] = {
      {"xmtr_specific_status_0",
       {0x80, "GAUGE DATA           FRAM                 NOT STORED           ERROR   NO. 110"}},
      {"xmtr_specific_status_0",
       {0x02, "CHECK SENSOR AND     SENSOR WIRING        REFER TO MANUAL      ERROR   NO. 114"}},
      {"xmtr_specific_status_0", {0x01, "SENSOR OVERPRESSURE  REFER TO MANUAL      ERROR   NO. 115"}},
      {"xmtr_specific_status_1", {0x80, "SENSOR OVERPRESSURE  REFER TO MANUAL      ERROR   NO. 120"}},
      {"xmtr_specific_status_1",
       {0x10, "MANUAL CURVE         NOT COMPLETE         NOT USABLE           ERROR NR.        605"}},
      {"xmtr_specific_status_2", {0x80, "20MA VALUE (URV) WAS NOT ACCEPTED         WARNING NO. 671"}},
      {"xmtr_specific_status_2",
       {0x08, "PRESSURE IS OUTSIDE  SENSOR_LIMITS        P < LRL / P> URL     WARNING NO. 675"}},
      {"xmtr_specific_status_2", {0x01, "CURRENT OUT OF RANGE REFER TO MANUAL      WARNING NO. 620"}},
      {"comm_status", {0x08, "Longitudinal parity error|fr|Erreur de parité longitudinale|de|Längsparitätsfehler"}},
  };
  for (const auto& [variable, bit] : cases) {
    SCOPED_TRACE(variable + " " + std::to_string(bit.first));
    auto type = Build(variable);
    // Searched by mask, so the bit's position does not matter here.
    auto found = std::find_if(type->bit_enum_values.begin(), type->bit_enum_values.end(),
                              [&](const auto& e) { return e.first.AsLong() == bit.first; });
    ASSERT_NE(found, type->bit_enum_values.end());
    EXPECT_EQ(As<ref::BitEnumValue>(found->second)->description, bit.second);
  }
}

TEST_F(ValueListTest, DeviceStatusSegments) {
  const std::map<int, std::string> french = {{0x01, "Variable primaire hors limites"},
                                             {0x02, "Variable non primaire hors lim."},
                                             {0x04, "Var prim & sortie analog 1 sat"},
                                             {0x08, "Var prim & sortie analog 1 const"}};
  auto type = Build("device_status");
  for (const auto& [mask, entry] : type->bit_enum_values) {
    SCOPED_TRACE(mask.Describe());
    const std::string text = *As<ref::BitEnumValue>(entry)->description;
    const auto fr = text.find("|fr|"), de = text.find("|de|"), kt = text.find("|kt|");
    // Every text must have French before German; the Japanese tag is checked on the next line.
    ASSERT_TRUE(fr != std::string::npos && de != std::string::npos && fr < de);
    EXPECT_EQ(kt == std::string::npos, mask.AsLong() == 0x40) << "0x40 alone has no Japanese";
    if (french.contains(mask.AsLong())) {
      // fr + 4 skips the four characters of "|fr|", and the length stops just before "|de|".
      EXPECT_EQ(text.substr(fr + 4, de - fr - 4), french.at(mask.AsLong()));
    }
  }
}

// ---- choices by current values ----

struct Gate {
  Value software;  // instr_and_softw_no
  Value choice;    // instr_and_softw_no_ENUM
  // Expected values of instr_and_softw_no_ENUM in Values form; the next three are the edit, alarm
  // and linearisation lists.
  std::string versions;
  std::string edit_modes;
  std::string alarm_modes;
  std::string linearisation_modes;
};

// The newer order swaps the first two values; the rest is the same.
const std::string kOlderModes = "0,1,243,241,240,242";
const std::string kNewerModes = "1,0,243,241,240,242";
// From the rows: instr_and_softw_no alone cuts the version list, to 7371 and 7372 from 7371 and to
// 7372 alone from 7372; edit modes drop 4 once either value reaches 7371; three more alarm modes
// appear once either value passes 7371, 7371.5 included; the newer linearisation order follows the
// edit rule. An empty value counts as 0.
const Gate kGates[] = {
    {Value(), Value(), "0,7371,7372", "0-4", "1,0,2", kOlderModes},
    {std::int16_t{7370}, std::int16_t{7370}, "0,7371,7372", "0-4", "1,0,2", kOlderModes},
    {std::int16_t{7371}, std::int16_t{7371}, "7371,7372", "0-3", "1,0,2", kNewerModes},
    {std::int16_t{7370}, std::int16_t{7371}, "0,7371,7372", "0-3", "1,0,2", kNewerModes},
    {std::int16_t{7371}, std::int16_t{7370}, "7371,7372", "0-3", "1,0,2", kNewerModes},
    {std::int16_t{7372}, std::int16_t{0}, "7372", "0-3", "1,0,2,242,241,240", kNewerModes},
    {std::int16_t{0}, std::int16_t{7372}, "0,7371,7372", "0-3", "1,0,2,242,241,240", kNewerModes},
    {7371.5, Value(), "7371,7372", "0-3", "1,0,2,242,241,240", kNewerModes},
    {std::int32_t{14743}, std::int16_t{7372}, "7372", "0-3", "1,0,2,242,241,240", kNewerModes},
};

TEST_F(ValueListTest, VersionGatesCompareStrictly) {
  for (const Gate& gate : kGates) {
    SCOPED_TRACE("instr_and_softw_no " + gate.software.Describe() + ", _ENUM " + gate.choice.Describe());
    // Values stay until overwritten, so every row sets both.
    host_.values().Set("instr_and_softw_no", gate.software);
    host_.values().Set("instr_and_softw_no_ENUM", gate.choice);
    EXPECT_EQ(ValuesOf("instr_and_softw_no_ENUM"), Values(gate.versions));
    EXPECT_EQ(ValuesOf("linearization_edit_mode"), Values(gate.edit_modes));
    EXPECT_EQ(ValuesOf("alarm_selection_code_1"), Values(gate.alarm_modes));
    EXPECT_EQ(ValuesOf("linearisation_mode"), Values(gate.linearisation_modes));
    // The maxima do not move with the gates.
    EXPECT_EQ(Build("instr_and_softw_no_ENUM")->enum_maximum, 14743);
    EXPECT_EQ(Build("alarm_selection_code_1")->enum_maximum, 242);
  }
}

TEST_F(ValueListTest, NewerSoftwareNamesTheModesInCapitals) {
  // With version 7371 the texts switch to capitals while the values and the maximum 243 stay.
  host_.values().Set("instr_and_softw_no", std::int16_t{7371});
  const std::pair<int, std::string> newer[] = {
      {1, "SQUARE ROOT|049RADIZIEND"},
      {0, "LINEAR|049LINEAR"},
      {243, "PRESSURE %|049DRUCK %"},
      {241, "LEVEL LINEAR|049FUELLST. LINEAR"},
      {240, "LEVEL HOR. CYL.|049FUELLST. ZYL. L."},
      {242, "LEVEL MANUAL|049FUELLST. KENNL."},
  };
  auto entries = EntriesOf("linearisation_mode");
  // Value 1 comes first in the newer order, but each text is checked by value.
  for (const auto& [value, text] : newer) EXPECT_EQ(entries[value]->description, text) << value;
  EXPECT_EQ(Build("linearisation_mode")->enum_maximum, 243);
}

// Every test of a condition makes its own lookup; both versions are always read.
TEST_F(ValueListTest, ConditionsReadTheirValuesAfresh) {
  const std::tuple<std::string, int, int> cases[] = {
      // list, lookups of instr_and_softw_no, of instr_and_softw_no_ENUM
      {"instr_and_softw_no_ENUM", 2, 0},
      {"linearization_edit_mode", 1, 1},
      {"alarm_selection_code_1", 1, 1},
      {"linearisation_mode", 1, 1},
  };
  // An empty and a high version give the same counts, so no test is skipped once an earlier one
  // decides.
  for (const Value& software : {Value(), Value(std::int16_t{7372})}) {
    host_.values().Set("instr_and_softw_no", software);
    for (const auto& [list, software_reads, choice_reads] : cases) {
      SCOPED_TRACE(list + " with " + software.Describe());
      auto type = std::make_shared<ref::TypeSpec>(host_.env());
      auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), list, *type); });
      EXPECT_EQ(Lookups(trace, "instr_and_softw_no"), software_reads);
      EXPECT_EQ(Lookups(trace, "instr_and_softw_no_ENUM"), choice_reads);
    }
  }
}

struct ModeCase {
  Value mode;
  std::string values;
  std::vector<std::pair<int, std::string>> texts;
  int lookups;  // tests made before the first match
};

// 23 flow codes, the size the rebuild test checks.
const std::string kFlow = "57,15,19,24,26,28,121,123,131,136,235,149,71,73,74,75,77,78,79,80,81,82,253";
// 19 level codes; code 42 here reads "i_gal", unlike the totalizer list's "igal".
const std::string kLevel = "57,48,240,45,47,44,41,236,241,242,43,112,40,42,64,61,62,63,253";
// The mode is tested against 0, 1, 243, 241, 240 and 242 in turn, one lookup each, so the count is
// the position of the match; an empty mode counts as 0, and 7 or 240.5 match nothing and give an
// empty list after all six tests.
const ModeCase kModes[] = {
    {Value(), kPressure, {{2, "inHg"}}, 1},
    {std::int16_t{0}, kPressure, {{8, "mbar"}, {237, "MPa"}}, 1},
    {std::int16_t{1}, kFlow, {{15, "ft3min"}, {123, "Sft3mn"}, {82, "lb/hr"}, {253, "Special"}}, 2},
    {std::int16_t{243}, kLevel, {{47, "inch"}, {42, "i_gal"}}, 3},
    {std::int16_t{241}, kLevel, {{42, "i_gal"}}, 4},
    {std::int16_t{240}, kTotalizer, {{42, "igal"}, {246, "ft3*100"}}, 5},
    {std::int16_t{242}, kLevel, {{240, "dm"}}, 6},
    {std::int16_t{7}, "", {}, 6},
    {240.5, "", {}, 6},
};

TEST_F(ValueListTest, UnitListsFollowTheLinearisationMode) {
  for (const char* list : {"lin_units", "lin_units_edit"}) {
    for (const ModeCase& mode : kModes) {
      SCOPED_TRACE(std::string(list) + " with linearisation_mode " + mode.mode.Describe());
      // Set before each build; doubles and empty values probe exact matching.
      host_.values().Set("linearisation_mode", mode.mode);
      auto type = std::make_shared<ref::TypeSpec>(host_.env());
      auto trace = Traced([&] { WriteValueList(host_.kernel(), host_.model(), list, *type); });
      // The maximum is written even when no entry is.
      EXPECT_EQ(type->enum_maximum, 253);
      std::vector<int> values;
      for (const auto& [key, entry] : type->enum_values) values.push_back(key.AsLong());
      EXPECT_EQ(values, mode.values.empty() ? std::vector<int>{} : Values(mode.values));
      // Text builds the list again under the same mode, so it sees the same entries.
      for (const auto& [value, text] : mode.texts) EXPECT_EQ(Text(list, value), text) << value;
      EXPECT_EQ(Lookups(trace, "linearisation_mode"), mode.lookups);
    }
  }
}

// Each build reads the values again: 23 flow codes under mode 1, then the totalizer codes under
// 240; erasing the version brings back all three versions.
TEST_F(ValueListTest, EveryRequestRebuildsFromTheValuesOfThatMoment) {
  host_.values().Set("linearisation_mode", std::int16_t{1});
  EXPECT_EQ(ValuesOf("lin_units").size(), 23u);
  host_.values().Set("linearisation_mode", std::int16_t{240});
  EXPECT_EQ(ValuesOf("lin_units"), Values(kTotalizer));
  host_.values().Set("instr_and_softw_no", std::int16_t{7372});
  EXPECT_EQ(ValuesOf("instr_and_softw_no_ENUM"), (std::vector<int>{7372}));
  host_.values().Erase("instr_and_softw_no");
  EXPECT_EQ(ValuesOf("instr_and_softw_no_ENUM"), (std::vector<int>{0, 7371, 7372}));
}

// ---- entry references ----

TEST_F(ValueListTest, CopiedEntriesTakeTheSourceTextsWithTheirTranslations) {
  const std::pair<std::string, std::string> copies[] = {
      {"physical_signaling_code", "physical_signaling_codes"},
      {"write_protect", "write_protect_code"},
      {"private_label_distributor", "company_identification_code"},
  };
  for (const auto& [list, source] : copies) {
    SCOPED_TRACE(list);
    auto from = EntriesOf(source);
    auto entries = EntriesOf(list);
    // Each copy has exactly as many entries as its source.
    ASSERT_EQ(entries.size(), from.size());
    for (const auto& [value, entry] : entries) {
      EXPECT_EQ(entry->description, from[value]->description) << value;
      // Help is never copied.
      EXPECT_EQ(entry->help, "") << value;
    }
  }
  // Both lists take value 0 from transfer_function_code, so its text appears in three lists.
  const std::string linear = *EntriesOf("transfer_function_code")[0]->description;
  EXPECT_EQ(Text("output_transfer_function", 0), linear);
  EXPECT_EQ(Text("linearisation_mode", 0), linear);
}

TEST_F(ValueListTest, ACopyFailsClearlyWhenTheSourceLacksTheValue) {
  // write_protect_code is completed with an empty list, so its value 0 is missing when
  // write_protect copies it.
  module_.hollow.insert("write_protect_code");
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  try {
    WriteValueList(host_.kernel(), host_.model(), "write_protect", *type);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrNotFound) << e.what();
    EXPECT_NE(e.description().find("value 0"), std::string::npos) << e.what();
  }
  // The maximum was written before the first entry failed, so it remains.
  EXPECT_EQ(type->enum_maximum, 253);
}

TEST_F(ValueListTest, ACopyFailsClearlyWhenTheKernelLacksTheSource) {
  // A host that registers only the copying variable, so transfer_function_code cannot be found.
  ListModule partial({"output_transfer_function"});
  ref::Host host(&partial);
  host.InitAll();
  auto type = std::make_shared<ref::TypeSpec>(host.env());
  try {
    WriteValueList(host.kernel(), host.model(), "output_transfer_function", *type);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrNotFound);
    // The message names the source in quotes.
    EXPECT_NE(e.description().find("'transfer_function_code'"), std::string::npos) << e.what();
  }
}

// A kernel that hands out a variable with no type at all.
class TypelessKernel final : public IKernel {
 public:
  explicit TypelessKernel(ref::HostEnv* env) : env_(env) {}
  VariableDefPtr LookupVariable(const ItemRefPtr& ref) override {
    auto def = std::make_shared<ref::VariableDef>(env_);
    def->ref = ref;
    def->type = nullptr;
    return def;
  }
  ArrayDefPtr LookupArray(const ItemRefPtr&) override { return nullptr; }
  CollectionDefPtr LookupCollection(const ItemRefPtr&) override { return nullptr; }
  ItemInstancePtr ElementOf(const ArrayDefPtr&, const Value&) override { return nullptr; }
  ItemInstancePtr MemberOf(const CollectionDefPtr&, const std::string&) override { return nullptr; }
  MethodDefPtr LookupMethod(const ItemRefPtr&) override { return nullptr; }

 private:
  ref::HostEnv* env_;
};

TEST_F(ValueListTest, ACopyFailsClearlyWhenTheSourceHasNoType) {
  TypelessKernel kernel(host_.env());
  auto type = std::make_shared<ref::TypeSpec>(host_.env());
  try {
    WriteValueList(kernel, host_.model(), "device_flags", *type);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The chain gets past the variable and item steps and stops at the type.
    EXPECT_NE(e.description().find("type of variable 'flag_assignment'"), std::string::npos) << e.what();
  }
}

// ---- texts ----

// Tags in a multi-language text, and the Latin spans of its Japanese segment.
std::string CheckTextForm(const std::string& text) {
  // The five two-letter tags a segment may follow; "|049" is handled apart because it has no
  // closing bar.
  static const std::set<std::string> kTags = {"|fr|", "|de|", "|it|", "|en|", "|kt|"};
  // Empty while reading the first segment, which has no tag.
  std::string tag = "";
  std::size_t at = 0;
  std::string problems;
  while (at < text.size()) {
    const std::size_t bar = text.find('|', at);
    // The segment runs from at to the next '|', or to the end.
    const std::string segment = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    const bool japanese = tag == "|kt|";
    const std::size_t open = segment.find(".b."), close = segment.find(".e.");
    // Latin spans may appear only inside the Japanese segment.
    if (!japanese && (open != std::string::npos || close != std::string::npos)) problems += " span outside kt;";
    // depth counts open spans: ".b." must find it 0, ".e." must find it 1, and at the last
    // position it must be 0 again; so ".b.Off.e." passes while ".b.a.b." reports a nested and an
    // unclosed span.
    for (std::size_t p = 0, depth = 0; japanese && p + 3 <= segment.size(); ++p) {
      if (segment.compare(p, 3, ".b.") == 0 && depth++ != 0) problems += " nested span;";
      if (segment.compare(p, 3, ".e.") == 0 && depth-- != 1) problems += " unopened span;";
      if (p + 3 == segment.size() && depth != 0) problems += " unclosed span;";
    }
    if (japanese) {
      for (char c : segment) {
        // The Japanese segment must stay ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) problems += " non-ASCII Japanese;";
      }
    }
    if (bar == std::string::npos) break;
    // "|049" is four characters, so the next segment starts right after it; any other bar is read
    // with the next three characters as a tag, and anything outside kTags is reported.
    if (text.compare(bar, 4, "|049") == 0) {
      tag = "|049";
      at = bar + 4;
    } else {
      tag = text.substr(bar, 4);
      if (!kTags.contains(tag)) problems += " unknown tag " + tag + ";";
      at = bar + 4;
    }
  }
  return problems;
}

// Checks the form of every written text, enum and bit alike.
TEST_F(ValueListTest, EveryTextKeepsTheMultiLanguageForm) {
  for (const std::string& name : ListNames()) {
    auto type = Build(name);
    for (const auto& [key, entry] : type->enum_values) {
      const std::string text = *As<ref::EnumValue>(entry)->description;
      EXPECT_EQ(CheckTextForm(text), "") << name << " " << key.Describe() << ": " << text;
    }
    for (const auto& [key, entry] : type->bit_enum_values) {
      const std::string text = *As<ref::BitEnumValue>(entry)->description;
      EXPECT_EQ(CheckTextForm(text), "") << name << " " << key.Describe() << ": " << text;
    }
  }
}

// The common tables carry French, German and Japanese, in that order, on every entry.
TEST_F(ValueListTest, CommonTablesAreTranslated) {
  for (const char* name :
       {"units_code", "transfer_function_code", "material_code", "alarm_selection_code", "write_protect_code",
        "burst_mode_control_code", "physical_signaling_codes", "flag_assignment", "analog_output_numbers_code",
        "rosemount_model_code", "rosemount_analytical_model_code", "micro_motion_model_code"}) {
    for (const auto& [value, entry] : EntriesOf(name)) {
      const std::string text = *entry->description;
      SCOPED_TRACE(std::string(name) + " " + std::to_string(value) + ": " + text);
      // Value 5 of this list has only English and Japanese, as checked after the loop.
      if ((std::string(name) == "rosemount_model_code" && value == 5)) continue;  // Japanese only
      const auto fr = text.find("|fr|"), de = text.find("|de|"), kt = text.find("|kt|");
      ASSERT_NE(kt, std::string::npos);
      EXPECT_TRUE(fr != std::string::npos && de != std::string::npos && fr < de && de < kt);
      // fr above 0 means the English label before "|fr|" is not empty.
      EXPECT_GT(fr, 0u) << "an English label";
      // Each gap above 4 leaves at least one character between consecutive tags.
      EXPECT_GT(de - fr, 4u) << "an empty French label";
      EXPECT_GT(kt - de, 4u) << "an empty German label";
      EXPECT_GT(text.size() - kt, 4u) << "an empty Japanese label";
    }
  }
  EXPECT_EQ(Text("operating_mode_code", 0).find("|de|"), std::string::npos) << "French and Japanese only";
  EXPECT_EQ(Text("rosemount_model_code", 5), "2001|kt|2001");
  EXPECT_EQ(Text("kayray_model_code", 8), "4050|kt|4050");
}

TEST_F(ValueListTest, CommonTableHelpIsTheLongName) {
  for (const char* name : {"units_code", "material_code", "transfer_function_code", "alarm_selection_code",
                           "write_protect_code", "analog_output_numbers_code"}) {
    for (const auto& [value, entry] : EntriesOf(name)) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(value));
      // Help is empty exactly for the trailing codes 250 and up, whose rows give none.
      EXPECT_EQ(entry->help->empty(), value >= 250);
      EXPECT_EQ(entry->help->find('|'), std::string::npos) << "the long name is English";
    }
  }
}

TEST_F(ValueListTest, CompaniesCarryTheirNameInLatinScriptForJapanese) {
  for (const auto& [value, entry] : EntriesOf("company_identification_code")) {
    // Trailing codes have their own translated texts and are skipped.
    if (value >= 250) continue;
    const std::string text = *entry->description;
    const std::string name = FirstSegment(text);
    EXPECT_FALSE(name.empty() || name == "?") << value;
    // Matches what GNX_COMPANY builds from a name.
    EXPECT_EQ(text, name + "|kt|.b." + name + ".e.") << value;
  }
}

// ---- inside the whole module ----

using WholeModule = gnx::testing::ModuleTest;

// The catalogue hands every list variable to the value lists, and the kernel completes the
// variables that copies read from.
TEST_F(WholeModule, EveryListVariableGetsItsList) {
  // Here the module itself builds each variable, not Build, and every list must end with a maximum
  // and at least one entry.
  for (const std::string& name : ListNames()) {
    SCOPED_TRACE(name);
    auto variable = host().Variable(name);
    ASSERT_TRUE(variable);
    auto type = As<ref::TypeSpec>(variable->type);
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->enum_maximum || type->bit_enum_maximum);
    EXPECT_FALSE(type->enum_values.empty() && type->bit_enum_values.empty());
  }
  auto write_protect = As<ref::TypeSpec>(host().Variable("write_protect")->type);
  auto source = As<ref::TypeSpec>(host().Variable("write_protect_code")->type);
  // 0 and 1 plus the four trailing codes.
  ASSERT_EQ(write_protect->enum_values.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // Compared by position, so the copy keeps the source's order as well as its texts.
    EXPECT_EQ(As<ref::EnumValue>(write_protect->enum_values[i].second)->description,
              As<ref::EnumValue>(source->enum_values[i].second)->description);
  }
}

}  // namespace
}  // namespace gnx::module
