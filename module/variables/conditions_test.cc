// Attributes that follow current values, read through the kernel at every request, the
// binding of the index variables, and what a kernel that lacks an item leads to.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "testing/module_fixture.h"

namespace gnx {
namespace {

using ref::As;

// The reference kernel, except for the variables it is told to lack and the arrays it is
// given in place of the module's own.
class RiggedKernel final : public IKernel {
 public:
  explicit RiggedKernel(ref::Kernel& kernel) : kernel_(kernel) {}
  // Names in missing make the lookup return null; the tests expect the request to fail with an
  // error naming that variable.
  VariableDefPtr LookupVariable(const ItemRefPtr& ref) override {
    return missing.contains(ref->Name()) ? nullptr : kernel_.LookupVariable(ref);
  }
  ArrayDefPtr LookupArray(const ItemRefPtr& ref) override {
    // A name found in arrays wins even when it is mapped to nullptr, which lets a test hand out a
    // null array.
    auto it = arrays.find(ref->Name());
    return it != arrays.end() ? it->second : kernel_.LookupArray(ref);
  }
  CollectionDefPtr LookupCollection(const ItemRefPtr& ref) override { return kernel_.LookupCollection(ref); }
  ItemInstancePtr ElementOf(const ArrayDefPtr& array, const Value& index) override {
    return kernel_.ElementOf(array, index);
  }
  ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) override {
    return kernel_.MemberOf(collection, name);
  }
  MethodDefPtr LookupMethod(const ItemRefPtr& ref) override { return kernel_.LookupMethod(ref); }

  // Public, so each test sets them directly before the request.
  std::set<std::string> missing;
  std::map<std::string, ArrayDefPtr> arrays;

