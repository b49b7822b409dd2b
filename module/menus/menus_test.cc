// The 41 menus: labels, items, qualifiers, the conditional simulation item and the items
// whose reference the kernel evaluates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One menu item as the host holds it; `ref` "-" for an item that received no reference
// at all, "" for the empty reference.
struct Item {
  // Reference name as `ItemsOf` reads it. "-" means the item got no Ref call. "" means a Ref call
  // with a null reference. A qualifier other than 1 is appended to this text, so an unexpected
  // qualifier makes the comparison fail.
  std::string ref;
  // Stays -1 unless the item has a non-null reference. An unresolved item therefore never equals a
  // helper-built item with a real kind.
  int kind = -1;
  // Set only when qualifier 1 is present and switched on.
  bool read_only = false;
  bool operator==(const Item&) const = default;
};
// GoogleTest calls this to print an `Item` in failure messages, as {ref,kind}, with ",RO" inside
// the braces for read-only items.
void PrintTo(const Item& i, std::ostream* os) { *os << "{" << i.ref << "," << i.kind << (i.read_only ? ",RO}" : "}"); }

// Shorthands for expected items: V is a writable variable, RO a read-only variable, M a menu and X
// a method. Each takes its kind from the matching constant.
Item V(std::string name) { return {std::move(name), kVariableItem, false}; }
Item RO(std::string name) { return {std::move(name), kVariableItem, true}; }
Item M(std::string name) { return {std::move(name), kMenuItem, false}; }
Item X(std::string name) { return {std::move(name), kMethodItem, false}; }

// Turns a computed menu into comparable `Item`s, in list order, so whole menus can be checked with
// one equality.
std::vector<Item> ItemsOf(const ref::MenuDef& menu) {
  std::vector<Item> items;
  auto* list = dynamic_cast<ref::MenuItemList*>(menu.items.get());
  // A menu without a `MenuItemList` gives one sentinel item. Any expected list then fails, and the
  // failure message shows why.
  if (!list) return {{"<no list>"}};
  for (const auto& i : list->items) {
    auto* item = dynamic_cast<ref::MenuItemDef*>(i.get());
    Item got;
    // Without the `ref_written` check, a Ref call with a null reference and no Ref call would both
    // read as "". The hot_key and device_data tests tell these two cases apart.
    if (!item->ref_written) {
      got.ref = "-";
    } else if (item->ref) {
      got.ref = ref::RefName(item->ref);
      got.kind = ref::RefKind(item->ref);
    }
    // Qualifier 1 switched off changes nothing, so such an item equals a plain V item.
    for (const auto& [code, on] : item->qualifiers) {
      if (code == 1 && on) got.read_only = true;
      if (code != 1) got.ref += "<qualifier " + std::to_string(code) + ">";
    }
    items.push_back(got);
  }
  return items;
}

// `label` is nullopt where the menu procedure must leave the label unset, as for the two print
// menus.
struct ExpectedMenu {
  std::string name;
  std::optional<std::string> label;
  std::vector<Item> items;
};
// Prints only the name, which keeps parameterised test output short.
void PrintTo(const ExpectedMenu& m, std::ostream* os) { *os << m.name; }

// Builds the 42 items of QZLinearisationMenu: for n from 1 to 21, the level variable and then the
// volume variable. For example, the list starts lin_table_1_level, lin_table_1_volume,
// lin_table_2_level.
std::vector<Item> LinearisationTable() {
  std::vector<Item> items;
  for (int n = 1; n <= 21; ++n) {
    items.push_back(V("lin_table_" + std::to_string(n) + "_level"));
    items.push_back(V("lin_table_" + std::to_string(n) + "_volume"));
  }
  return items;
}

