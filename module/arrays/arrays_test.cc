// The eight arrays: catalogue, host-call order, and what the kernel and the dump read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dump/dump.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Expected form of one array element as ElementsOf reports it. The defaulted equality compares all
// five fields, so a wrong description or help text fails a match just as a wrong item does.
struct ExpectedElement {
  int index;
  std::string item;
  int kind;
  std::string description;
  std::string help;
  bool operator==(const ExpectedElement&) const = default;
};

// One catalogue entry: the array's registered name and its elements in the order the completion
// appends them.
struct ExpectedArray {
  std::string name;
  std::vector<ExpectedElement> elements;
};

// Lets gtest print mismatching elements readably in ElementsAre and ElementsAreArray failures.
void PrintTo(const ExpectedElement& e, std::ostream* os) {
  *os << "{" << e.index << ", " << e.item << "," << e.kind << ", \"" << e.description << "\", \"" << e.help << "\"}";
}

// Parameter numbers of the unit-parameter commands: number, parameter, unit variable.
struct ParameterRow {
  int number;
  const char* value;
  const char* unit;
};
// Rows are in the order variable_array_val appends them. Each number appears once, which
// ParameterArraysShareOneSparseSetOfNumbers checks, and ParameterUnits looks rows up by that
// number.
const ParameterRow kParameterTable[] = {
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

// The order in which variable_array_unit appends its elements.
const int kUnitOrder[] = {50, 49,  150, 149, 148, 84,  83,  82,  81,  80,  153, 152, 151, 57,  56,  55, 54,
                          1,  2,   5,   8,   9,   32,  33,  34,  35,  36,  37,  39,  40,  41,  48,  51, 52,
                          53, 113, 114, 115, 116, 117, 120, 121, 161, 162, 163, 164, 165, 166, 167, 168};

// Builds variable_array_val's expected elements straight from table order, each element naming the
// parameter variable; for example, the first is {150, "zero_correction_value"}.
std::vector<ExpectedElement> ParameterValues() {
  std::vector<ExpectedElement> out;
  for (const ParameterRow& row : kParameterTable) out.push_back({row.number, row.value, kVariableItem, "", ""});
  return out;
}

// Builds variable_array_unit's expected elements in kUnitOrder, fetching each number's unit
// variable from the table. For example, 49 finds {49, "display_at_04", "lin_units_edit"} and
// yields {49, "lin_units_edit"}. The only difference from table order is that 50 and 49 move to
// the front.
std::vector<ExpectedElement> ParameterUnits() {
  std::vector<ExpectedElement> out;
  for (int number : kUnitOrder) {
    const auto* row = std::find_if(std::begin(kParameterTable), std::end(kParameterTable),
                                   [&](const ParameterRow& r) { return r.number == number; });
    out.push_back({number, row->unit, kVariableItem, "", ""});
  }
  return out;
}

// Twenty-one points indexed 1 to 21, named from the index and the suffix; for example, n = 3 with
// "level" gives "lin_table_3_level".
std::vector<ExpectedElement> Points(const std::string& suffix) {
  std::vector<ExpectedElement> out;
  for (int n = 1; n <= 21; ++n)
    out.push_back({n, "lin_table_" + std::to_string(n) + "_" + suffix, kVariableItem, "", ""});
  return out;
}

// Every test below reads this catalogue. Array order here is the expected registration order, and
// element order is the expected append order. The elements of dynamic_variables name collections,
// while every other array's elements name variables.
std::vector<ExpectedArray> Catalogue() {
  return {
      {"dynamic_variables",
       {{1, "var_collection_level_1", kCollectionItem, "PV|fr|VP|de|PV|kt|.b.PV.e.",
         "Primary Variable- Digital representation that tracks the Analog Output(if it exists) Number 1, under "
         "normal operating modes."
         "|fr|Variable primaire- Représentation numérique qui suit la sortie analogique numéro 1 (si elle existe), "
         "dans les modes de fonctionnement normaux."
         "|de|Primärvariable- Digitale Darstellung, die im Normalbetrieb dem Analogausgang Nummer 1 (falls "
         "vorhanden) folgt."
         "|kt|puraimari hennsuu: tuuzyouno dousa mo-dode anarogu syuturyoku 1(sonnzaisuru baai)ni tuizyuusuru "
         "dezitaru hyougenn"},
        {2, "temperature", kCollectionItem, "SV|fr|SV|de|SV|kt|.b.SV.e.",
         "Secondary Variable- Digital representation that tracks the Analog Output(if it exists) Number 2, under "
         "normal operating modes."
         "|fr|Variable secondaire- Représentation numérique qui suit la sortie analogique numéro 2 (si elle "
         "existe), dans les modes de fonctionnement normaux."
         "|de|Sekundärvariable- Digitale Darstellung, die im Normalbetrieb dem Analogausgang Nummer 2 (falls "
         "vorhanden) folgt."
         "|kt|sekanndari hennsuu: tuuzyouno dousa mo-dode anarogu syuturyoku 2(sonnzaisuru baai)ni tuizyuusuru "
         "dezitaru hyougenn"}}},
      {"hart_var", {{0, "tag", kVariableItem, "Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu", ""}}},
      {"variable_array_val", ParameterValues()},
      {"variable_array_unit", ParameterUnits()},
      {"format_table", {{0, "format", kVariableItem, "", ""}}},
      {"lin_array_changed", Points("status_changed")},
      {"lin_array_level", Points("level")},
      {"lin_array_volume", Points("volume")},
  };
}

// Flattens a completed ArrayDef into the expected form. An unset index reads as -1 and an unset
// description or help reads as "<unset>", so a field that was never written cannot pass as the
// empty text the catalogue expects. An array with no element list gives an empty vector.
std::vector<ExpectedElement> ElementsOf(const ref::ArrayDef& array) {
  std::vector<ExpectedElement> out;
  auto* list = dynamic_cast<ref::ArrayElementList*>(array.elements.get());
  if (list == nullptr) return out;
  for (const auto& e : list->elements) {
    auto* element = dynamic_cast<ref::ArrayElementDef*>(e.get());
    out.push_back({element->index.value_or(-1), ref::RefName(element->ref), ref::RefKind(element->ref),
                   element->description.value_or("<unset>"), element->help.value_or("<unset>")});
  }
  return out;
}

// Only the indices, in append order, for tests that check numbering rather than content.
std::vector<int> IndicesOf(const ref::ArrayDef& array) {
  std::vector<int> out;
  for (const ExpectedElement& e : ElementsOf(array)) out.push_back(e.index);
  return out;
}

class ArrayTest : public gnx::testing::ModuleTest {};

// Scans every registered item and keeps only the array kind, so items of other kinds interleaved
// in the table do not disturb the order check.
TEST_F(ArrayTest, RegistersTheEightArraysInCatalogueOrder) {
  std::vector<std::string> registered;
  for (const auto& item : host().items().items) {
    if (ref::RefKind(item->ref) == kArrayItem) registered.push_back(ref::RefName(item->ref));
  }
  std::vector<std::string> expected;
  for (const ExpectedArray& a : Catalogue()) expected.push_back(a.name);
  EXPECT_EQ(registered, expected);
}

TEST_F(ArrayTest, RegistrationCallsEachArrayInTheRegistrationPattern) {
  // InitArrays runs again under trace. Each array must produce the same seven host calls (create,
  // name, define, wrap and add) before the next array starts, giving 56 lines for the eight
  // arrays.
  auto lines = Traced([&] { dm().InitArrays(host().model(), host().command_list(), host().relation_list()); });
  std::vector<std::string> expected;
  for (const ExpectedArray& a : Catalogue()) {
    expected.insert(expected.end(),
                    {"new ArrayDef", "new ItemRef", "ItemRef.Set(\"" + a.name + "\", 8:i32)",
                     "ArrayDef.Define(ItemRef(" + a.name + ",8))", "ArrayDef.AsItem -> ItemInstance",
                     "ComponentModel.Items -> ItemTable", "ItemTable.Add(ItemInstance(" + a.name + ",8))"});
  }
  EXPECT_THAT(lines, ElementsAreArray(expected));
}

TEST_F(ArrayTest, CompletionWritesEachElementThenAppendsIt) {
  // Fetching the array triggers its completion. The trace pins that the list is attached before
  // any element exists, and that each element gets its index, ref, description and help before it
  // is added.
  auto lines = Traced([&] { host().Array("hart_var"); });
  EXPECT_THAT(lines, ElementsAre("new ArrayElementList", "ArrayDef.Elements(ArrayElementList)", "new ArrayElementDef",
                                 "ArrayElementDef.Index(0:i32)", "new ItemRef", "ItemRef.Set(\"tag\", 0:i32)",
                                 "ArrayElementDef.Ref(ItemRef(tag,0))",
                                 "ArrayElementDef.Description(\"Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu\")",
                                 "ArrayElementDef.Help(\"\")", "ArrayDef.Elements -> ArrayElementList",
                                 "ArrayElementList.Add(ArrayElementDef, 0:i32, 0:i32)"));
}

TEST_F(ArrayTest, UnknownNameLeavesTheObjectUntouched) {
  // Every name here must miss: one differs only by case, one has a trailing space, one is empty,
  // one lacks a letter, and one belongs to a collection. So matching is exact and limited to
  // arrays.
  for (const char* name : {"Hart_var", "hart_var ", "", "dynamic_variable", "temperature"}) {
    SCOPED_TRACE(name);
    auto array = std::make_shared<ref::ArrayDef>(host().env());
    ArrayDefPtr obj = array;
    ArrayDefPtr returned;
    // The fresh ArrayDef has no elements. A miss must make no host call, leave the caller's
    // pointer as it was and hand back that same object.
    auto lines = Traced([&] { returned = dm().ComputeArrayAttrs(host().kernel(), host().model(), name, obj); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(obj, array);
    EXPECT_EQ(returned, array);
    EXPECT_EQ(array->elements, nullptr);
  }
}

TEST_F(ArrayTest, CompletingTwiceGivesTwoCompleteIndependentLists) {
  auto array = host().Array("variable_array_unit");
  ASSERT_NE(array, nullptr);
  // Keeps the first completion's list to show that the second completion builds a new list instead
  // of appending to or clearing the old one.
  auto first = array->elements;
  ArrayDefPtr obj = array;
  dm().ComputeArrayAttrs(host().kernel(), host().model(), "variable_array_unit", obj);
  EXPECT_NE(array->elements, first);
  // The old list still holds all 50 elements, so the two completions share no list.
  EXPECT_EQ(dynamic_cast<ref::ArrayElementList&>(*first).elements.size(), 50u);
  EXPECT_EQ(ElementsOf(*array), ParameterUnits());
}

TEST_F(ArrayTest, ParameterArraysShareOneSparseSetOfNumbers) {
  auto val = IndicesOf(*host().Array("variable_array_val"));
  auto unit = IndicesOf(*host().Array("variable_array_unit"));
  std::set<int> val_set(val.begin(), val.end());
  std::set<int> unit_set(unit.begin(), unit.end());
  // 50 distinct numbers for 50 elements means no number repeats.
  EXPECT_EQ(val_set.size(), 50u) << "no number twice";
  EXPECT_EQ(val_set, unit_set);
  std::set<int> expected;
  // Inclusive runs of parameter numbers: 2+1+2+6+3+10+5+5+2+6+8 gives the 50 numbers, with gaps
  // such as 3 to 4, 38 and 58 to 79.
  const std::pair<int, int> kRuns[] = {{1, 2},   {5, 5},     {8, 9},     {32, 37},   {39, 41},  {48, 57},
                                       {80, 84}, {113, 117}, {120, 121}, {148, 153}, {161, 168}};
  for (auto [from, to] : kRuns) {
    for (int n = from; n <= to; ++n) expected.insert(n);
  }
  EXPECT_EQ(val_set, expected);
  EXPECT_FALSE(val_set.contains(38));
  EXPECT_FALSE(val_set.contains(0));
}

TEST_F(ArrayTest, ArraysStartAtTheirFirstIndex) {
  // hart_var and format_table start at 0 and the others at 1. The test checks the minimum index
  // rather than the first element, so append order does not matter here.
  const std::pair<const char*, int> kFirst[] = {{"hart_var", 0},          {"format_table", 0},
                                                {"dynamic_variables", 1}, {"lin_array_changed", 1},
                                                {"lin_array_level", 1},   {"lin_array_volume", 1}};
  for (auto [name, first] : kFirst) {
    SCOPED_TRACE(name);
    auto indices = IndicesOf(*host().Array(name));
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(*std::min_element(indices.begin(), indices.end()), first);
  }
}

// Once the variables and collections are registered, every element must name one of them:
// an element naming an item the kernel does not know resolves to nothing.
TEST_F(ArrayTest, EveryElementNamesARegisteredItemOfItsKind) {
  // The tag variable serves as a probe. If it is missing, variables were not registered, and every
  // lookup below would fail for that reason alone.
  bool variables_registered = host().items().Find("tag", kVariableItem) != nullptr;
  if (!variables_registered) GTEST_SKIP() << "variables are not registered in this build";
  for (const ExpectedArray& a : Catalogue()) {
    for (const ExpectedElement& e : ElementsOf(*host().Array(a.name))) {
      EXPECT_NE(host().items().Find(e.item, e.kind), nullptr) << a.name << "[" << e.index << "] -> " << e.item;
    }
  }
}

// The index variables read their valid values back through ArrayDef.Elements and
// ArrayElementDef.Index; the 16-bit index must hold every parameter number.
TEST_F(ArrayTest, IndicesReadBackAsSixteenBitValues) {
  auto array = host().Array("variable_array_val");
  std::vector<int> read_back;
  // Reads through the interface accessors Elements() and Index() rather than the concrete fields
  // ElementsOf reads. It expects table order, so the largest number, 168, must come back
  // unchanged.
  for (const auto& e : array->Elements()->Elements()) read_back.push_back(e->Index());
  std::vector<int> expected;
  for (const ParameterRow& row : kParameterTable) expected.push_back(row.number);
  EXPECT_EQ(read_back, expected);
}

TEST_F(ArrayTest, DumpListsEveryArrayComplete) {
  for (const ExpectedArray& a : Catalogue()) {
    SCOPED_TRACE(a.name);
    // An "error" key means the dump could not build this array's JSON; the failure message prints
    // the whole JSON to show why.
    nlohmann::ordered_json json = dump::ArrayJson(host(), a.name);
    ASSERT_FALSE(json.contains("error")) << json.dump();
    EXPECT_EQ(json["name"], a.name);
    // The count plus the last element's index, name and kind catch a truncated list; the
    // parameterised suite below does the full comparison.
    ASSERT_EQ(json["elements"].size(), a.elements.size());
    const auto& last = json["elements"].back();
    EXPECT_EQ(last["index"], a.elements.back().index);
    EXPECT_EQ(last["ref"]["name"], a.elements.back().item);
    EXPECT_EQ(last["ref"]["kind"], a.elements.back().kind);
  }
}

// ---- The whole catalogue, one case per array ----

class ArrayCatalogueTest : public gnx::testing::ModuleTest, public ::testing::WithParamInterface<ExpectedArray> {};

TEST_P(ArrayCatalogueTest, HasItsElementsInOrder) {
  // Each catalogue entry becomes its own case. A missing array stops the case before ElementsOf
  // would dereference it.
  auto array = host().Array(GetParam().name);
  ASSERT_NE(array, nullptr) << "not registered";
  EXPECT_THAT(ElementsOf(*array), ElementsAreArray(GetParam().elements));
}

// The array name becomes the case name, which works because every name contains only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Arrays, ArrayCatalogueTest, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<ExpectedArray>& info) { return info.param.name; });

}  // namespace
}  // namespace gnx::module