 private:
  // Held by reference, so the wrapped kernel must outlive this object.
  ref::Kernel& kernel_;
};

class Conditions : public testing::ModuleTest {
 protected:
  // With no kernel given, the host's own kernel is used. The concrete def is returned so a test
  // can read the written fields directly.
  std::shared_ptr<ref::VariableDef> Compute(const std::string& name, IKernel* kernel = nullptr) {
    auto def = std::make_shared<ref::VariableDef>(host().env());
    def->ref = std::make_shared<ref::ItemRef>(host().env(), name, kVariableItem);
    VariableDefPtr obj = def;
    dm().ComputeVarAttrs(kernel ? *kernel : host().kernel(), host().model(), name, obj);
    return def;
  }
  // Erasing leaves the variable empty, which the conditional attributes treat as 0, as the cases
  // using kEmpty show.
  void Set(const std::string& name, const std::optional<Value>& value) {
    if (value) {
      host().values().Set(name, *value);
    } else {
      host().values().Erase(name);
    }
  }
  std::string Handling(const std::shared_ptr<ref::VariableDef>& var) {
    // Unset flags count as off, so a variable with no handling written gives an empty string.
    return std::string(var->handling_read.value_or(false) ? "R" : "") +
           (var->handling_write.value_or(false) ? "W" : "");
  }
  // nullopt leaves the array without an element list; an empty vector gives an empty list.
  ArrayDefPtr SmallArray(const std::string& name, const std::optional<std::vector<int>>& indices) {
    auto array = std::make_shared<ref::ArrayDef>(host().env());
    array->ref = std::make_shared<ref::ItemRef>(host().env(), name, kArrayItem);
    if (indices) {
      auto list = std::make_shared<ref::ArrayElementList>(host().env());
      for (int index : *indices) {
        auto element = std::make_shared<ref::ArrayElementDef>(host().env());
        // Indices keep the order they are given in, unsorted, so a test can check that this order
        // survives.
        element->index = index;
        list->elements.push_back(element);
      }
      array->elements = list;
    }
    return array;
  }
};

const std::optional<Value> kEmpty = std::nullopt;
std::optional<Value> I16(int v) { return Value(static_cast<std::int16_t>(v)); }

// Only the exact code 9999 makes the variable read-only; 9998 and 10000 stay writable. The
// comparison is by number, so a long 10000 and a double 9999.0 behave like their integer values.
TEST_F(Conditions, SecurityLockingIsReadOnlyAtTheLockCodeOnly) {
  const struct {
    std::optional<Value> value;
    const char* handling;
  } cases[] = {
      {kEmpty, "RW"},       {I16(0), "RW"}, {I16(9998), "RW"}, {I16(9999), "R"}, {Value(std::int32_t{10000}), "RW"},
      {Value(9999.0), "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value->Describe() : "empty");
    Set("security_locking", c.value);
    EXPECT_EQ(Handling(Compute("security_locking")), c.handling);
  }
}

// Formats 1 to 4 give seven columns with that many decimals. The values 0, empty, 5, -1 and the
// non-integer 2.5 fall back to 6.0f, while 3.0 counts as 3.
TEST_F(Conditions, MeasuredValueShowsTheDecimalsTheFormatSelects) {
  const struct {
    std::optional<Value> format;
    const char* display;
  } cases[] = {
      {kEmpty, "6.0f"}, {I16(0), "6.0f"}, {I16(1), "7.1f"},  {I16(2), "7.2f"},     {I16(3), "7.3f"},
      {I16(4), "7.4f"}, {I16(5), "6.0f"}, {I16(-1), "6.0f"}, {Value(2.5), "6.0f"}, {Value(3.0), "7.3f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format ? c.format->Describe() : "empty");
    Set("format", c.format);
    auto type = As<ref::TypeSpec>(Compute("measured_parameter")->type);
    EXPECT_EQ(type->display_format, c.display);
    // Only the display format follows the setting; the edit format stays the generic one.
    EXPECT_EQ(type->edit_format, "%G");
  }
}

TEST_F(Conditions, SpecificFormatIsWrittenAfterTheGenericOne) {
  // No ItemRef is set here, because only the recorded format calls are compared.
  auto def = std::make_shared<ref::VariableDef>(host().env());
  VariableDefPtr obj = def;
  const auto lines = Traced([&] { dm().ComputeVarAttrs(host().kernel(), host().model(), "pressure_damping", obj); });
  std::vector<std::string> formats;
  for (const std::string& line : lines) {
    if (line.find("Format(") != std::string::npos) formats.push_back(line);
  }
  // Both generic formats are written before both specific ones, and the TypeSpec keeps the later
  // write.
  EXPECT_EQ(formats, (std::vector<std::string>{"TypeSpec.DisplayFormat(\"%G\")", "TypeSpec.EditFormat(\"%G\")",
                                               "TypeSpec.DisplayFormat(\".1f\")", "TypeSpec.EditFormat(\".1f\")"}));
  EXPECT_EQ(As<ref::TypeSpec>(def->type)->display_format, ".1f");
}

TEST_F(Conditions, DisplayRangeUnitFollowsLinearisationModeThenUnitCode) {
  const struct {
    std::optional<Value> mode, code;
    const char* unit;
  } cases[] = {
      {I16(240), I16(42), "igal"},   // the totalizer's volume list
      {I16(241), I16(42), "i_gal"},  // the level, volume and mass list
      {I16(243), I16(42), "i_gal"},  {I16(242), I16(42), "i_gal"},
      {I16(240), I16(243), "m3*10"},  // scaled volumes only in mode 240
      {I16(243), I16(243), ""},      {I16(0), I16(8), "mbar"},
      {I16(0), I16(2), "inHg"},      {I16(0), I16(253), ""},  // no "Special" pressure unit
      {I16(1), I16(253), "Special"}, {I16(1), I16(15), "ft3min"},
      {kEmpty, I16(7), "bar"},                              // an empty mode counts as 0
      {I16(0), kEmpty, ""},          {I16(7), I16(8), ""},  // no listed mode: the unit stays empty
      {I16(7), I16(42), ""},         {Value(240.0), Value(42.0), "igal"},
  };
  // Each case runs for all three display variables, which share the same unit rule.
  for (const char* variable : {"display_at_04", "display_at_20", "display_at_04_OFFLINE"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(variable) + " mode " + (c.mode ? c.mode->Describe() : "empty") + " code " +
                   (c.code ? c.code->Describe() : "empty"));
      Set("linearisation_mode", c.mode);
      Set("lin_units_edit", c.code);
      // The unit is cleared on every request, so a case with no listed mode or code ends with the
      // empty text rather than an earlier case's unit.
      EXPECT_EQ(Compute(variable)->constant_unit, c.unit);
    }
  }
}

TEST_F(Conditions, UnitIsClearedFirstAndTheCodeReadOnlyForAListedMode) {
  auto units = [&](const char* variable) {
    auto def = std::make_shared<ref::VariableDef>(host().env());
    VariableDefPtr obj = def;
    std::vector<std::string> lines;
    for (const std::string& line :
         Traced([&] { dm().ComputeVarAttrs(host().kernel(), host().model(), variable, obj); })) {
      if (line.find("ConstantUnit") != std::string::npos || line.find("LookupVariable") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  // Mode 7 is not listed, so after the unit is cleared only the mode is read; lin_units_edit is
  // never looked up.
  Set("linearisation_mode", I16(7));
  Set("lin_units_edit", I16(42));
  EXPECT_EQ(units("display_at_20"),
            (std::vector<std::string>{"VariableDef.ConstantUnit(\"\")",
                                      "Kernel.LookupVariable(ItemRef(linearisation_mode,0)) -> VariableDef"}));
  // With the listed mode 240 the code is read too, and the unit is written after both lookups.
  Set("linearisation_mode", I16(240));
  EXPECT_EQ(
      units("display_at_20"),
      (std::vector<std::string>{
          "VariableDef.ConstantUnit(\"\")", "Kernel.LookupVariable(ItemRef(linearisation_mode,0)) -> VariableDef",
          "Kernel.LookupVariable(ItemRef(lin_units_edit,0)) -> VariableDef", "VariableDef.ConstantUnit(\"igal\")"}));
}

TEST_F(Conditions, OfflineDisplayKeepsItsActionsWhateverTheMode) {
  // These modes cover a pressure mode, an unlisted one and a volume one; the action lists do not
  // depend on any of them.
  for (int mode : {0, 7, 240}) {
    SCOPED_TRACE(mode);
    Set("linearisation_mode", I16(mode));
    auto var = Compute("display_at_04_OFFLINE");
    ASSERT_NE(var->pre_edit, nullptr);
    ASSERT_NE(var->post_edit, nullptr);
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(As<ref::ItemRefList>(var->pre_edit)->refs.at(0)->Name(), "pre_edit_display_at_04_OFFLINE");
    EXPECT_EQ(As<ref::ItemRefList>(var->post_edit)->refs.at(0)->Name(), "post_edit_display_at_04_OFFLINE");
  }
}

// Mode 1 makes both entries writable. Mode 2 keeps X read-only under class 9 while Y becomes
// writable. Every other value, empty included, leaves both read-only, with X in class 8.
TEST_F(Conditions, LinearisationTableEntryFollowsTheEditMode) {
  const struct {
    std::optional<Value> mode;
    const char* x_handling;
    std::vector<std::int32_t> x_classes;
    const char* y_handling;
  } cases[] = {
      {kEmpty, "R", {8}, "R"},  {I16(0), "R", {8}, "R"}, {I16(1), "RW", {8}, "RW"},
      {I16(2), "R", {9}, "RW"}, {I16(3), "R", {8}, "R"}, {I16(4), "R", {8}, "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode->Describe() : "empty");
    Set("linearization_edit_mode", c.mode);
    auto x = Compute("xy_table_X");
    EXPECT_EQ(Handling(x), c.x_handling);
    EXPECT_EQ(x->classes->Set(), c.x_classes);
    EXPECT_EQ(Handling(Compute("xy_table_Y")), c.y_handling);
  }
}

TEST_F(Conditions, EntryLevelReadsTheEditModeOnceForEachDecision) {
  auto def = std::make_shared<ref::VariableDef>(host().env());
  VariableDefPtr obj = def;
  std::size_t lookups = 0;
  for (const std::string& line :
       Traced([&] { dm().ComputeVarAttrs(host().kernel(), host().model(), "xy_table_X", obj); })) {
    lookups += line == "Kernel.LookupVariable(ItemRef(linearization_edit_mode,0)) -> VariableDef";
  }
  // Two reads: one each for X's handling and its classes, the two attributes the previous test
  // shows changing with the mode; the two decisions do not share a read.
  EXPECT_EQ(lookups, 2u);
}

// Only the device's own version number decides, and only strictly above 0.
TEST_F(Conditions, VersionChoiceIsReadOnlyOnceTheDeviceReportsAVersion) {
  // The version counts only when it is above 0. The values 1, 7371, 7372 and 0.5 make the choice
  // read-only whatever is chosen, while empty, 0 and -1 leave it writable even with a choice
  // already set.
  const struct {
    std::optional<Value> version, chosen;
    const char* handling;
  } cases[] = {
      {kEmpty, kEmpty, "RW"},   {I16(0), kEmpty, "RW"},    {I16(1), kEmpty, "R"},     {I16(7371), kEmpty, "R"},
      {I16(7372), kEmpty, "R"}, {I16(0), I16(7372), "RW"}, {Value(0.5), kEmpty, "R"}, {I16(-1), I16(7371), "RW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.version ? c.version->Describe() : "empty") + " / " + (c.chosen ? c.chosen->Describe() : "empty"));
    Set("instr_and_softw_no", c.version);
    Set("instr_and_softw_no_ENUM", c.chosen);
    EXPECT_EQ(Handling(Compute("instr_and_softw_no_ENUM")), c.handling);
  }
}

TEST_F(Conditions, VersionGateAt7371OffersTheNewerVersionsReadOnly) {
  Set("instr_and_softw_no", I16(7371));
  auto at_gate = Compute("instr_and_softw_no_ENUM");
  EXPECT_EQ(Handling(at_gate), "R");
  std::vector<Value> offered;
  // Collects only the keys of the enumeration, in the order the TypeSpec holds them.
  for (const auto& [value, entry] : As<ref::TypeSpec>(at_gate->type)->enum_values) offered.push_back(value);
  // At 7371 the choice offers only 7371 and 7372.
  EXPECT_EQ(offered, (std::vector<Value>{I16(7371).value(), I16(7372).value()}));

  Set("instr_and_softw_no", I16(0));
  auto before = Compute("instr_and_softw_no_ENUM");
  EXPECT_EQ(Handling(before), "RW");
  // With no version reported, all three entries are offered and the choice stays writable.
  EXPECT_EQ(As<ref::TypeSpec>(before->type)->enum_values.size(), 3u);
}

// Each pair of requests changes a value between them and expects the new result, so an attribute
// that kept its earlier result would fail.
TEST_F(Conditions, NothingIsCachedBetweenRequests) {
  Set("linearisation_mode", I16(240));
  Set("lin_units_edit", I16(42));
  EXPECT_EQ(Compute("display_at_20")->constant_unit, "igal");
  Set("linearisation_mode", I16(241));
  EXPECT_EQ(Compute("display_at_20")->constant_unit, "i_gal");
  Set("security_locking", I16(9999));
  EXPECT_EQ(Handling(Compute("security_locking")), "R");
  Set("security_locking", I16(0));
  EXPECT_EQ(Handling(Compute("security_locking")), "RW");
}

// ---- Index variables ----------------------------------------------------------------------

// Index values as numbers; each must be a 16-bit integer.
std::vector<int> Indices(const std::vector<Value>& values) {
  std::vector<int> numbers;
  for (const Value& value : values) {
    // EXPECT rather than ASSERT: a wrong tag is reported, but the number is still collected and
    // the comparison that follows still runs.
    EXPECT_EQ(value.tag(), Value::Tag::kShort) << value.Describe();
    numbers.push_back(value.AsLong());
  }
  return numbers;
}

TEST_F(Conditions, IndexValuesAreTheBoundArraysElementIndicesInElementOrder) {
  // The kernel hands out small arrays built here. Indices 5, 1, 7 check that element order, not
  // numeric order, is kept. The empty list checks that an empty IndexValueList is still attached.
  RiggedKernel kernel(host().kernel());
  const struct {
    const char* variable;
    const char* array;
    std::vector<int> indices;
  } cases[] = {
      {"format_table_index", "format_table", {5, 1, 7}},
      {"variable_array_index", "variable_array_val", {200, 3}},
      {"format_table_index", "format_table", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Replacing the map each round means only the current case's array is substituted.
    kernel.arrays = {{c.array, SmallArray(c.array, c.indices)}};
    auto type = As<ref::TypeSpec>(Compute(c.variable, &kernel)->type);
    // Compares pointers: the type must hold the very array the kernel returned.
    EXPECT_EQ(type->indexed_array, kernel.arrays.at(c.array));
    auto values = As<ref::IndexValueList>(type->index_values);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(Indices(values->values), c.indices);
  }
}

TEST_F(Conditions, IndexVariableOffersEveryParameterNumberOfTheDevice) {
  auto array = host().Array("variable_array_val");
  ASSERT_NE(array, nullptr);
  std::vector<int> expected;
  // An element without an index counts as 0, matching how the expected list is built in the
  // call-sequence test.
  for (const auto& element : array->elements->Elements()) {
    expected.push_back(As<ref::ArrayElementDef>(element)->index.value_or(0));
  }
  // Guards against an array with no elements, which would make the comparison below pass
  // trivially.
  ASSERT_FALSE(expected.empty());
  auto type = As<ref::TypeSpec>(Compute("variable_array_index")->type);
  EXPECT_EQ(Indices(As<ref::IndexValueList>(type->index_values)->values), expected);
}

// ---- A kernel that lacks what a procedure needs --------------------------------------------

TEST_F(Conditions, MissingItemsFailTheRequestWithAnErrorNamingThem) {
  // Each case removes the one variable its attribute has to read; the error must quote that name
  // in single quotes.
  const struct {
    const char* variable;
    const char* missing;
  } cases[] = {
      {"measured_parameter", "format"},
      {"security_locking", "security_locking"},
      {"xy_table_X", "linearization_edit_mode"},
      {"xy_table_Y", "linearization_edit_mode"},
      {"instr_and_softw_no_ENUM", "instr_and_softw_no"},
      {"display_at_04", "linearisation_mode"},
      {"display_at_20", "lin_units_edit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // A new kernel for each case, so only one name is missing at a time.
    RiggedKernel kernel(host().kernel());
    kernel.missing = {c.missing};
    // Mode 0 is a listed mode, so display_at_20 gets past the mode and reaches its lin_units_edit
    // lookup. For display_at_04, the mode itself is what is missing.
    Set("linearisation_mode", I16(0));
    try {
      Compute(c.variable, &kernel);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(e.description().find(std::string("'") + c.missing + "'"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Conditions, IndexVariableWithoutItsArrayOrElementListFailsClearly) {
  RiggedKernel kernel(host().kernel());
  // An array with no element list: the error must name that list and the array.
  kernel.arrays = {{"format_table", SmallArray("format_table", std::nullopt)}};
  try {
    Compute("format_table_index", &kernel);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("element list of array 'format_table'"), std::string::npos) << e.what();
  }
  // A null array from the kernel must also end in an Error, though its text is not checked.
  kernel.arrays = {{"format_table", nullptr}};
  EXPECT_THROW(Compute("format_table_index", &kernel), Error);
}

}  // namespace
}  // namespace gnx