// Catalogue order; the items as a full host resolves them, with switch_sim empty.
const std::vector<ExpectedMenu>& Catalogue() {
  // Built once and shared by the parameterised suite and the registration-order test. The order of
  // entries is itself checked against the host's item table, so inserting a menu anywhere changes
  // that test.
  static const std::vector<ExpectedMenu> menus = {
      {"CALIBRATION",
       "CALIBRATION|049GRUNDABGLEICH",
       {V("measured_parameter"), V("lower_range_value"), V("upper_range_value"), X("automatic_4mA"),
        X("automatic_20mA"), V("bias_pressure"), X("automatic_bias"), V("pressure_damping"),
        V("alarm_selection_code_1"), V("pressure_unit_edit")}},
      {"TRANSMITTER_INFO",
       "TRANSMITTER INFO|049TRANSMITTER INFO",
       {V("diagnostic_code"), V("last_diagnostic"), V("instr_and_softw_no"), V("sensor_pressure_min"),
        V("sensor_pressure_max"), V("int_count_high"), V("temperature_value"), V("temperature_value_min"),
        V("temperature_value_max"), V("default_values")}},
      {"LINEARIZATION",
       "LINEARIZATION|049LINEARISIERUNG",
       {V("linearisation_mode"), V("display_at_04"), V("display_at_20"), V("lin_units_edit"), V("density_factor"),
        V("creep_flow_supppress"), V("linearization_edit_mode"), V("xy_table_index"), V("xy_table_X"),
        V("xy_table_Y")}},
      {"ADDITIONAL_FUNCTION",
       "ADDITIONAL FUNCT.|049ZUSATZ FUNKTIONEN",
       {V("output_current"), V("switch_sim"), V("simulation_current"), V("current_low_limit"),
        X("automatic_low_sensor_cal"), X("automatic_high_sensor_cal"), V("sensor_lower_limit"), V("sensor_upper_limit"),
        V("sensor_pressure"), V("temperature_units_edit")}},
      {"USER_INFORMATION",
       "USER INFORMATION|049BENUTZER INFORMAT.",
       {V("tag"), V("user_text"), V("serial_number"), V("sensor_serial_number_matrix"), V("process_connection_p"),
        V("process_connection_m"), V("gasket"), V("process_diaphragma"), V("fill_liquit")}},
      {"matrix_parameters", "MATRIX PARAMETERS|049MATRIX PARAMETER", {M("group_select"), M("device_data")}},
      {"device_data",
       "DEVICE DATA|049GERAETE DATEN",
       {V("tag"), V("descriptor"), V("message"), V("date"), V("device_id"), V("write_protect"), V("universal_revision"),
        V("transmitter_revision"), V("software_revision"), V("hardware_revision")}},
      {"hart_specific",
       "HART OUTPUT|049HART OUTPUT",
       {V("polling_address"), V("response_preambles"), V("burst_mode_select"), V("burst_command_number")}},
      {"root_menu", "Online|fr|Exploitation|de|Online|kt|onnrainn", {M("matrix_parameters"), M("device_data")}},
      {"offline_root_menu", "OFFLINE", {M("__GNX__connection_menu"), M("device_data")}},
      {"hot_key", "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-", {V("percent_range")}},
      {"upload_menu",
       "       ",
       {RO("device_id"), RO("software_revision"), V("tag"), RO("write_protect"), V("descriptor"), V("message"),
        V("date"), RO("universal_revision"), RO("transmitter_revision"), RO("hardware_revision")}},
      {"observe_menu",
       "Observe",
       {V("measured_parameter"), V("output_current"), V("sensor_pressure"), V("temperature_value"),
        V("damped_pressure"), V("bias_damped_pressure")}},
      {"diagnosis_menu",
       "Diagnosis",
       {X("__GNX__ResetCCFMethod"), V("device_status"), V("xmtr_specific_status_0"), V("xmtr_specific_status_1"),
        V("xmtr_specific_status_2")}},
      {"simulation_menu", "Simulation", {V("switch_sim")}},
      {"lock_menu", "LockUnlock", {V("security_locking"), V("write_protect")}},
      {"reset_menu", "Reset", {V("default_values")}},
      {"MEN_SERVICE",
       "SERVICE|049SERVICE",
       {V("max_alarm_current"), X("automatic_zero_correction"), V("zero_correction_value"), V("damped_pressure"),
        V("bias_damped_pressure"), V("security_locking")}},
      {"TOTALIZER",
       "TOTALIZER|049SUMMENZAEHLER",
       {V("totalizer_value"), V("tot_display_select"), V("totalizer_mode"), V("tot_conversion_fact"),
        V("totalizer_unit_edit")}},
      {"menuObserveTrend",
       "Observe",
       {V("measured_parameter"), V("sensor_pressure"), V("temperature_value"), V("totalizer_value"),
        V("output_current")}},
      {"UPLOAD_MENU_DTM", "Offline", {V("tag"), V("descriptor"), V("message"), V("date")}},
      {"group_select",
       "|en|GROUP SELECT|de|GRUPPENWAHL|fr|FONCTIONS|it|SELEZ. GRUPPO",
       {M("CALIBRATION"), M("ADDITIONAL_FUNCTION"), M("TRANSMITTER_INFO"), M("LINEARIZATION"), M("TOTALIZER"),
        M("MEN_SERVICE"), M("USER_INFORMATION")}},
      {"QZLinearisationMenu", "|en|Linearization table|de|Linearisierungstabelle", LinearisationTable()},
      {"UploadMenuDTM",
       "UPLOAD_MENU_DTM",
       {V("instr_and_softw_no_ENUM"),
        V("tag"),
        RO("security_locking"),
        V("descriptor"),
        V("message"),
        V("date"),
        V("linearisation_mode"),
        V("totalizer_mode"),
        V("temperature_units_edit"),
        V("pressure_unit_edit"),
        V("lin_units_edit"),
        V("totalizer_unit_edit"),
        V("display_at_04_OFFLINE"),
        V("display_at_20"),
        V("density_factor"),
        V("creep_flow_supppress"),
        V("pressure_damping"),
        V("alarm_selection_code_1"),
        RO("zero_correction"),
        V("bias_pressure"),
        V("lower_range_value"),
        V("upper_range_value"),
        V("current_low_limit"),
        V("sensor_pressure_min"),
        V("sensor_pressure_max"),
        RO("int_count_high"),
        V("tot_display_select"),
        V("tot_conversion_fact"),
        V("max_alarm_current"),
        V("user_text"),
        V("process_connection_p"),
        V("process_connection_m"),
        V("gasket"),
        V("process_diaphragma"),
        V("fill_liquit"),
        RO("measured_parameter"),
        RO("output_current"),
        RO("sensor_lower_limit"),
        RO("sensor_upper_limit"),
        RO("sensor_pressure"),
        RO("diagnostic_code"),
        RO("last_diagnostic"),
        RO("instr_and_softw_no"),
        RO("sensor_pressure_min"),
        RO("sensor_pressure_max"),
        RO("temperature_value"),
        RO("temperature_value_min"),
        RO("temperature_value_max"),
        RO("linearization_edit_mode"),
        RO("xy_table_index"),
        RO("xy_table_X"),
        RO("xy_table_Y"),
        RO("totalizer_value"),
        RO("zero_correction_value"),
        RO("damped_pressure"),
        RO("bias_damped_pressure"),
        RO("serial_number"),
        RO("sensor_serial_number_matrix"),
        V("device_id"),
        V("write_protect"),
        V("universal_revision"),
        V("transmitter_revision"),
        V("software_revision"),
        V("hardware_revision")}},
      {"OfflineMenuDTM", "Offline", {M("group_select_OFFLINE"), M("device_data")}},
      {"group_select_OFFLINE",
       "|en|GROUP SELECT|de|GRUPPENWAHL|fr|FONCTIONS|it|SELEZ. GRUPPO",
       {M("CALIBRATION_OFFLINE"), M("ADDITIONAL_FUNCTION_OFFLINE"), M("TRANSMITTER_INFO_OFFLINE"),
        M("LINEARIZATION_OFFLINE"), M("TOTALIZER_OFFLINE"), M("MEN_SERVICE_OFFLINE"), M("USER_INFORMATION_OFFLINE")}},
      {"CALIBRATION_OFFLINE",
       "CALIBRATION|049GRUNDABGLEICH",
       {RO("measured_parameter"), V("lower_range_value"), V("upper_range_value"), V("bias_pressure"),
        V("pressure_damping"), V("alarm_selection_code_1"), V("pressure_unit_edit")}},
      {"ADDITIONAL_FUNCTION_OFFLINE",
       "ADDITIONAL FUNCT.|049ZUSATZ FUNKTIONEN",
       {RO("output_current"), V("current_low_limit"), RO("sensor_lower_limit"), RO("sensor_upper_limit"),
        RO("sensor_pressure"), V("temperature_units_edit")}},
      {"TRANSMITTER_INFO_OFFLINE",
       "TRANSMITTER INFO|049TRANSMITTER INFO",
       {RO("diagnostic_code"), RO("last_diagnostic"), RO("instr_and_softw_no"), RO("sensor_pressure_min"),
        RO("sensor_pressure_max"), RO("int_count_high"), RO("temperature_value"), RO("temperature_value_min"),
        RO("temperature_value_max")}},
      {"LINEARIZATION_OFFLINE",
       "LINEARIZATION|049LINEARISIERUNG",
       {V("linearisation_mode"), V("display_at_04_OFFLINE"), V("display_at_20"), V("lin_units_edit"),
        V("density_factor"), V("creep_flow_supppress"), RO("linearization_edit_mode"), RO("xy_table_index"),
        RO("xy_table_X"), RO("xy_table_Y")}},
      {"TOTALIZER_OFFLINE",
       "TOTALIZER|049SUMMENZAEHLER",
       {RO("totalizer_value"), V("tot_display_select"), V("totalizer_mode"), V("tot_conversion_fact"),
        V("totalizer_unit_edit")}},
      {"MEN_SERVICE_OFFLINE",
       "SERVICE|049SERVICE",
       {V("max_alarm_current"), RO("zero_correction_value"), RO("damped_pressure"), RO("bias_damped_pressure"),
        RO("security_locking"), V("instr_and_softw_no_ENUM")}},
      {"USER_INFORMATION_OFFLINE",
       "USER INFORMATION|049BENUTZER INFORMAT.",
       {V("tag"), V("user_text"), RO("serial_number"), RO("sensor_serial_number_matrix"), V("process_connection_p"),
        V("process_connection_m"), V("gasket"), V("process_diaphragma"), V("fill_liquit")}},
      {"__GNX__connection_menu",
       "Communication|de|Kommunikation",
       {V("tag"), RO("polling_address"), V("__GNX__DynAvailTime"), V("__GNX__StaticAvailTime"),
        V("__GNX__RefreshOnConnect")}},
      {"menu_Diagnosis",
       "Diagnosis",
       {X("__GNX__ResetCCFMethod"), V("device_status"), V("xmtr_specific_status_0"), V("xmtr_specific_status_1"),
        V("xmtr_specific_status_2")}},
      {"menu_Header",
       "Header",
       {V("device_type"), V("software_revision"), V("tag"), V("measured_parameter"), V("output_current"),
        V("diagnostic_code"), V("security_locking")}},
      {"menu_Print_Online", std::nullopt, {M("group_select"), M("device_data")}},
      {"menu_Print_Offline", std::nullopt, {M("group_select_OFFLINE"), M("device_data")}},
      {"menu_Reset", "Reset", {V("default_values")}},
      {"menu_Lock", "|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO", {V("security_locking")}},
      {"menu_Simulation", "Simulation", {X("sim_current"), V("switch_sim"), V("simulation_current")}},
  };
  // Returned by reference. `ValuesIn` and the order test read the same static vector.
  return menus;
}

