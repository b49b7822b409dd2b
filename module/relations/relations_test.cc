/*
 * Runs the module against a reference host whose records keep the lists and references they
 * receive. Traced collects each host call as one string. The tests compare expected tables of
 * triggers, dependents and units, in order, with what registration and completion produced. They
 * also check the mixed order of the relation list and item table, and the exact call sequence of
 * registration and of each completion. Finally they check that names of the wrong kind, unknown
 * names and the write-as-one specifier leave the host object alone and make no call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Names = std::vector<std::string>;

// Returns the single entry "<no list>" when the list is null or not the reference type, because
// dynamic_cast of a null pointer gives null. A reference that is not a variable keeps its name
// with "<not a variable>" appended, so a wrong kind fails the comparison with a readable value.
Names NamesOf(const std::shared_ptr<IRelationItemList>& list) {
  Names names;
  auto* l = dynamic_cast<ref::RelationItemList*>(list.get());
  if (!l) return {"<no list>"};
  for (const auto& r : l->refs) {
    names.push_back(ref::RefKind(r) == kVariableItem ? ref::RefName(r) : ref::RefName(r) + "<not a variable>");
  }
  return names;
}

// Expected triggers and dependents of one refresh relation, each in the order they must be added.
struct RefreshCase {
  const char* name;
  Names triggers;
  Names dependents;
};

// In dispatch order.
const std::vector<RefreshCase> kRefresh = {
    {"pressure_unit_refresh", {"pressure_unit_edit"}, {"lin_units_edit", "format"}},
    {"lin_unit_refresh", {"lin_units_edit"}, {"pressure_unit_edit", "format"}},
    {"linearisation_mode_refresh",
     {"linearisation_mode"},
     {"lin_units_edit", "lin_units", "pressure_unit_edit", "pressure_unit", "format", "display_at_04",
      "display_at_04_OFFLINE", "display_at_20"}},
    {"bias_refresh", {"bias_pressure"}, {"lower_range_value", "upper_range_value"}},
    {"current_span_refresh", {"lower_range_value"}, {"upper_range_value"}},
    {"display_format_refresh", {"upper_range_value", "pressure_unit_edit", "display_at_20"}, {"format"}},
    {"display_at_04_refresh", {"display_at_04"}, {"display_at_20"}},
    {"reset_refresh",
     {"default_values"},
     {"lower_range_value",
      "upper_range_value",
      "bias_pressure",
      "pressure_damping",
      "alarm_selection_code_1",
      "pressure_unit_edit",
      "last_diagnostic",
      "sensor_pressure_min",
      "sensor_pressure_max",
      "int_count_high",
      "temperature_value_min",
      "temperature_value_max",
      "linearisation_mode",
      "display_at_04",
      "display_at_20",
      "lin_units_edit",
      "density_factor",
      "creep_flow_supppress",
      "current_low_limit",
      "low_sensor_cal",
      "high_sensor_cal",
      "temperature_units_edit",
      "user_text",
      "process_connection_p",
      "process_connection_m",
      "gasket",
      "process_diaphragma",
      "fill_liquit",
      "linearization_edit_mode",
      "xy_table_index",
      "xy_table_X",
      "xy_table_Y",
      "totalizer_value",
      "tot_display_select",
      "totalizer_mode",
      "tot_conversion_fact",
      "totalizer_unit_edit",
      "max_alarm_current",
      "zero_correction_value"}},
    {"locking_refresh", {"security_locking"}, {"write_protect"}},
    {"lintab_refresh", {"linearization_edit_mode", "xy_table_index"}, {"xy_table_X", "xy_table_Y"}},
    {"totalizer_unit_refresh", {"totalizer_unit_edit"}, {"totalizer_unit"}},
    {"zero_correction_refresh", {"zero_correction"}, {"zero_correction_value", "low_sensor_cal", "high_sensor_cal"}},
    {"sensor_cal_refresh", {"low_sensor_cal", "high_sensor_cal"}, {"zero_correction_value"}},
    {"security_locking_Relation", {"security_locking"}, {"security_locking"}},
    {"instr_and_softw_no_Relation",
     {"instr_and_softw_no", "instr_and_softw_no_ENUM"},
     {"linearisation_mode", "linearization_edit_mode"}},
    {"instr_and_softw_no_ENUM_Relation", {"instr_and_softw_no"}, {"instr_and_softw_no_ENUM"}},
};

struct UnitCase {
  const char* name;
  const char* unit;
  Names dependents;
};

// Expected unit variable and ordered dependents for each of the five unit relations.
const std::vector<UnitCase> kUnit = {
    {"temperature_units_relation",
     "temperature_units_edit",
     {"temperature_value", "temperature_value_min", "temperature_value_max"}},
    {"measured_parameter_relation",
     "pressure_unit_edit",
     {"lower_range_value", "upper_range_value", "bias_pressure", "low_sensor_cal", "high_sensor_cal",
      "sensor_lower_limit", "sensor_upper_limit", "sensor_pressure", "sensor_pressure_min", "sensor_pressure_max",
      "damped_pressure", "bias_damped_pressure", "zero_correction", "zero_correction_value"}},
    {"lin_unit_relation", "lin_units_edit", {"measured_parameter"}},
    {"percent_unit_relation", "percent_unit", {"creep_flow_supppress", "xy_table_X", "xy_table_Y"}},
    {"totalizer_unit_relation", "totalizer_unit", {"totalizer_value"}},
};

// Gives access to the fixture's host(), dm() and Traced.
class RelationsTest : public testing::ModuleTest {};

// The size check matches the 16 refresh rows counted in the module's table. Whole vectors are
// compared, so a missing, extra or reordered name fails.
TEST_F(RelationsTest, EveryRefreshRelationHasItsTriggersAndDependentsInOrder) {
  ASSERT_EQ(kRefresh.size(), 16u);
  for (const RefreshCase& c : kRefresh) {
    SCOPED_TRACE(c.name);
    auto rel = host().RefreshRelation(c.name);
    ASSERT_NE(rel, nullptr) << "not registered as a refresh relation";
    EXPECT_EQ(NamesOf(rel->triggers), c.triggers);
    EXPECT_EQ(NamesOf(rel->dependents), c.dependents);
  }
}

// unit_written is asserted first, so a relation whose unit was never set fails before its name is
// read.
TEST_F(RelationsTest, EveryUnitRelationHasItsUnitAndDependentsInOrder) {
  for (const UnitCase& c : kUnit) {
    SCOPED_TRACE(c.name);
    auto rel = host().UnitRelation(c.name);
    ASSERT_NE(rel, nullptr) << "not registered as a unit relation";
    ASSERT_TRUE(rel->unit_written);
    EXPECT_EQ(ref::RefName(rel->unit), c.unit);
    EXPECT_EQ(ref::RefKind(rel->unit), kVariableItem);
    EXPECT_EQ(NamesOf(rel->dependents), c.dependents);
  }
}

// Checks the longest list end to end: exactly 39 names, first and last fixed, and one trigger.
TEST_F(RelationsTest, ResetRefreshEndsWithZeroCorrectionValueAfter39Dependents) {
  auto rel = host().RefreshRelation("reset_refresh");
  Names deps = NamesOf(rel->dependents);
  ASSERT_EQ(deps.size(), 39u);
  EXPECT_EQ(deps.front(), "lower_range_value");
  EXPECT_EQ(deps.back(), "zero_correction_value");
  EXPECT_THAT(NamesOf(rel->triggers), ElementsAre("default_values"));
}

// Kind 6 is carried by unit rows and 5 by refresh rows, as the ItemRef.Set calls in the
// registration trace show. The item table is filtered to those two kinds, so other registered
// items do not disturb the comparison. It must then match the same 21 entries in the same order as
// the relation list.
TEST_F(RelationsTest, RelationListHoldsUnitsAndRefreshesInMixedRegistrationOrder) {
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"temperature_units_relation", 6},
      {"measured_parameter_relation", 6},
      {"lin_unit_relation", 6},
      {"percent_unit_relation", 6},
      {"pressure_unit_refresh", 5},
      {"lin_unit_refresh", 5},
      {"linearisation_mode_refresh", 5},
      {"bias_refresh", 5},
      {"current_span_refresh", 5},
      {"display_format_refresh", 5},
      {"display_at_04_refresh", 5},
      {"reset_refresh", 5},
      {"locking_refresh", 5},
      {"lintab_refresh", 5},
      {"totalizer_unit_relation", 6},
      {"totalizer_unit_refresh", 5},
      {"zero_correction_refresh", 5},
      {"sensor_cal_refresh", 5},
      {"security_locking_Relation", 5},
      {"instr_and_softw_no_Relation", 5},
      {"instr_and_softw_no_ENUM_Relation", 5},
  };
  std::vector<std::pair<std::string, std::int32_t>> listed;
  for (const auto& r : host().relation_list().refs) listed.emplace_back(ref::RefName(r), ref::RefKind(r));
  EXPECT_EQ(listed, expected);

  std::vector<std::pair<std::string, std::int32_t>> registered;
  for (const auto& item : host().items().items) {
    std::int32_t kind = ref::RefKind(item->ref);
    if (kind == kRefreshRelationItem || kind == kUnitRelationItem)
      registered.emplace_back(ref::RefName(item->ref), kind);
  }
  EXPECT_EQ(registered, expected);
}

// Every row costs exactly 8 host calls, so 21 rows give 168 trace entries. Block 0 is the first
// unit relation. Block 4, entries 32 to 39, is pressure_unit_refresh, the fifth row and the first
// refresh one. The command list must stay empty.
TEST_F(RelationsTest, RegistrationCallSequence) {
  ref::ItemRefList commands(host().env(), "CommandList");
  ref::ItemRefList relations(host().env(), "RelationList");
  auto trace = Traced([&] { dm().InitRelations(host().model(), commands, relations); });
  EXPECT_THAT(commands.refs, IsEmpty());
  ASSERT_EQ(relations.refs.size(), 21u);
  ASSERT_EQ(trace.size(), 21u * 8);
  // A unit relation, then the first refresh relation.
  EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 8),
              ElementsAre("new UnitRelationDef", "new ItemRef", "ItemRef.Set(\"temperature_units_relation\", 6:i32)",
                          "RelationList.Add(ItemRef(temperature_units_relation,6))",
                          "UnitRelationDef.Define(ItemRef(temperature_units_relation,6), 0:i32, 0:i32)",
                          "UnitRelationDef.AsItem -> ItemInstance", "ComponentModel.Items -> ItemTable",
                          "ItemTable.Add(ItemInstance(temperature_units_relation,6))"));
  EXPECT_THAT(std::vector<std::string>(trace.begin() + 4 * 8, trace.begin() + 5 * 8),
              ElementsAre("new RefreshRelationDef", "new ItemRef", "ItemRef.Set(\"pressure_unit_refresh\", 5:i32)",
                          "RelationList.Add(ItemRef(pressure_unit_refresh,5))",
                          "RefreshRelationDef.Define(ItemRef(pressure_unit_refresh,5), 0:i32, 0:i32)",
                          "RefreshRelationDef.AsItem -> ItemInstance", "ComponentModel.Items -> ItemTable",
                          "ItemTable.Add(ItemInstance(pressure_unit_refresh,5))"));
}

// Variable references show as kind 0. Each Add follows its own Dependents or Triggers getter call,
// because Fill fetches the list again for every name. The whole dependents list is built before
// the triggers list is created.
TEST_F(RelationsTest, RefreshCompletionAttachesDependentsBeforeTriggers) {
  auto rel = std::make_shared<ref::RefreshRelationDef>(host().env());
  std::shared_ptr<IRefreshRelationDef> obj = rel;
  auto trace = Traced([&] { dm().ComputeRefreshSpecifier(host().kernel(), host().model(), "lintab_refresh", obj); });
  EXPECT_THAT(
      trace,
      ElementsAre(
          "new RelationItemList", "RefreshRelationDef.Dependents(RelationItemList)", "new ItemRef",
          "ItemRef.Set(\"xy_table_X\", 0:i32)", "RefreshRelationDef.Dependents -> RelationItemList",
          "RelationItemList.Add(ItemRef(xy_table_X,0))",  //
          "new ItemRef", "ItemRef.Set(\"xy_table_Y\", 0:i32)", "RefreshRelationDef.Dependents -> RelationItemList",
          "RelationItemList.Add(ItemRef(xy_table_Y,0))",  //
          "new RelationItemList", "RefreshRelationDef.Triggers(RelationItemList)", "new ItemRef",
          "ItemRef.Set(\"linearization_edit_mode\", 0:i32)", "RefreshRelationDef.Triggers -> RelationItemList",
          "RelationItemList.Add(ItemRef(linearization_edit_mode,0))",  //
          "new ItemRef", "ItemRef.Set(\"xy_table_index\", 0:i32)", "RefreshRelationDef.Triggers -> RelationItemList",
          "RelationItemList.Add(ItemRef(xy_table_index,0))"));
  // Completion fills the object it was given in place and returns that same object.
  EXPECT_EQ(obj, rel) << "the host's own object comes back";
}

// The unit reference is created and set before any dependents list exists.
TEST_F(RelationsTest, UnitCompletionAttachesTheUnitFirst) {
  auto rel = std::make_shared<ref::UnitRelationDef>(host().env());
  std::shared_ptr<IUnitRelationDef> obj = rel;
  auto trace = Traced([&] { dm().ComputeUnitSpecifier(host().kernel(), host().model(), "lin_unit_relation", obj); });
  EXPECT_THAT(
      trace, ElementsAre("new ItemRef", "ItemRef.Set(\"lin_units_edit\", 0:i32)",
                         "UnitRelationDef.Unit(ItemRef(lin_units_edit,0))", "new RelationItemList",
                         "UnitRelationDef.Dependents(RelationItemList)", "new ItemRef",
                         "ItemRef.Set(\"measured_parameter\", 0:i32)", "UnitRelationDef.Dependents -> RelationItemList",
                         "RelationItemList.Add(ItemRef(measured_parameter,0))"));
}

// The second call installs a new list object, so the pointer differs. The contents are still
// exactly three names, which shows the earlier entries were not appended to again.
TEST_F(RelationsTest, RepeatedCompletionGivesFreshListsOfTheSameContent) {
  auto rel = std::make_shared<ref::RefreshRelationDef>(host().env());
  std::shared_ptr<IRefreshRelationDef> obj = rel;
  dm().ComputeRefreshSpecifier(host().kernel(), host().model(), "zero_correction_refresh", obj);
  auto first = rel->dependents;
  dm().ComputeRefreshSpecifier(host().kernel(), host().model(), "zero_correction_refresh", obj);
  EXPECT_NE(rel->dependents, first);
  EXPECT_THAT(NamesOf(rel->dependents), ElementsAre("zero_correction_value", "low_sensor_cal", "high_sensor_cal"));
  EXPECT_THAT(NamesOf(rel->triggers), ElementsAre("zero_correction"));
}

// A name that is not a relation of the requested kind leaves the object as it came and
// makes no host call at all.
TEST_F(RelationsTest, NamesOfTheOtherKindOrUnknownLeaveObjUntouched) {
  // Covers refresh names asked as a unit relation, a case change, a trailing blank, the empty name
  // and a variable name. The table comparison is exact, so none of them match.
  for (const char* name : {"reset_refresh", "security_locking_Relation", "Lin_unit_relation", "lin_unit_relation ", "",
                           "pressure_unit_edit"}) {
    SCOPED_TRACE(name);
    auto rel = std::make_shared<ref::UnitRelationDef>(host().env());
    std::shared_ptr<IUnitRelationDef> obj = rel;
    std::shared_ptr<IUnitRelationDef> returned;
    // The call returns the object it was passed, which is compared below with the original
    // pointer.
    auto trace = Traced([&] { returned = dm().ComputeUnitSpecifier(host().kernel(), host().model(), name, obj); });
    EXPECT_THAT(trace, IsEmpty());
    EXPECT_EQ(returned, rel);
    EXPECT_EQ(obj, rel);
    EXPECT_FALSE(rel->unit_written);
    EXPECT_EQ(rel->dependents, nullptr);
  }
  // Unit names asked as refresh relations, a case change, and "locking", a prefix of a real row
  // name, all find no row.
  for (const char* name : {"measured_parameter_relation", "totalizer_unit_relation", "Reset_refresh", "locking"}) {
    SCOPED_TRACE(name);
    auto rel = std::make_shared<ref::RefreshRelationDef>(host().env());
    std::shared_ptr<IRefreshRelationDef> obj = rel;
    std::shared_ptr<IRefreshRelationDef> returned;
    auto trace = Traced([&] { returned = dm().ComputeRefreshSpecifier(host().kernel(), host().model(), name, obj); });
    EXPECT_THAT(trace, IsEmpty());
    EXPECT_EQ(returned, rel);
    EXPECT_EQ(rel->dependents, nullptr);
    EXPECT_EQ(rel->triggers, nullptr);
  }
}

// Any name, even one of a relation, is returned unchanged with no host call and no lists attached.
TEST_F(RelationsTest, WriteAsOneSpecifierReturnsObjUnchangedEvenForRelationNames) {
  for (const char* name : {"reset_refresh", "measured_parameter_relation", "anything"}) {
    SCOPED_TRACE(name);
    auto rel = std::make_shared<ref::RefreshRelationDef>(host().env());
    HostObjectPtr obj = rel;
    HostObjectPtr returned;
    auto trace =
        Traced([&] { returned = dm().ComputeWriteAsOneSpecifier(host().kernel(), host().model(), name, obj); });
    EXPECT_THAT(trace, IsEmpty());
    EXPECT_EQ(returned, rel);
    EXPECT_EQ(rel->dependents, nullptr);
  }
}

}  // namespace
}  // namespace gnx
