// The 55 methods: registration order, labels, help texts and class flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty optional means the host's own value must stay untouched.
struct ExpectedMethod {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> help;
  std::optional<int> flag;  // the one class flag set, after all eleven were cleared
};
// Lets gtest name a failing parameter by its method name.
void PrintTo(const ExpectedMethod& m, std::ostream* os) { *os << m.name; }

// Built once and kept static; the order must follow methods.def: 30 named rows, 21 markers from
// index 30, then 4 hooks, 55 in all.
const std::vector<ExpectedMethod>& Catalogue() {
  static const std::vector<ExpectedMethod> methods = [] {
    std::vector<ExpectedMethod> m = {
        {"method_actualize_default_values", "read reset code"},
        {"automatic_4mA", " 4 mA VALUE AUTOM.|049 4 mA WERT AUTOM."},
        {"automatic_20mA", "20 mA VALUE AUTOM.|04920 mA WERT AUTOM."},
        {"automatic_bias", "BIAS PRES. AUTOM.|049BIAS DRUCK AUTOM."},
        {"automatic_low_sensor_cal", "LOW SENSOR TRIM|049LOW SENSOR TRIM"},
        {"automatic_high_sensor_cal", "HIGH SENSOR TRIM|049HIGH SENSOR TRIM"},
        {"abort_simulation", "ABORT SIMULATION|049BENDIGUNG SIM."},
        {"sim_current", "SIM. CURRENT|049SIM. STROMAUSGANG"},
        {"abort_dynamic", "ABORT DYNAMIC|049BENDIGUNG DYN."},
        {"last_diag_meth", "LAST DIAGNOSTIC|049LETZT. DIAGN. CODE"},
        {"sensor_pres_min_meth", "PEAK HOLD P MIN|049SCHLEPPZ. P MIN"},
        {"sensor_pres_max_meth", "PEAK HOLD P MAX|049SCHLEPPZ. P MAX"},
        {"int_count_high_meth", "INT. COUNTER HIGH|049INT. ZAEHLER HIGH"},
        {"temp_value_min_meth", "PEAK HOLD T MIN|049SCHLEPPZ. T MIN"},
        {"temp_value_max_meth", "PEAK HOLD T MAX|049SCHLEPPZ. T MAX"},
        {"post_edit_37", "POST_EDIT_37"},
        {"post_edit_38", "POST_EDIT_38"},
        {"post_edit_39", "POST_EDIT_39"},
        {"automatic_zero_correction", "ZERO CORRECTION|049KORR. NULLPKT."},
        {"__GNX__ResetCCFMethod", "|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers",
         "|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually.|de|Zurücksetzen "
         "des Konfigurationsmerkers (Configuration Changed Flag). Es muss vom Anwender manuell zurückgesetzt "
         "werden.",
         9},
        {"post_edit_linearisation_mode", "Select correct unit", "Select correct unit and send it to device"},
        {"post_edit_pressure_unit_edit"},
        {"post_read_pressure_unit_edit"},
        {"post_edit_lin_units_edit", "Update pressure unit"},
        {"post_read_lin_units_edit"},
        {"preedit_security_locking"},
        {"postedit_security_locking"},
        {"pre_edit_display_at_04_OFFLINE"},
        {"post_edit_display_at_04_OFFLINE"},
        {"postread_instr_and_softw_no"},
    };
    // Markers 1 to 21 carry no label or help, only class flag 1; lin_table_7 lands at index 36.
    for (int n = 1; n <= 21; ++n) m.push_back({"lin_table_" + std::to_string(n) + "_changed", {}, {}, 1});
    // The transfer hooks come last, in this order, with no attributes.
    for (const char* hook :
         {"__GNX__init_download", "__GNX__post_download", "__GNX__post_upload", "__GNX__pre_download"}) {
      m.push_back({hook});
    }
    return m;
  }();
  return methods;
}

class MethodTest : public testing::ModuleTest {
 protected:
  // A new reference method object whose class set has not been touched.
  std::shared_ptr<ref::MethodDef> Fresh() { return std::make_shared<ref::MethodDef>(host().env()); }
};