// Fixture for the menu procedure. It drives `dm().ComputeMenuAttrs` against a menu object the test
// owns, so the test can inspect what was written into it.
class MenuTest : public testing::ModuleTest {
 protected:
  // A host-made menu record, completed through ComputeMenuAttrs with the given kernel.
  std::shared_ptr<ref::MenuDef> Compute(const std::string& name, IKernel* kernel = nullptr) {
    // A fresh record each call, so the label and items seen afterwards come only from this one
    // request.
    auto menu = std::make_shared<ref::MenuDef>(host().env());
    std::shared_ptr<IMenuDef> obj = menu;
    // A null `kernel` falls back to the host's own kernel. The steered tests pass a
    // `SteeredKernel` to change what evaluation returns.
    returned_ = dm().ComputeMenuAttrs(kernel ? *kernel : host().kernel(), host().model(), name, obj);
    // `obj` is passed by reference. This check catches a procedure that swaps in its own object
    // instead of filling the host's one.
    EXPECT_EQ(obj, menu) << "Obj must stay the host's own object";
    return menu;
  }
  // The value `ComputeMenuAttrs` returned on the last `Compute`. The unknown-name test compares it
  // with the host's object.
  std::shared_ptr<IMenuDef> returned_;
};

// ---- Every menu of the catalogue ----

