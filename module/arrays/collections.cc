// The device's three collections. The kernel answers MemberOf from the member lists
// completed here, keyed by member name.
#include <optional>
#include <span>
#include <string_view>

#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"

namespace gnx::module {
namespace {

// Every member of this device names a variable.
struct Member {
  // name is the key that the kernel's MemberOf matches exactly; variable is the variable that the
  // member's ref names.
  std::string_view name;
  std::string_view variable;
  std::string_view description;  // empty text where the DD gives none
  // Empty when the table gives none. Help is still written, with empty text.
  std::string_view help;
};

// Fifteen members of the level collection. pressure_unit appears twice, under SENSOR_UNITS and
// RANGE_UNITS, so variables may repeat while member names stay unique. DIGITAL_VALUE gives no
// description and gets empty text.
constexpr Member kVarCollectionLevel1[] = {
    {.name = "DIGITAL_UNITS", .variable = "lin_units", .description = "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni"},
    {.name = "DIGITAL_VALUE", .variable = "measured_parameter"},
    {.name = "ANALOG_VALUE", .variable = "output_current", .description = "AO|fr|AO|de|Analogausgang|kt|.b.AO.e."},
    {.name = "PERCENT_RANGE", .variable = "percent_range", .description = "%-RANGE"},
    {.name = "SENSOR_UNITS",
     .variable = "pressure_unit",
     .description = "Snsr unit|fr|Unité capt|de|Sensoreinheit|kt|sennsa-rimiltuto"},
    {.name = "UPPER_SENSOR_LIMIT",
     .variable = "sensor_upper_limit",
     .description = "USL|fr|MaxG|de|Ob.Meßb.grenze|kt|.b.USL.e."},
    {.name = "LOWER_SENSOR_LIMIT",
     .variable = "sensor_lower_limit",
     .description = "LSL|fr|MinG|de|Unt.Meßb.grenze|kt|.b.LSL.e."},
    {.name = "MINIMUM_SPAN",
     .variable = "sensor_minimum_span",
     .description = "Min span|fr|EMR mini|de|Min.Meßspanne|kt|saisyou supann"},
    {.name = "SENSOR_SERIAL_NUMBER",
     .variable = "sensor_serial_number",
     .description = "Snsr s/n|fr|N° série capt|de|Sensor Seriennr.|kt|sennsa- .b.S/N.e."},
    {.name = "ALARM_CODE",
     .variable = "alarm_selection_code_1",
     .description = "AO Alrm typ|fr|Type al SA|de|An.ausg.Alarmtyp|kt|.b.AO .e.ara-mutaipu"},
    {.name = "TRANSFER_FUNCTION",
     .variable = "output_transfer_function",
     .description = "Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu"},
    {.name = "RANGE_UNITS",
     .variable = "pressure_unit",
     .description = "Rnge unit|fr|Unité échelle|de|Einheit|kt|rennzi tanni"},
    {.name = "UPPER_RANGE_VALUE", .variable = "upper_range_value", .description = "URV|fr|VHE|de|Meßende|kt|.b.URV.e."},
    {.name = "LOWER_RANGE_VALUE",
     .variable = "lower_range_value",
     .description = "LRV|fr|VBE|de|Meßanfang|kt|.b.LRV.e."},
    {.name = "DAMPING_VALUE", .variable = "pressure_damping", .description = "Damp|fr|Amort|de|Dämpfung|kt|dannpinngu"},
};
// Ties the size to the fifteen members the tests expect; adding or removing a member fails the
// build until this count is updated.
static_assert(std::size(kVarCollectionLevel1) == 15);

// The two help texts are the DD's help identifiers, shipped as they stand.
constexpr Member kTemperature[] = {
    {.name = "DIGITAL_UNITS",
     .variable = "temperature_units_edit",
     .description = "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni",
     .help = "temperature_digital_units_help"},
    {.name = "DIGITAL_VALUE",
     .variable = "temperature_value",
     .description = "SENSOR TEMPERAT.|049SENSOR TEMPERAT.",
     .help = "temperature_digital_value_help"},
};

// The host's connection settings read these two; "ADDRESSNr" keeps its mixed case.
constexpr Member kDtmData[] = {
    {.name = "TAG", .variable = "tag"},
    {.name = "ADDRESSNr", .variable = "polling_address"},
};

// One collection: its registered name, an optional label and its members in append order.
struct CollectionRow {
  std::string_view name;
  std::optional<std::string_view> label;  // none: the host's label stays as it was
  std::span<const Member> members;
};

// RegisterCollections follows this order when it registers the collections.
constexpr CollectionRow kCollections[] = {
    {.name = "var_collection_level_1",
     .label = "Lvl|fr|Niveau|de|Füllstand|kt|reberu",
     .members = kVarCollectionLevel1},
    {.name = "temperature",
     .label = "Snsr temp|fr|Temp capt|de|Sensortemperatur|kt|sennsa- onndo",
     .members = kTemperature},
    {.name = "DTMData", .members = kDtmData},
};
static_assert(std::size(kCollections) == 3);

// Writes the label first when one is given, then attaches a fresh member list. Each member is
// built with its name, a variable ref, a description and help, then appended through
// collection.Members(), which is the list just attached. Because the list is new on each call, a
// second completion yields a new complete list rather than adding to the earlier one.
void CompleteCollection(IComponentModel& ComponentModel, ICollectionDef& collection, const CollectionRow& row) {
  IHostFactory& host = ComponentModel.Factory();
  if (row.label) collection.Label(std::string(*row.label));
  collection.Members(host.NewCollectionMemberList());
  for (const Member& m : row.members) {
    std::shared_ptr<ICollectionMemberDef> member = host.NewCollectionMemberDef();
    member->Name(std::string(m.name));
    member->Ref(NewRef(ComponentModel, m.variable, kVariableItem));
    member->Description(std::string(m.description));
    member->Help(std::string(m.help));
    collection.Members()->Add(member);
  }
}

}  // namespace

// Registers one empty collection definition per row, in table order. Labels and members are not
// written here; DispatchCollectionAttrs writes them.
void RegisterCollections(IComponentModel& ComponentModel) {
  for (const CollectionRow& row : kCollections) {
    RegisterItem(ComponentModel, ComponentModel.Factory().NewCollectionDef(), row.name, kCollectionItem);
  }
}

bool DispatchCollectionAttrs(IKernel&, IComponentModel& ComponentModel, const std::string& Name,
                             CollectionDefPtr& Obj) {
  // Looks the name up in kCollections. An unknown name returns false before Obj is touched,
  // leaving the caller's object as it was.
  const CollectionRow* row = FindByName<CollectionRow>(kCollections, Name);
  if (row == nullptr) return false;
  CompleteCollection(ComponentModel, *Obj, *row);
  // true tells the caller that the name belonged to this table and that Obj has been completed.
  return true;
}

}  // namespace gnx::module
