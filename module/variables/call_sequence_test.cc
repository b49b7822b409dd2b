// The exact host calls that complete one variable, for one variable of each shape: a
// universal variable with help and limits, a FLOAT with double limits, a status byte, an
// index variable, and a device variable with a linearised unit and action lists.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "testing/module_fixture.h"

namespace gnx {
namespace {

using Lines = std::vector<std::string>;

// Fixture that runs ComputeVarAttrs for a named variable and returns the host calls it made, as
// lines.
class CallSequence : public testing::ModuleTest {
 protected:
  Lines Compute(const std::string& name) {
    // A fresh VariableDef carries only an ItemRef for the name, so every attribute in the trace
    // comes from the request itself.
    auto def = std::make_shared<ref::VariableDef>(host().env());
    def->ref = std::make_shared<ref::ItemRef>(host().env(), name, kVariableItem);
    VariableDefPtr obj = def;
    // The returned lines are the host calls traced while ComputeVarAttrs ran against the host's
    // own kernel and model.
    return Traced([&] { dm().ComputeVarAttrs(host().kernel(), host().model(), name, obj); });
  }
};

// Builds an expected trace from pieces.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  // Concatenates in argument order, so an expected trace reads top to bottom like the calls.
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Obj.Classes, every code switched off, then the variable's codes on.
Lines Classes(std::initializer_list<int> on) {
  Lines lines = {"VariableDef.Classes -> ClassSet"};
  // The thirteen clearing calls, for codes 0 through 12, always come first; 0:i16 means off and
  // -1:i16 means on.
  for (int code = 0; code <= 12; ++code) lines.push_back("ClassSet.SetClass(" + std::to_string(code) + ":i32, 0:i16)");
  // For example, Classes({8, 9, 10}) yields the Classes line, 13 clears, then three sets.
  for (int code : on) lines.push_back("ClassSet.SetClass(" + std::to_string(code) + ":i32, -1:i16)");
  return lines;
}

Lines Handling(bool read, bool write) {
  // Index 0 is write and index 1 is read. Both are cleared first, then read is set before write,
  // so Handling(true, true) gives four lines, ending with index 1 set and then index 0 set.
  Lines lines = {"VariableDef.SetHandling(0:i32, 0:i16)", "VariableDef.SetHandling(1:i32, 0:i16)"};
  if (read) lines.push_back("VariableDef.SetHandling(1:i32, -1:i16)");
  if (write) lines.push_back("VariableDef.SetHandling(0:i32, -1:i16)");
  return lines;
}

Lines Lookup(const std::string& variable, const std::string& value) {
  // These are the four calls one current-value read makes: a new ItemRef named with kind 0, the
  // kernel lookup, then the value read from the variable found.
  return {"new ItemRef", "ItemRef.Set(\"" + variable + "\", 0:i32)",
          "Kernel.LookupVariable(ItemRef(" + variable + ",0)) -> VariableDef", "VariableDef.Value -> " + value};
}

// Universal order: help and label, handling, classes, then the existing TypeSpec is fetched rather
// than replaced. Range 0's limits are written as 16-bit integers after RangeCount(0).
TEST_F(CallSequence, UniversalVariableWritesHelpLabelHandlingClassesThenType) {
  EXPECT_EQ(
      Compute("request_preambles"),
      Join({{"VariableDef.Help(\"Num req preams- Number of preambles the field device needs in front of every "
             "request from the host.|fr|Nb préamb. requête- Nombre de préambules que l'appareil de terrain exige "
             "avant chaque requête du système hôte.|de|Anz. Anfrage-Präambeln- Anzahl der Präambeln, die das "
             "Feldgerät vor jeder Anfrage des Hosts benötigt.|kt|youkyuu puriannburu suu- hosuto kara no "
             "youkyuu no mae ni fiirudo kiki ga hituyou to suru puriannburu no kazu.\")",
             "VariableDef.Label(\"Num req preams|fr|Nb préamb. requête|de|Anz. Anfrage-Präambeln|kt|youkyuu "
             "puriannburu suu\")"},
            Handling(true, false),
            Classes({7}),
            {"VariableDef.Type -> TypeSpec", "TypeSpec.TypeCode(3:i32)", "TypeSpec.Size(1:i16)",
             "TypeSpec.ScalingFactor(1:i16)", "TypeSpec.DisplayFormat(\"%G\")", "TypeSpec.EditFormat(\"%G\")",
             "TypeSpec.RangeCount(0:i16)", "TypeSpec.MinValue(0:i16, 2:i16)", "TypeSpec.MaxValue(0:i16, 20:i16)"}}));
}

// A FLOAT in device order: classes come first and no help is written. A new TypeSpec is attached
// and no Size is written. The generic %G formats are overwritten by 5.2f, the double limits follow
// the formats, and handling comes last.
TEST_F(CallSequence, FloatAttachesANewTypeAndWritesDoubleLimitsAfterTheFormats) {
  EXPECT_EQ(Compute("simulation_current"),
            Join({Classes({11}),
                  {"VariableDef.Label(\"SIM. CURRENT|049SIM. STROM\")", "new TypeSpec", "VariableDef.Type(TypeSpec)",
                   "TypeSpec.TypeCode(0:i32)", "TypeSpec.ScalingFactor(1:i16)", "TypeSpec.DisplayFormat(\"%G\")",
                   "TypeSpec.EditFormat(\"%G\")", "TypeSpec.RangeCount(0:i16)", "TypeSpec.DisplayFormat(\"5.2f\")",
                   "TypeSpec.EditFormat(\"5.2f\")", "TypeSpec.MinValue(0:i16, 3.6:f64)",
                   "TypeSpec.MaxValue(0:i16, 22.5:f64)"},
                  Handling(true, true)}));
}

TEST_F(CallSequence, StatusByteHandsTheTypeToItsValueListAfterTypeCodeAndSize) {
  // The value list's own calls are not spelled out; only the prefix up to Size and the first call
  // after it are checked.
  const Lines lines = Compute("xmtr_specific_status_0");
  const Lines mine =
      Join({{"VariableDef.Help(\"Status group 1- First group of the status conditions specific to this field device."
             "|fr|Groupe d'états 1- Premier groupe des états propres à cet appareil de terrain.|de|Statusgruppe 1- "
             "Erste Gruppe der gerätespezifischen Statusmeldungen dieses Feldgeräts.|kt|suteetasu guruupu 1- kono "
             "fiirudo kiki koyuu no suteetasu zyoukenn no daiiti guruupu.\")",
             "VariableDef.Label(\"Status group 1|fr|Groupe d'états 1|de|Statusgruppe 1|kt|suteetasu guruupu 1\")"},
            Handling(true, false),
            Classes({8, 9, 10}),
            {"VariableDef.Type -> TypeSpec", "TypeSpec.TypeCode(5:i32)", "TypeSpec.Size(1:i16)"}});
  // Guarantees that lines[mine.size()] below is in range.
  ASSERT_GT(lines.size(), mine.size());
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mine.size())), mine);
  EXPECT_EQ(lines[mine.size()], "TypeSpec.BitEnumMaximum(128:i32)");
  // Nothing of the variable itself follows its value list.
  for (std::size_t i = mine.size(); i < lines.size(); ++i) {
    // rfind with position 0 is a starts-with test, so any VariableDef call after the value list
    // fails the test.
    EXPECT_NE(lines[i].rfind("VariableDef.", 0), 0u) << lines[i];
  }
}