class MenuCatalogueTest : public MenuTest, public ::testing::WithParamInterface<ExpectedMenu> {};

// For each catalogue menu, checks the label, the items, the absence of diagnostics and the exact
// shape of every list append and qualifier call.
TEST_P(MenuCatalogueTest, LabelAndItems) {
  const ExpectedMenu& expected = GetParam();
  std::shared_ptr<ref::MenuDef> menu;
  // `Traced` collects the call lines recorded while the lambda runs. The loop below checks the
  // append and qualifier calls among them.
  auto trace = Traced([&] { menu = host().Menu(expected.name); });
  ASSERT_NE(menu, nullptr) << "not registered as a menu";
  EXPECT_EQ(menu->label, expected.label);
  EXPECT_EQ(ItemsOf(*menu), expected.items);
  // With the full host's variables, no catalogue menu logs anything. Logging appears only with the
  // steered kernels further down.
  EXPECT_THAT(host().diagnostics().lines, IsEmpty());
  std::size_t adds = 0;
  for (const std::string& line : trace) {
    if (line.starts_with("MenuItemList.Add(")) {
      ++adds;
      // Every append uses the same two zero arguments, whichever menu or item is involved.
      EXPECT_EQ(line, "MenuItemList.Add(MenuItemDef, 0:i32, 0:i32)");
    }
    if (line.starts_with("MenuItemDef.SetQualifier(")) {
      // Read-only marking is the only qualifier call: code 1 with value -1.
      EXPECT_EQ(line, "MenuItemDef.SetQualifier(1:i32, -1:i16)");
    }
  }
  // The append count must equal the expected item count. A list that is right in the end, but
  // reached through extra appends, still fails here.
  EXPECT_EQ(adds, expected.items.size());
}

// The fourth argument names each instance after its menu, so a failure reads as
// AllMenus/MenuCatalogueTest.LabelAndItems/<menu>.
INSTANTIATE_TEST_SUITE_P(AllMenus, MenuCatalogueTest, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<ExpectedMenu>& info) { return info.param.name; });

// Registration order is read back from the host's item table. Only references of menu kind are
// kept, and table order is taken as registration order.
TEST_F(MenuTest, RegistersTheFortyOneMenusInCatalogueOrder) {
  std::vector<std::string> registered;
  for (const auto& item : host().items().items) {
    if (ref::RefKind(item->ref) == kMenuItem) registered.push_back(ref::RefName(item->ref));
  }
  std::vector<std::string> expected;
  for (const ExpectedMenu& m : Catalogue()) expected.push_back(m.name);
  // Guards the catalogue itself, so a dropped or duplicated entry cannot make both sides agree by
  // accident.
  ASSERT_EQ(expected.size(), 41u);
  EXPECT_EQ(registered, expected);
}