class MethodCatalogueTest : public MethodTest, public ::testing::WithParamInterface<ExpectedMethod> {};

TEST_P(MethodCatalogueTest, Attributes) {
  const ExpectedMethod& expected = GetParam();
  std::shared_ptr<ref::MethodDef> method;
  // Traced records the host calls made while the method is fetched; the last check needs this list
  // to be empty for a method without attributes.
  auto trace = Traced([&] { method = host().Method(expected.name); });
  ASSERT_NE(method, nullptr) << "not registered as a method";
  EXPECT_EQ(method->label, expected.label);
  EXPECT_EQ(method->help, expected.help);
  if (expected.flag) {
    std::map<std::int32_t, bool> flags;
    // All eleven indices are compared, so any stray flag left set fails the test, not only a
    // missing one.
    for (int i = 0; i <= 10; ++i) flags[i] = i == *expected.flag;
    EXPECT_EQ(method->classes->flags, flags);
  } else {
    // Methods without a flag must never fetch or change their class set.
    EXPECT_FALSE(method->classes->touched);
  }
  // Help never appears without a label, so label and flag together decide whether a method has
  // attributes.
  if (!expected.label && !expected.flag) {
    EXPECT_THAT(trace, IsEmpty()) << "a method without attributes is left alone";
  }
}

// Parameter names are the method names, which use only letters, digits and underscores, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(AllMethods, MethodCatalogueTest, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<ExpectedMethod>& info) { return info.param.name; });

// Only method items are collected, so items of other kinds registered in the same table do not
// disturb the order.
TEST_F(MethodTest, RegistersTheFiftyFiveMethodsInCatalogueOrder) {
  std::vector<std::string> registered;
  for (const auto& item : host().items().items) {
    if (ref::RefKind(item->ref) == kMethodItem) registered.push_back(ref::RefName(item->ref));
  }
  std::vector<std::string> expected;
  for (const ExpectedMethod& m : Catalogue()) expected.push_back(m.name);
  ASSERT_EQ(expected.size(), 55u);
  EXPECT_EQ(registered, expected);
}

TEST_F(MethodTest, RegistrationCallSequence) {
  ref::ItemRefList commands(host().env(), "CommandList");
  ref::ItemRefList relations(host().env(), "RelationList");
  auto trace = Traced([&] { dm().InitMethods(host().model(), commands, relations); });
  EXPECT_THAT(commands.refs, IsEmpty());
  EXPECT_THAT(relations.refs, IsEmpty());
  // Each registration makes seven host calls, so 55 methods give 385 calls.
  ASSERT_EQ(trace.size(), 55u * 7);
  // Entries 210 to 216 belong to the 31st method, the first marker, lin_table_1_changed.
  EXPECT_THAT(std::vector<std::string>(trace.begin() + 30 * 7, trace.begin() + 31 * 7),
              ElementsAre("new MethodDef", "new ItemRef", "ItemRef.Set(\"lin_table_1_changed\", 4:i32)",
                          "MethodDef.Define(ItemRef(lin_table_1_changed,4))", "MethodDef.AsItem -> ItemInstance",
                          "ComponentModel.Items -> ItemTable", "ItemTable.Add(ItemInstance(lin_table_1_changed,4))"));
}

// The reset clears every flag the host's set held, in index order, then sets the one flag.
TEST_F(MethodTest, LinTableMarkerEndsWithOnlyFlagOneWhateverTheSetHeld) {
  auto method = Fresh();
  // Every flag starts true, so the trace must show all eleven being cleared.
  for (int i = 0; i <= 10; ++i) method->classes->flags[i] = true;
  MethodDefPtr obj = method;
  auto trace = Traced([&] { dm().ComputeMethodAttrs(host().kernel(), host().model(), "lin_table_7_changed", obj); });
  // Clears run from 0 up to 10 with 0, then flag 1 is set; the set's true is logged as -1.
  EXPECT_THAT(trace, ElementsAre("MethodDef.Classes -> MethodClassSet", "MethodClassSet.SetFlag(0:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(1:i32, 0:i16)", "MethodClassSet.SetFlag(2:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(3:i32, 0:i16)", "MethodClassSet.SetFlag(4:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(5:i32, 0:i16)", "MethodClassSet.SetFlag(6:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(7:i32, 0:i16)", "MethodClassSet.SetFlag(8:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(9:i32, 0:i16)", "MethodClassSet.SetFlag(10:i32, 0:i16)",
                                 "MethodClassSet.SetFlag(1:i32, -1:i16)"));
  std::map<std::int32_t, bool> only_one;
  for (int i = 0; i <= 10; ++i) only_one[i] = i == 1;
  EXPECT_EQ(method->classes->flags, only_one);
  // Markers get no label.
  EXPECT_FALSE(method->label.has_value());
}