TEST_F(CallSequence, IndexVariableBindsItsArrayAndListsTheElementIndices) {
  // The expected element lines are built from the host's own array, so the test follows whatever
  // indices the model gives; an element with no index is written as 0.
  Lines elements;
  auto array = host().Array("format_table");
  ASSERT_NE(array, nullptr);
  const auto list = array->elements->Elements();
  for (const auto& element : list) {
    const std::string index = std::to_string(ref::As<ref::ArrayElementDef>(element)->index.value_or(0)) + ":i16";
    elements.push_back("ArrayElementDef.Index -> " + index);
    elements.push_back("IndexValueList.Add(" + index + ")");
  }
  // The array is looked up with kind 8 and bound to the type, then read back from the type to list
  // its elements. Each index is read and added in element order.
  EXPECT_EQ(Compute("format_table_index"),
            Join({Classes({12}),
                  {"VariableDef.Label(\"\")", "VariableDef.Type -> TypeSpec", "TypeSpec.TypeCode(6:i32)",
                   "TypeSpec.Size(1:i16)", "new ItemRef", "ItemRef.Set(\"format_table\", 8:i32)",
                   "Kernel.LookupArray(ItemRef(format_table,8)) -> ArrayDef", "ArrayDef.AsItem -> ItemInstance",
                   "ItemInstance.Array -> ArrayDef", "TypeSpec.IndexedArray(ArrayDef)", "new IndexValueList",
                   "TypeSpec.IndexValues(IndexValueList)", "TypeSpec.IndexedArray -> ArrayDef",
                   "ArrayDef.Elements -> ArrayElementList",
                   "ArrayElementList.Elements -> " + std::to_string(list.size()) + " elements"},
                  elements}));
}

TEST_F(CallSequence, DeviceVariableWritesItsUnitThenHandlingThenActions) {
  // Mode 240 and unit code 42 select igal. ConstantUnit receives it only after the unit has been
  // cleared and both values have been read.
  host().values().Set("linearisation_mode", std::int16_t{240});
  host().values().Set("lin_units_edit", std::int16_t{42});
  // Device order: classes, label, type and formats, unit, handling, then one pre-edit and one
  // post-edit list, each holding a single method ref.
  EXPECT_EQ(Compute("display_at_04_OFFLINE"),
            Join({Classes({8}),
                  {"VariableDef.Label(\"DISPLAY AT  4 mA|049ANZEIGE BEI  4 mA\")", "new TypeSpec",
                   "VariableDef.Type(TypeSpec)", "TypeSpec.TypeCode(0:i32)", "TypeSpec.ScalingFactor(1:i16)",
                   "TypeSpec.DisplayFormat(\"%G\")", "TypeSpec.EditFormat(\"%G\")", "TypeSpec.RangeCount(0:i16)",
                   "TypeSpec.DisplayFormat(\".4f\")", "TypeSpec.EditFormat(\".4f\")", "VariableDef.ConstantUnit(\"\")"},
                  Lookup("linearisation_mode", "240:i16"),
                  Lookup("lin_units_edit", "42:i16"),
                  {"VariableDef.ConstantUnit(\"igal\")"},
                  Handling(true, true),
                  {"new ItemRefList", "new ItemRef", "ItemRef.Set(\"pre_edit_display_at_04_OFFLINE\", 4:i32)",
                   "ItemRefList.Add(ItemRef(pre_edit_display_at_04_OFFLINE,4))",
                   "VariableDef.PreEditActions(ItemRefList, 1:i32, 0:i32)", "new ItemRefList", "new ItemRef",
                   "ItemRef.Set(\"post_edit_display_at_04_OFFLINE\", 4:i32)",
                   "ItemRefList.Add(ItemRef(post_edit_display_at_04_OFFLINE,4))",
                   "VariableDef.PostEditActions(ItemRefList, 1:i32, 0:i32)"}}));
}

}  // namespace
}  // namespace gnx