TEST_F(MenuTest, RegistrationCallSequence) {
  ref::ItemRefList commands(host().env(), "CommandList");
  ref::ItemRefList relations(host().env(), "RelationList");
  // `InitMenus` may write to the command and relation lists. The two checks below require that it
  // adds nothing to either.
  auto trace = Traced([&] { dm().InitMenus(host().model(), commands, relations); });
  EXPECT_THAT(commands.refs, IsEmpty());
  EXPECT_THAT(relations.refs, IsEmpty());
  // Each menu registers with the same seven calls, so 41 menus give 287 lines. The first seven,
  // for CALIBRATION, are spelled out below.
  ASSERT_EQ(trace.size(), 41u * 7);
  EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 7),
              ElementsAre("new MenuDef", "new ItemRef", "ItemRef.Set(\"CALIBRATION\", 2:i32)",
                          "MenuDef.Define(ItemRef(CALIBRATION,2))", "MenuDef.AsItem -> ItemInstance",
                          "ComponentModel.Items -> ItemTable", "ItemTable.Add(ItemInstance(CALIBRATION,2))"));
  // The last line is the table insert for menu_Simulation, the final catalogue entry. This
  // confirms the whole catalogue was registered in order.
  EXPECT_EQ(trace.back(), "ItemTable.Add(ItemInstance(menu_Simulation,2))");
}

TEST_F(MenuTest, MenuProcedureCallSequence) {
  // TOTALIZER_OFFLINE is five items: one read-only item followed by four plain ones.
  auto trace = Traced([&] { Compute("TOTALIZER_OFFLINE"); });
  ASSERT_GE(trace.size(), 10u);
  EXPECT_THAT(
      std::vector<std::string>(trace.begin(), trace.begin() + 10),
      ElementsAre("MenuDef.Label(\"TOTALIZER|049SUMMENZAEHLER\")", "new MenuItemList", "MenuDef.Items(MenuItemList)",
                  "new MenuItemDef", "new ItemRef", "ItemRef.Set(\"totalizer_value\", 0:i32)",
                  "MenuItemDef.Ref(ItemRef(totalizer_value,0))", "MenuItemDef.SetQualifier(1:i32, -1:i16)",
                  "MenuDef.Items -> MenuItemList", "MenuItemList.Add(MenuItemDef, 0:i32, 0:i32)"));
  // A plain item: no qualifier call.
  EXPECT_THAT(std::vector<std::string>(trace.begin() + 10, trace.end()),
              ::testing::IsSupersetOf({"ItemRef.Set(\"tot_display_select\", 0:i32)"}));
  // The 34 lines break down as 3 for label and list, 7 for the read-only first item (including
  // SetQualifier) and 6 for each of the four plain items, which make no qualifier call.
  EXPECT_EQ(trace.size(), 10u + 4 * 6);
}

TEST_F(MenuTest, UnknownNamesLeaveObjUntouched) {
  // Name matching is exact. A case change, a trailing space, the empty name, a variable name, a
  // lower-cased menu name and the status display all count as unknown.
  for (const char* name : {"__GNX__status_display", "Root_menu", "root_menu ", "", "tag", "uploadmenudtm"}) {
    SCOPED_TRACE(name);
    std::shared_ptr<ref::MenuDef> menu;
    auto trace = Traced([&] { menu = Compute(name); });
    // An unknown name produces no call at all, and the procedure still returns the object it was
    // given.
    EXPECT_THAT(trace, IsEmpty());
    EXPECT_EQ(returned_, menu);
    EXPECT_FALSE(menu->label.has_value());
    EXPECT_EQ(menu->items, nullptr);
  }
}

// Both print menus are catalogued with a nullopt label. The procedure fills their items but never
// writes a label, so whatever the host set survives.
TEST_F(MenuTest, PrintMenusKeepTheHostsLabel) {
  for (const char* name : {"menu_Print_Online", "menu_Print_Offline"}) {
    SCOPED_TRACE(name);
    auto menu = std::make_shared<ref::MenuDef>(host().env());
    menu->label = "host label";
    std::shared_ptr<IMenuDef> obj = menu;
    dm().ComputeMenuAttrs(host().kernel(), host().model(), name, obj);
    EXPECT_EQ(menu->label, "host label");
    EXPECT_EQ(ItemsOf(*menu).size(), 2u);
  }
}

