// Refresh and unit relations: which variables the kernel re-reads after others were
// written, and which variable carries the unit of others. Every entry is a variable named
// on the spot; nothing is evaluated through the kernel.
#include <memory>
#include <string>
#include <string_view>

#include "gnx/error.h"
#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"
#include "module/relations/name_list.h"

namespace gnx::module {
namespace {

// One table row. Unit rows fill unit and leave triggers empty. Refresh rows fill triggers and
// leave unit empty. TableIsSound enforces both cases at compile time.
struct Relation {
  std::string_view name;
  std::int32_t kind;      // kUnitRelationItem or kRefreshRelationItem
  std::string_view unit;  // unit relations: the variable holding the unit code
  NameList triggers;      // refresh relations: written variables that make the dependents stale
  NameList dependents;
};

// In registration order, unit and refresh relations mixed as the DD declares them; each
// kind's dispatch keeps this order among its own rows.
constexpr Relation kRelations[] = {
    {.name = "temperature_units_relation",
     .kind = kUnitRelationItem,
     .unit = "temperature_units_edit",
     .dependents = "temperature_value temperature_value_min temperature_value_max"},
    {.name = "measured_parameter_relation",
     .kind = kUnitRelationItem,
     .unit = "pressure_unit_edit",
     .dependents = "lower_range_value upper_range_value bias_pressure low_sensor_cal high_sensor_cal "
                   "sensor_lower_limit sensor_upper_limit sensor_pressure sensor_pressure_min sensor_pressure_max "
                   "damped_pressure bias_damped_pressure zero_correction zero_correction_value"},
    {.name = "lin_unit_relation",
     .kind = kUnitRelationItem,
     .unit = "lin_units_edit",
     .dependents = "measured_parameter"},
    {.name = "percent_unit_relation",
     .kind = kUnitRelationItem,
     .unit = "percent_unit",
     .dependents = "creep_flow_supppress xy_table_X xy_table_Y"},
    {.name = "pressure_unit_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "pressure_unit_edit",
     .dependents = "lin_units_edit format"},
    {.name = "lin_unit_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "lin_units_edit",
     .dependents = "pressure_unit_edit format"},
    {.name = "linearisation_mode_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "linearisation_mode",
     .dependents = "lin_units_edit lin_units pressure_unit_edit pressure_unit format display_at_04 "
                   "display_at_04_OFFLINE display_at_20"},
    {.name = "bias_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "bias_pressure",
     .dependents = "lower_range_value upper_range_value"},
    {.name = "current_span_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "lower_range_value",
     .dependents = "upper_range_value"},
    {.name = "display_format_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "upper_range_value pressure_unit_edit display_at_20",
     .dependents = "format"},
    {.name = "display_at_04_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "display_at_04",
     .dependents = "display_at_20"},
    {.name = "reset_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "default_values",
     .dependents = "lower_range_value upper_range_value bias_pressure pressure_damping alarm_selection_code_1 "
                   "pressure_unit_edit last_diagnostic sensor_pressure_min sensor_pressure_max int_count_high "
                   "temperature_value_min temperature_value_max linearisation_mode display_at_04 display_at_20 "
                   "lin_units_edit density_factor creep_flow_supppress current_low_limit low_sensor_cal "
                   "high_sensor_cal temperature_units_edit user_text process_connection_p process_connection_m "
                   "gasket process_diaphragma fill_liquit linearization_edit_mode xy_table_index xy_table_X "
                   "xy_table_Y totalizer_value tot_display_select totalizer_mode tot_conversion_fact "
                   "totalizer_unit_edit max_alarm_current zero_correction_value"},
    {.name = "locking_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "security_locking",
     .dependents = "write_protect"},
    {.name = "lintab_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "linearization_edit_mode xy_table_index",
     .dependents = "xy_table_X xy_table_Y"},
    {.name = "totalizer_unit_relation",
     .kind = kUnitRelationItem,
     .unit = "totalizer_unit",
     .dependents = "totalizer_value"},
    {.name = "totalizer_unit_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "totalizer_unit_edit",
     .dependents = "totalizer_unit"},
    {.name = "zero_correction_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "zero_correction",
     .dependents = "zero_correction_value low_sensor_cal high_sensor_cal"},
    {.name = "sensor_cal_refresh",
     .kind = kRefreshRelationItem,
     .triggers = "low_sensor_cal high_sensor_cal",
     .dependents = "zero_correction_value"},
    {.name = "security_locking_Relation",
     .kind = kRefreshRelationItem,
     .triggers = "security_locking",
     .dependents = "security_locking"},
    {.name = "instr_and_softw_no_Relation",
     .kind = kRefreshRelationItem,
     .triggers = "instr_and_softw_no instr_and_softw_no_ENUM",
     .dependents = "linearisation_mode linearization_edit_mode"},
    {.name = "instr_and_softw_no_ENUM_Relation",
     .kind = kRefreshRelationItem,
     .triggers = "instr_and_softw_no",
     .dependents = "instr_and_softw_no_ENUM"},
};

// Checks at compile time that every row has at least one dependent with no empty name. A unit row
// must have a unit and no triggers. Any other row counts as refresh and needs well-formed,
// non-empty triggers and no unit. Adding or removing a row means changing the counts in the return
// line.
constexpr bool TableIsSound() {
  int units = 0;
  int refreshes = 0;
  for (const Relation& r : kRelations) {
    if (!r.dependents.WellFormed() || r.dependents.size() == 0) return false;
    if (r.kind == kUnitRelationItem) {
      ++units;
      if (r.unit.empty() || r.triggers.size() != 0) return false;
    } else {
      ++refreshes;
      if (!r.unit.empty() || !r.triggers.WellFormed() || r.triggers.size() == 0) return false;
    }
  }
  // 5 unit plus 16 refresh rows makes 21, the number of registrations the tests expect.
  return units == 5 && refreshes == 16;
}
// A malformed row becomes a compile error rather than a bad host call at run time.
static_assert(TableIsSound());
// These spot checks pin rows by index. Moving reset_refresh or measured_parameter_relation in the
// table, or changing their dependent counts (39 and 14), breaks the build.
static_assert(kRelations[11].name == "reset_refresh" && kRelations[11].dependents.size() == 39);
static_assert(kRelations[1].name == "measured_parameter_relation" && kRelations[1].dependents.size() == 14);

// The first row of `kind` called `name`: the dispatch rule, within one kind.
const Relation* Find(std::string_view name, std::int32_t kind) {
  // Linear scan with exact comparison, so case and trailing blanks matter. If a name occurs twice
  // within one kind, the earlier row wins. A name that exists only under the other kind gives
  // nullptr: asking for "reset_refresh" as a unit relation finds nothing.
  for (const Relation& r : kRelations) {
    if (r.kind == kind && r.name == name) return &r;
  }
  return nullptr;
}

// Per row, in this order: make a reference with the row's name and kind, append it to the relation
// list, Define the definition with that reference and two zeros, and add the definition's item to
// the model's item table. The tests check this sequence call by call.
template <class Def>
void Register(IComponentModel& cm, IItemRefList& relation_list, const std::shared_ptr<Def>& def, const Relation& row) {
  ItemRefPtr ref = NewRef(cm, row.name, row.kind);
  relation_list.Add(ref);
  def->Define(ref, 0, 0);
  ItemInstancePtr item = def->AsItem();
  // The item table from Items() is used without passing through Require.
  cm.Items()->Add(item);
}

// Each entry is appended through the record's current list, as the DD's generated code does.
template <class Def, class ListOf>
void Fill(IComponentModel& cm, Def& def, const Relation& row, const char* list_name, NameList names, ListOf list_of) {
  // An empty NameList makes no calls. For each name, a variable reference is created and the def's
  // current list is fetched again before the Add. A null list is handed to Require with text such
  // as "dependents list of relation bias_refresh".
  names.ForEach([&](std::string_view name) {
    ItemRefPtr ref = NewRef(cm, name, kVariableItem);
    std::shared_ptr<IRelationItemList> list = list_of(def);
    if (!list) Require(list, std::string(list_name) + " list of relation", row.name);
    list->Add(ref);
  });
}

}  // namespace

// Walks the table in order with both kinds mixed, so the relation list and item table keep the
// table's row order. Each row gets a new definition from the factory that matches its kind.
void RegisterRelations(IComponentModel& ComponentModel, IItemRefList& RelationList) {
  IHostFactory& factory = ComponentModel.Factory();
  for (const Relation& row : kRelations) {
    if (row.kind == kUnitRelationItem) {
      Register(ComponentModel, RelationList, factory.NewUnitRelationDef(), row);
    } else {
      Register(ComponentModel, RelationList, factory.NewRefreshRelationDef(), row);
    }
  }
}

// Returns false if no refresh row has this name, without touching Obj or making any host call.
// Otherwise Obj must be non-null. A new empty list is installed before each fill, so calling again
// replaces the lists instead of appending to the old ones.
bool DispatchRefreshSpecifier(IKernel&, IComponentModel& ComponentModel, const std::string& Name,
                              std::shared_ptr<IRefreshRelationDef>& Obj) {
  const Relation* row = Find(Name, kRefreshRelationItem);
  if (!row) return false;
  IRefreshRelationDef& def = *Obj;
  // Dependents first, then triggers.
  def.Dependents(ComponentModel.Factory().NewRelationItemList());
  Fill(ComponentModel, def, *row, "dependents", row->dependents, [](IRefreshRelationDef& d) { return d.Dependents(); });
  def.Triggers(ComponentModel.Factory().NewRelationItemList());
  Fill(ComponentModel, def, *row, "triggers", row->triggers, [](IRefreshRelationDef& d) { return d.Triggers(); });
  return true;
}

// Same rule as the refresh case: unknown names and refresh-row names return false with no calls.
// The unit reference is set before the dependents list is created.
bool DispatchUnitSpecifier(IKernel&, IComponentModel& ComponentModel, const std::string& Name,
                           std::shared_ptr<IUnitRelationDef>& Obj) {
  const Relation* row = Find(Name, kUnitRelationItem);
  if (!row) return false;
  IUnitRelationDef& def = *Obj;
  def.Unit(NewRef(ComponentModel, row->unit, kVariableItem));
  def.Dependents(ComponentModel.Factory().NewRelationItemList());
  Fill(ComponentModel, def, *row, "dependents", row->dependents, [](IUnitRelationDef& d) { return d.Dependents(); });
  return true;
}

}  // namespace gnx::module