TEST_F(MethodTest, ResetCcfWritesLabelAndHelpBeforeItsClass) {
  MethodDefPtr obj = Fresh();
  auto trace = Traced([&] { dm().ComputeMethodAttrs(host().kernel(), host().model(), "__GNX__ResetCCFMethod", obj); });
  // Label and help, one Classes fetch, eleven clears and one set: 15 calls in that order.
  ASSERT_EQ(trace.size(), 2u + 1 + 11 + 1);
  EXPECT_TRUE(trace[0].starts_with("MethodDef.Label(\"|en|Clear Configuration Changed Flag|de|"));
  EXPECT_TRUE(trace[1].starts_with("MethodDef.Help(\"|en|Clear the Configuration Changed Flag"));
  EXPECT_EQ(trace[2], "MethodDef.Classes -> MethodClassSet");
  EXPECT_EQ(trace.back(), "MethodClassSet.SetFlag(9:i32, -1:i16)");
}

TEST_F(MethodTest, LabelOnlyMethodWritesNothingElse) {
  MethodDefPtr obj = Fresh();
  auto trace = Traced([&] { dm().ComputeMethodAttrs(host().kernel(), host().model(), "automatic_4mA", obj); });
  // A label-only method never fetches its class set.
  EXPECT_THAT(trace, ElementsAre("MethodDef.Label(\" 4 mA VALUE AUTOM.|049 4 mA WERT AUTOM.\")"));
}

TEST_F(MethodTest, UnknownOrMiscasedNamesLeaveObjUntouched) {
  // Lookup is exact and case-sensitive with no trimming; markers 0 and 22 lie outside 1 to 21, and
  // hook-like names not in the catalogue also miss.
  for (const char* name : {"Automatic_4mA", "automatic_4ma", "automatic_4mA ", "", "lin_table_22_changed",
                           "lin_table_0_changed", "__GNX__status_display", "CALIBRATION"}) {
    SCOPED_TRACE(name);
    auto method = Fresh();
    MethodDefPtr obj = method;
    MethodDefPtr returned;
    auto trace = Traced([&] { returned = dm().ComputeMethodAttrs(host().kernel(), host().model(), name, obj); });
    EXPECT_THAT(trace, IsEmpty());
    // The object passed in comes back unchanged, with no replacement.
    EXPECT_EQ(returned, method);
    EXPECT_EQ(obj, method);
    EXPECT_FALSE(method->label.has_value());
    EXPECT_FALSE(method->classes->touched);
  }
}

// No method changes its own validity: the answer is the flag the host's object carries.
TEST_F(MethodTest, ValidityIsTheHostObjectsOwnFlag) {
  // Checked for a marker, a flagged method and an unknown name, with both validity values.
  for (const char* name : {"lin_table_7_changed", "__GNX__ResetCCFMethod", "no_such_method"}) {
    for (Flag valid : {kTrue, kFalse}) {
      SCOPED_TRACE(std::string(name) + (valid ? " valid" : " invalid"));
      auto method = Fresh();
      method->valid = valid;
      MethodDefPtr obj = method;
      EXPECT_EQ(dm().ComputeMethodValidity(host().kernel(), host().model(), name, obj), valid);
      EXPECT_FALSE(method->classes->touched);
    }
  }
}

}  // namespace
}  // namespace gnx