// Two requests on the same object must not append to the first list. The second attaches a new
// list holding the same two items.
TEST_F(MenuTest, RepeatedRequestAttachesAFreshCompleteList) {
  auto menu = std::make_shared<ref::MenuDef>(host().env());
  std::shared_ptr<IMenuDef> obj = menu;
  dm().ComputeMenuAttrs(host().kernel(), host().model(), "lock_menu", obj);
  auto first = menu->items;
  dm().ComputeMenuAttrs(host().kernel(), host().model(), "lock_menu", obj);
  EXPECT_NE(menu->items, first);
  EXPECT_THAT(ItemsOf(*menu), ElementsAre(V("security_locking"), V("write_protect")));
}

// ---- The upload lists ----

TEST_F(MenuTest, UploadListsQualifyTheSameVariablesDifferently) {
  // UploadMenuDTM holds 64 items. Indices 23 and 24 are writable, among the settings; 43 and 44
  // are read-only, among the readings.
  auto dtm = ItemsOf(*host().Menu("UploadMenuDTM"));
  ASSERT_EQ(dtm.size(), 64u);
  // The peak holds come twice: as settings and, read-only, among the device's readings.
  EXPECT_EQ(dtm[23], V("sensor_pressure_min"));
  EXPECT_EQ(dtm[24], V("sensor_pressure_max"));
  EXPECT_EQ(dtm[43], RO("sensor_pressure_min"));
  EXPECT_EQ(dtm[44], RO("sensor_pressure_max"));

  auto upload = host().Menu("upload_menu");
  // The upload_menu label is exactly seven spaces. It is not trimmed or treated as empty.
  EXPECT_EQ(upload->label, std::string(7, ' '));
  auto plain = ItemsOf(*upload);
  // These six identity variables are read-only in upload_menu but writable in UploadMenuDTM, and
  // never read-only there.
  for (const char* identity : {"device_id", "software_revision", "write_protect", "universal_revision",
                               "transmitter_revision", "hardware_revision"}) {
    SCOPED_TRACE(identity);
    EXPECT_THAT(plain, ::testing::Contains(RO(identity)));
    EXPECT_THAT(dtm, ::testing::Contains(V(identity)));
    EXPECT_THAT(dtm, ::testing::Not(::testing::Contains(RO(identity))));
  }
}

// ---- The conditional item of simulation_menu ----

TEST_F(MenuTest, SimulationCurrentFollowsTheSimulationSwitch) {
  struct Case {
    const char* what;
    std::optional<Value> switch_sim;
    bool shown;
  };
  // Only a value numerically equal to 1 shows the extra item, whatever its type. Absence, 0, 2, -1
  // and 0.5 all hide it.
  const Case cases[] = {
      {"empty counts as 0", std::nullopt, false},
      {"0", Value(std::int16_t{0}), false},
      {"1", Value(std::int16_t{1}), true},
      {"1 as a 32-bit value", Value(std::int32_t{1}), true},
      {"1.0", Value(1.0), true},
      {"2", Value(std::int16_t{2}), false},
      {"-1", Value(std::int16_t{-1}), false},
      {"0.5", Value(0.5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An erased value is the case the catalogue assumes, which is why simulation_menu is listed
    // there with switch_sim alone.
    if (c.switch_sim) {
      host().values().Set("switch_sim", *c.switch_sim);
    } else {
      host().values().Erase("switch_sim");
    }
    auto items = ItemsOf(*Compute("simulation_menu"));
    if (c.shown) {
      EXPECT_THAT(items, ElementsAre(V("switch_sim"), V("simulation_current")));
    } else {
      EXPECT_THAT(items, ElementsAre(V("switch_sim")));
    }
    // Only simulation_menu depends on the switch.
    EXPECT_EQ(ItemsOf(*Compute("ADDITIONAL_FUNCTION"))[2], V("simulation_current"));
    EXPECT_EQ(ItemsOf(*Compute("menu_Simulation")).size(), 3u);
  }
}

TEST_F(MenuTest, SimulationSwitchIsReadAfterAppendingIt) {
  // With the switch at 1, the trace shows the read comes between appending switch_sim and creating
  // the simulation_current item.
  host().values().Set("switch_sim", std::int16_t{1});
  auto trace = Traced([&] { Compute("simulation_menu"); });
  // The switch is read through a fresh `ItemRef` and `Kernel.LookupVariable`, not through the item
  // just appended. The switch_sim item never gets a qualifier call.
  EXPECT_THAT(trace, ElementsAre("MenuDef.Label(\"Simulation\")", "new MenuItemList", "MenuDef.Items(MenuItemList)",
                                 "new MenuItemDef", "new ItemRef", "ItemRef.Set(\"switch_sim\", 0:i32)",
                                 "MenuItemDef.Ref(ItemRef(switch_sim,0))", "MenuDef.Items -> MenuItemList",
                                 "MenuItemList.Add(MenuItemDef, 0:i32, 0:i32)",  //
                                 "new ItemRef", "ItemRef.Set(\"switch_sim\", 0:i32)",
                                 "Kernel.LookupVariable(ItemRef(switch_sim,0)) -> VariableDef",
                                 "VariableDef.Value -> 1:i16",  //
                                 "new MenuItemDef", "new ItemRef", "ItemRef.Set(\"simulation_current\", 0:i32)",
                                 "MenuItemDef.Ref(ItemRef(simulation_current,0))", "MenuDef.Items -> MenuItemList",
                                 "MenuItemList.Add(MenuItemDef, 0:i32, 0:i32)"));
}

TEST_F(MenuTest, SimulationMenuFailsClearlyWhenTheKernelHasNoSwitch) {
  // A host that knows the menus but no variables.
  ref::Host bare(&dm());
  // Menus are registered on a host with no variables, so looking up switch_sim has nothing to
  // find.
  dm().InitMenus(bare.model(), bare.command_list(), bare.relation_list());
  try {
    // The failure surfaces as a thrown `Error` naming switch_sim. Nothing goes to the diagnostics
    // log.
    bare.Menu("simulation_menu");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), ::testing::HasSubstr("switch_sim"));
  }
  EXPECT_THAT(bare.diagnostics().lines, IsEmpty());
}

// ---- Items whose reference the kernel evaluates ----

// The host's kernel, except where a test makes an element or member come out otherwise.
class SteeredKernel final : public IKernel {
 public:
  // Forwards every lookup to the host's kernel. `ElementOf` and `MemberOf` always make the real
  // call first and override its result afterwards.
  explicit SteeredKernel(ref::Host& host) : host_(host), real_(host.kernel()) {}
  VariableDefPtr LookupVariable(const ItemRefPtr& ref) override { return real_.LookupVariable(ref); }
  ArrayDefPtr LookupArray(const ItemRefPtr& ref) override { return real_.LookupArray(ref); }
  CollectionDefPtr LookupCollection(const ItemRefPtr& ref) override { return real_.LookupCollection(ref); }
  ItemInstancePtr ElementOf(const ArrayDefPtr& array, const Value& index) override {
    ItemInstancePtr found = real_.ElementOf(array, index);
    // The real element lookup still happened; only its result is hidden.
    return element_missing ? nullptr : found;
  }
  ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) override {
    ItemInstancePtr found = real_.MemberOf(collection, name);
    // `member_missing` wins over `member_is` when both are set.
    if (member_missing) return nullptr;
    // The member resolves to a new instance built from `member_is`, so evaluation sees that item
    // in place of the real member.
    if (member_is) return std::make_shared<ref::ItemInstance>(host_.env(), member_is, nullptr);
    return found;
  }
  MethodDefPtr LookupMethod(const ItemRefPtr& ref) override { return real_.LookupMethod(ref); }

  bool element_missing = false;
  bool member_missing = false;
  ItemRefPtr member_is;  // the member resolves to this item instead

 private:
  ref::Host& host_;
  ref::Kernel& real_;
};

// Diagnostic lines the evaluation is expected to log, compared as whole strings. The wrong-kind
// text ends in a space, which must be kept.
constexpr const char* kHartVarNothing = R"(5A\\09\\0102\\TA090102.DDL:1449, 15: reference evaluates to Nothing)";
constexpr const char* kHotKeyNothing = R"(5A\\09\\0102\\TA090102.DDL:1525, 30: reference evaluates to Nothing)";
constexpr const char* kHotKeyWrongKind =
    R"(5A\\09\\0102\\TA090102.DDL:1525, 30: reference must evaluate to variables, menus, edit displays, or methods )";

// With the array element missing, device_data still has ten items. The first gets no Ref call at
// all and shows as "-", the rest resolve as usual, and one line is logged.
TEST_F(MenuTest, DeviceDataFirstItemHasNoReferenceWhenTheElementIsMissing) {
  SteeredKernel kernel(host());
  kernel.element_missing = true;
  std::shared_ptr<ref::MenuDef> menu;
  auto trace = Traced([&] { menu = Compute("device_data", &kernel); });
  auto items = ItemsOf(*menu);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0], Item{"-"});
  EXPECT_EQ(items[1], V("descriptor"));
  EXPECT_THAT(host().diagnostics().lines, ElementsAre(kHartVarNothing));
  // Up to the first append, the first item receives no Ref call at all.
  for (const std::string& line : trace) {
    if (line.starts_with("MenuItemList.Add(")) break;
    EXPECT_FALSE(line.starts_with("MenuItemDef.Ref(")) << line;
  }
}

TEST_F(MenuTest, DeviceDataFirstItemIsEvaluatedBeforeTheItemIsAppended) {
  auto trace = Traced([&] { Compute("device_data"); });
  // `at` finds the first occurrence of each line. A line that never appears yields `trace.size()`,
  // which the last check rules out for the append line.
  auto at = [&](const std::string& line) { return std::find(trace.begin(), trace.end(), line) - trace.begin(); };
  auto item = at("new MenuItemDef");
  auto lookup = at("Kernel.LookupArray(ItemRef(hart_var,8)) -> ArrayDef");
  auto ref = at("MenuItemDef.Ref(ItemRef(tag,0))");
  auto add = at("MenuItemList.Add(MenuItemDef, 0:i32, 0:i32)");
  // Order required for the first item: create it, look up the array, set its reference to tag,
  // then append it.
  EXPECT_LT(item, lookup);
  EXPECT_LT(lookup, ref);
  EXPECT_LT(ref, add);
  EXPECT_LT(add, static_cast<long>(trace.size()));
}

TEST_F(MenuTest, HotKeyKeepsItsOneItemWhateverTheEvaluationGives) {
  struct Case {
    const char* what;
    std::function<void(SteeredKernel&)> steer;
    Item item;
    std::vector<std::string> log;
  };
  // Each case steers one evaluation step. When evaluation fails, hot_key keeps its single item,
  // with a null reference written (""), rather than dropping it.
  const Case cases[] = {
      {"resolved to a variable", [](SteeredKernel&) {}, V("percent_range"), {}},
      {"element missing: logged at both steps",
       [](SteeredKernel& k) { k.element_missing = true; },
       Item{""},
       {kHotKeyNothing, kHotKeyNothing}},
      {"member missing", [](SteeredKernel& k) { k.member_missing = true; }, Item{""}, {kHotKeyNothing}},
      {"a menu is accepted",
       [this](SteeredKernel& k) { k.member_is = std::make_shared<ref::ItemRef>(host().env(), "root_menu", 2); },
       M("root_menu"),
       {}},
      {"a method is accepted",
       [this](SteeredKernel& k) { k.member_is = std::make_shared<ref::ItemRef>(host().env(), "sim_current", 4); },
       X("sim_current"),
       {}},
      {"an edit display is accepted",
       [this](SteeredKernel& k) { k.member_is = std::make_shared<ref::ItemRef>(host().env(), "some_display", 3); },
       Item{"some_display", 3},
       {}},
      {"a collection is refused",
       [this](SteeredKernel& k) { k.member_is = std::make_shared<ref::ItemRef>(host().env(), "DTMData", 9); },
       Item{""},
       {kHotKeyWrongKind}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one host, so the log is cleared to compare each case's lines alone.
    host().diagnostics().lines.clear();
    SteeredKernel kernel(host());
    // Steering must happen before `Compute`, since the kernel is consulted during the request.
    c.steer(kernel);
    auto menu = Compute("hot_key", &kernel);
    // The label does not depend on how the item evaluated.
    EXPECT_EQ(menu->label, "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-");
    EXPECT_THAT(ItemsOf(*menu), ElementsAre(c.item));
    EXPECT_EQ(host().diagnostics().lines, c.log);
  }
}

TEST_F(MenuTest, ConnectionMenuFailsWithoutLoggingWhenAMemberIsMissing) {
  SteeredKernel kernel(host());
  kernel.member_missing = true;
  // A missing member in the connection menu ends the request with an `Error`. Unlike hot_key and
  // device_data, it logs nothing first.
  EXPECT_THROW(Compute("__GNX__connection_menu", &kernel), Error);
  EXPECT_THAT(host().diagnostics().lines, IsEmpty());
}

// No evaluation result is cached. Each steered request logs again, and a later request with the
// host's kernel resolves the first item to tag once more.
TEST_F(MenuTest, EvaluatedItemsAreEvaluatedAnewOnEveryRequest) {
  SteeredKernel kernel(host());
  kernel.element_missing = true;
  Compute("device_data", &kernel);
  Compute("device_data", &kernel);
  EXPECT_THAT(host().diagnostics().lines, ElementsAre(kHartVarNothing, kHartVarNothing));
  EXPECT_EQ(ItemsOf(*Compute("device_data"))[0], V("tag"));
}

// ---- Host bindings ----

TEST_F(MenuTest, EveryStandardMenuEntryNamesAMenuExceptTheStatusDisplay) {
  // Ids from -1 to 13 are probed. Empty names are skipped, and each other name must be either the
  // status display or a registered menu with items.
  IKernelInformation& info = module_->kernel_information();
  for (int id = -1; id <= 13; ++id) {
    std::string name = info.StdMenuEntry(id);
    SCOPED_TRACE(id);
    if (name.empty()) continue;
    if (name == "__GNX__status_display") {
      // The status display is not registered, and computing it leaves the object without a list,
      // as for any unknown name.
      EXPECT_EQ(host().Menu(name), nullptr);
      EXPECT_TRUE(Compute(name)->items == nullptr);
    } else {
      auto menu = host().Menu(name);
      ASSERT_NE(menu, nullptr) << name;
      EXPECT_FALSE(ItemsOf(*menu).empty());
    }
  }
}

}  // namespace
}  // namespace gnx
