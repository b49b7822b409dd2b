// The 29 commands against their published layouts: numbers, operations, every field of
// every transaction (variable or reference site, mask, flags, constant) and every
// response code with its whole multi-language text; then the failure paths of the
// reference sites and the host calls the procedure makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ModuleTest;

// ---- expected layouts ----

struct F {
  // These kinds mirror FieldSource. The expected table is written in what the host records hold,
  // not in the catalogue's structs, so a slip made in both places cannot cancel out.
  enum Kind { kVariable, kElementMember, kIndexedElement, kConstant } kind = kVariable;
  // For a site field, this is the name the site should resolve to under the fixture's values. For
  // example, variable_array_unit at index 49 should resolve to lin_units_edit.
  std::string ref;      // the variable, or the item the site resolves to
  // The exact text that opens the log line the site writes when it finds nothing, such as the
  // source text followed by its two position numbers.
  std::string locator;  // reference sites: where the DD writes the expression
  std::int32_t mask = 0;
  bool info = false;
  bool index = false;
  std::int16_t constant = 0;

  // Chained builders, as on the catalogue's Field, so expected rows read like the catalogue rows.
  F Mask(std::int32_t m) const {
    F f = *this;
    f.mask = m;
    return f;
  }
  F Info() const {
    F f = *this;
    f.info = true;
    return f;
  }
  F Index() const {
    F f = *this;
    f.index = true;
    return f;
  }
  // Only these two kinds touch the kernel. NothingLines and Show with resolved set to false use
  // this to pick out the fields that can fail.
  bool site() const { return kind == kElementMember || kind == kIndexedElement; }
};

// Plain variable field; Show writes it as name/0 with mask 0.
F V(std::string name) { return {.kind = F::kVariable, .ref = std::move(name)}; }
// dynamic_variables[n].MEMBER
F Dv(std::string resolves_to, std::string locator) {
  // Member site on dynamic_variables. Both of its steps can fail, so it logs up to twice.
  return {.kind = F::kElementMember, .ref = std::move(resolves_to), .locator = std::move(locator)};
}
// array[index_variable]
F Ix(std::string resolves_to, std::string locator) {
  // Indexed site, resolved with the index variable's current value; it logs at most once.
  return {.kind = F::kIndexedElement, .ref = std::move(resolves_to), .locator = std::move(locator)};
}
// Constant field; Show writes only its type and value.
F K(std::int16_t value) { return {.kind = F::kConstant, .constant = value}; }

// Each must equal the catalogue's source text exactly, since locators are compared as whole
// strings.
const std::string kUniversal = R"(00\\02\\0501\\UNIV5.DDL)";
const std::string kCommon = R"(00\\03\\0701\\COMMON7.DDL)";
const std::string kDevice = R"(5A\\09\\0102\\TA090102.DDL)";
const std::string kUnitPart = R"(5A\\09\\0702\\TV090702.ddl)";

// Every reply opens with the two status bytes.
std::vector<F> Reply(std::vector<F> rest) {
  // Puts the status bytes in front, where the host holds them after AddTransaction prepends them
  // last.
  rest.insert(rest.begin(), {V("response_code"), V("device_status")});
  return rest;
}

// One expected transaction; the reply includes the status bytes through Reply.
struct T {
  std::int32_t number;
  std::vector<F> request;
  std::vector<F> reply;
};

// Type is compared as a plain integer; description is the whole joined text that Description
// builds.
struct Code {
  std::int32_t code;
  std::int32_t type;
  std::string description;
};

// The response codes with their whole texts.
const Code kOk{0, 0, "No specific error|fr|Pas d'erreur spécifique|de|Kein spez.Fehler|kt|tokuteino era-ha arimasenn"};
// Each constant holds the whole expected description, tags included, so any change to a catalogue
// text or its joining shows up here.
const Code kInvalidSelection{2, 3, "Invalid selection|fr|Mauvaise sélection|de|Ungültige Wahl|kt|mukouna senntakudesu"};
const Code kTooHigh{3, 3, "Value was too high|fr|Val trop haute|de|Wert war zu hoch|kt|suutiga takasugimasu"};
const Code kTooLow{4, 3, "Value was too low|fr|Val trop basse|de|Wert w.z.niedrig|kt|suutiga hikusugimasu"};
// Adjacent literals join into one string, so the Japanese segment follows the German with no gap.
const Code kTooFew{5, 6,
                   "Too few data bytes received|fr|Trop peu d'octets reçus|de|Zu wenig Datenbytes empfang"
                   "|kt|tadasiku tuusinnsaremasenndesita"};
const Code kDeviceError{6, 6,
                        "Field device specific error|fr|Erreur spécifique instrument|de|Feldgeräte-spez.Fehler"
                        "|kt|fwi-rudodebaisu era-"};
const Code kWriteProtect{7, 4,
                         "In write protect mode|fr|En mode protection d'écriture|de|Schreibschutz aktiv"
                         "|kt|kakikomikinnsi mo-do"};
const Code kNearest{8, 1,
                    "Set to nearest possible value|fr|Prend la plus proche val possible"
                    "|de|Auf nächstmögl.Wert gesetzt|kt|tikai ataini seltutosimasu"};
// Same code as kNearest but type 2 and English only, so the expected description carries no tags.
const Code kNearestEnglish{8, 2, "Set to nearest possible value"};
// A third code 8 text. Strict ascent lets each command carry at most one of them.
const Code kUpdateInProgress{8, 2,
                             "Update In progress|fr|Mise à jour en cours|de|Aktualis.in Arbeit"
                             "|kt|altupude-to ziltukoutyuudesu"};
const Code kUpdateFail{8, 2,
                       "Update fail|fr|La mise à jour a échoué|de|Fehlerbehebung|kt|altupude-toni siltupaisimasita"};
// English only, so the description is just this text.
const Code kInvalidValue{9, 3, "Invalid value selection"};
const Code kProcessHigh{9, 5,
                        "Applied process too high|fr|Entrée appliquée trop haute|de|Anwendungsprozeß zu hoch"
                        "|kt|nyuuryokutiga takasugimasu"};
const Code kProcessLow{10, 5,
                       "Applied process too low|fr|Entrée appliquée trop basse|de|Anwendungsprozeß z.tief"
                       "|kt|nyuuryokutiga hikusugimasu"};
const Code kMultidrop{11, 4,
                      "In multidrop mode|fr|En mode multipoint|de|Multikommunikat."
                      "|kt|marutidoroltupu mo-doni naltuteimasu"};
// Shares code 14 with kSpanTooSmall; the lower-range command uses this one and the upper-range
// command the other.
const Code kPushedUpper{14, 1,
                        "New lower range value pushed upper range value over upper sensor limit"
                        "|fr|La nouv valeur basse éch repousse la valeur haute éch au-delà du maxi de gamme"
                        "|de|Neuer Meßanfang hat Meßende über die obere Meßbereichsgrenze geschoben"
                        "|kt|atarasii .b.Lower .e.rennzino atainiyori .b.Upper .e.rennzino ataiga "
                        "sennsa-rimiltutowo koemasita"};
const Code kSpanTooSmall{14, 1,
                         "Span too small|fr|Etendue de mesure réglée trop petite|de|Meßsp.zu klein"
                         "|kt|supannwo hirogetekudasai"};
// The last code in every list that has it, since 16 is the highest code used.
const Code kRestricted{16, 4, "Access restricted|fr|Accès limité|de|Zugriff eingeschr|kt|siyouseigennsareteimasu"};

// Operation as an integer: the rows use 0 for read, 1 for write and 2 for command.
struct Expected {
  std::string name;
  std::int32_t number;
  std::int32_t operation;
  std::vector<T> transactions;
  std::vector<Code> codes;
};

// gtest prints a failing parameter by command name instead of dumping the whole row.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.name; }

// Shared by commands 0 and 11. The masks 0xF8 and 0x07 split one byte between two fields, since
// together they give 0xFF.
const std::vector<F> kIdentityReply = Reply({
    K(254),
    V("manufacturer_id"),
    V("device_type"),
    V("request_preambles"),
    V("universal_revision"),
    V("transmitter_revision"),
    V("software_revision"),
    V("hardware_revision").Mask(0xF8),
    V("physical_signaling_code").Mask(0x07),
    V("device_flags"),
    V("device_id"),
});

// Current values under which every indexed site resolves: 49 is display_at_04 in
// variable_array_val and lin_units_edit in variable_array_unit, 0 the format.
constexpr std::int16_t kParameter = 49;
// With format_table_index at 0, the format_table site resolves to the item named format.
constexpr std::int16_t kFormat = 0;

// Built once and kept, in the catalogue's number order. The registration test compares the host's
// order against this vector.
const std::vector<Expected>& Catalogue() {
  static const std::vector<Expected> rows = {
      {"read_unique_identifier", 0, 0, {{0, {}, kIdentityReply}}, {kOk, kDeviceError, kRestricted}},
      {"read_pv",
       1,
       0,
       {{0,
         {},
         Reply({Dv("lin_units", kUniversal + ": 668, 94"), Dv("measured_parameter", kUniversal + ": 668,132")})}},
       {kOk, kDeviceError, kUpdateFail, kRestricted}},
      {"read_pv_current_and_percent_range",
       2,
       0,
       {{0,
         {},
         Reply({Dv("output_current", kUniversal + ": 694, 94"), Dv("percent_range", kUniversal + ": 694,131")})}},
       {kOk, kDeviceError, kUpdateFail, kRestricted}},
      {"read_dynamic_variables_and_pv_current",
       3,
       0,
       {{0,
         {},
         Reply({Dv("output_current", kDevice + ": 139, 39"), Dv("lin_units", kDevice + ": 140, 39"),
                Dv("measured_parameter", kDevice + ": 141, 39"), Dv("temperature_units_edit", kDevice + ": 142, 39"),
                Dv("temperature_value", kDevice + ": 143, 39")})}},
       {kOk, kDeviceError, kUpdateFail, kRestricted}},
      {"write_polling_address",
       6,
       1,
       {{0, {V("polling_address")}, Reply({V("polling_address")})}},
       {kOk, kInvalidSelection, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"read_unique_identifier_with_tag",
       11,
       2,
       {{0, {V("tag")}, kIdentityReply}},
       {kOk, kTooFew, kDeviceError, kRestricted}},
      {"read_message", 12, 0, {{0, {}, Reply({V("message")})}}, {kOk, kDeviceError, kRestricted}},
      {"read_tag_descriptor_date",
       13,
       0,
       {{0, {}, Reply({V("tag"), V("descriptor"), V("date")})}},
       {kOk, kDeviceError, kRestricted}},
      {"read_pv_sensor_info",
       14,
       0,
       {{0,
         {},
         Reply({Dv("sensor_serial_number", kUniversal + ": 928, 64"), Dv("pressure_unit", kUniversal + ": 928,109"),
                Dv("sensor_upper_limit", kUniversal + ": 929, 64"), Dv("sensor_lower_limit", kUniversal + ": 929,107"),
                Dv("sensor_minimum_span", kUniversal + ": 930, 64")})}},
       {kOk, kDeviceError, kRestricted}},
      {"read_pv_output_info",
       15,
       0,
       {{0,
         {},
         Reply({Dv("alarm_selection_code_1", kUniversal + ": 997, 64"),
                Dv("output_transfer_function", kUniversal + ": 997, 99"), Dv("pressure_unit", kUniversal + ": 998, 64"),
                Dv("upper_range_value", kUniversal + ": 998,100"), Dv("lower_range_value", kUniversal + ": 998,142"),
                Dv("pressure_damping", kUniversal + ": 999, 64"), V("write_protect"),
                V("private_label_distributor")})}},
       {kOk, kDeviceError, kRestricted}},
      {"read_final_assembly_number",
       16,
       0,
       {{0, {}, Reply({V("final_assembly_number")})}},
       {kOk, kDeviceError, kRestricted}},
      {"write_message",
       17,
       1,
       {{0, {V("message")}, Reply({V("message")})}},
       {kOk, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"write_tag_descriptor_date",
       18,
       1,
       {{0, {V("tag"), V("descriptor"), V("date")}, Reply({V("tag"), V("descriptor"), V("date")})}},
       {kOk, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"write_final_assembly_number",
       19,
       1,
       {{0, {V("final_assembly_number")}, Reply({V("final_assembly_number")})}},
       {kOk, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"write_pv_damping_value",
       34,
       1,
       {{0, {Dv("pressure_damping", kCommon + ": 130, 48")}, Reply({Dv("pressure_damping", kCommon + ": 135, 78")})}},
       {kOk, kTooHigh, kTooLow, kTooFew, kDeviceError, kWriteProtect, kNearest, kRestricted}},
      {"set_pv_upper_range_value",
       36,
       2,
       {{0, {}, Reply({})}},
       {kOk, kDeviceError, kWriteProtect, kProcessHigh, kProcessLow, kSpanTooSmall, kRestricted}},
      {"set_pv_lower_range_value",
       37,
       2,
       {{0, {}, Reply({})}},
       {kOk, kDeviceError, kWriteProtect, kProcessHigh, kProcessLow, kPushedUpper, kRestricted}},
      {"reset_configuration_change_flag", 38, 2, {{0, {}, Reply({})}}, {kOk, kDeviceError, kWriteProtect, kRestricted}},
      {"enter_exit_fixed_pv_current_mode",
       40,
       2,
       {{0, {Dv("output_current", kCommon + ": 331, 48")}, Reply({Dv("output_current", kCommon + ": 335, 78")})}},
       {kOk, kTooHigh, kTooLow, kTooFew, kDeviceError, kWriteProtect, kMultidrop, kRestricted}},
      {"perform_master_reset", 42, 2, {{0, {}, Reply({})}}, {kOk, kDeviceError, kRestricted}},
      {"set_pv_zero",
       43,
       2,
       {{0, {}, Reply({})}},
       {kOk, kDeviceError, kWriteProtect, kProcessHigh, kProcessLow, kRestricted}},
      {"write_pv_units",
       44,
       1,
       {{0, {Dv("lin_units", kCommon + ": 440, 48")}, Reply({Dv("lin_units", kCommon + ": 445, 78")})}},
       {kOk, kInvalidSelection, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"read_additional_transmitter_status",
       48,
       0,
       {{0, {}, Reply({V("xmtr_specific_status_0"), V("xmtr_specific_status_1"), V("xmtr_specific_status_2")})}},
       {kOk, kDeviceError, kUpdateInProgress, kRestricted}},
      {"write_number_of_response_preambles",
       59,
       1,
       {{0, {V("response_preambles")}, Reply({V("response_preambles")})}},
       {kOk, kTooHigh, kTooLow, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"write_burst_command_number",
       108,
       1,
       {{0, {V("burst_command_number")}, Reply({V("burst_command_number")})}},
       {kOk, kInvalidSelection, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"burst_mode_control",
       109,
       1,
       {{0, {V("burst_mode_select")}, Reply({V("burst_mode_select")})}},
       {kOk, kInvalidSelection, kTooFew, kDeviceError, kWriteProtect, kRestricted}},
      {"read_display_format",
       142,
       0,
       {{0,
         {V("format_table_index").Info().Index()},
         Reply({V("format_table_index"), Ix("format", kDevice + ":2390, 22")})}},
       {kOk, kInvalidSelection, kTooFew}},
      {"read_unit_parameter",
       144,
       0,
       {{1,
         {V("variable_array_index").Info().Index()},
         Reply({V("variable_array_index"), Ix("lin_units_edit", kUnitPart + ": 710, 35"),
                Ix("display_at_04", kUnitPart + ": 711, 34")})},
        {2,
         {V("variable_array_index").Info().Index()},
         Reply({V("variable_array_index"), Ix("lin_units_edit", kUnitPart + ": 726, 35"),
                V("security_locking_DIAGNOSTIC")})},
        {3,
         {V("variable_array_index").Info().Index()},
         Reply({V("variable_array_index"), Ix("lin_units_edit", kUnitPart + ": 742, 35"),
                V("instr_and_softw_no_DIAGNOSTIC")})},
        {4, {K(49), K(0)}, Reply({V("variable_array_index"), V("lin_units"), V("display_at_04_OFFLINE")})}},
       {kOk, kInvalidSelection, kTooFew}},
      {"write_unit_parameter",
       145,
       1,
       {{1,
         {V("variable_array_index").Info().Index(), Ix("lin_units_edit", kUnitPart + ": 791, 35").Info(),
          Ix("display_at_04", kUnitPart + ": 792, 34")},
         Reply({V("variable_array_index"), Ix("lin_units_edit", kUnitPart + ": 799, 35"),
                Ix("display_at_04", kUnitPart + ": 800, 34")})},
        {2,
         {V("variable_array_index").Info().Index(), Ix("lin_units_edit", kUnitPart + ": 809, 35").Info(),
          Ix("display_at_04", kUnitPart + ": 810, 34")},
         Reply({V("variable_array_index"), Ix("lin_units_edit", kUnitPart + ": 817, 35"),
                V("security_locking_DIAGNOSTIC")})},
        {3,
         {K(49), V("lin_units_edit").Info(), V("display_at_04_OFFLINE")},
         Reply({V("variable_array_index"), V("lin_units_edit"), V("display_at_04_OFFLINE")})}},
       {kOk, kInvalidSelection, kTooHigh, kTooLow, kTooFew, kWriteProtect, kNearestEnglish, kInvalidValue,
        kRestricted}},
  };
  // Returned by reference so ValuesIn and the registration test read the same rows.
  return rows;
}

// ---- reading the host's records back ----

std::vector<ref::DataItemDef*> Fields(const std::shared_ptr<IDataItemList>& list) {
  // An empty result means the list was null or not the reference type. An entry is null when an
  // item is not a reference DataItemDef, and Show prints it as not a field.
  std::vector<ref::DataItemDef*> out;
  auto* l = dynamic_cast<ref::DataItemList*>(list.get());
  if (l == nullptr) return out;
  for (const auto& item : l->items) out.push_back(dynamic_cast<ref::DataItemDef*>(item.get()));
  return out;
}

// Returns the transactions in the order the host's list holds them, which is the order
// AddTransaction appended them.
std::vector<ref::TransactionDef*> Transactions(const ref::CommandDef& command) {
  std::vector<ref::TransactionDef*> out;
  for (const auto& t : command.transactions->transactions) out.push_back(dynamic_cast<ref::TransactionDef*>(t.get()));
  return out;
}

std::vector<ref::ResponseCodeDef*> Codes(const ref::CommandDef& command) {
  std::vector<ref::ResponseCodeDef*> out;
  // A record that never got a response-code list yields no codes, as in the unknown-name test.
  auto* list = dynamic_cast<ref::ResponseCodeList*>(command.response_codes.get());
  if (list == nullptr) return out;
  for (const auto& c : list->codes) out.push_back(dynamic_cast<ref::ResponseCodeDef*>(c.get()));
  return out;
}

// A field as the host holds it, in the expected table's terms: what it names (or
// "<empty>"), mask, flags, constant; a site field is compared by what it resolves to.
std::string Show(const ref::DataItemDef& d) {
  // Prints only what was written. Type shows "-" if ItemType was never called, ref shows empty
  // when Ref was called with null, and an unwritten mask or flag is left out altogether.
  std::string out = "type=" + (d.item_type ? std::to_string(*d.item_type) : "-");
  if (d.ref_written)
    out += " ref=" + (d.ref ? ref::RefName(d.ref) + "/" + std::to_string(ref::RefKind(d.ref)) : "<empty>");
  if (d.mask) out += " mask=" + std::to_string(*d.mask);
  if (d.info) out += " info=" + std::to_string(*d.info);
  if (d.index) out += " index=" + std::to_string(*d.index);
  if (d.constant) out += " constant=" + std::to_string(*d.constant);
  return out;
}
// The expected counterpart of the host form. For example, K(49) gives "type=0 constant=49", while
// V("tag").Info() gives "type=1 ref=tag/0 mask=0 info=-1".
std::string Show(const F& f, bool resolved = true) {
  if (f.kind == F::kConstant) return "type=0 constant=" + std::to_string(f.constant);
  // With resolved set to false, only site fields turn into the empty reference; plain variables
  // still resolve when every site fails.
  std::string out = "type=1 ref=" + (resolved || !f.site() ? f.ref + "/0" : std::string("<empty>"));
  // Mask is always printed for a reference field, because AddFields always writes it.
  out += " mask=" + std::to_string(f.mask);
  // Flags print as -1, the value the trace shows for kTrue.
  if (f.info) out += " info=-1";
  if (f.index) out += " index=-1";
  return out;
}
std::vector<std::string> Show(const std::shared_ptr<IDataItemList>& list) {
  std::vector<std::string> out;
  // Comparing these strings lets a failure show the exact field that differs instead of a pointer.
  for (auto* d : Fields(list)) out.push_back(d ? Show(*d) : "<not a field>");
  return out;
}
std::vector<std::string> Show(const std::vector<F>& fields, bool resolved = true) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(Show(f, resolved));
  return out;
}

// What the log holds when every site of a command finds nothing: the sites in the order
// they are built (each list from its last field, request before reply), a member site
// twice because both of its steps fail.
std::vector<std::string> NothingLines(const Expected& e) {
  // Status fields are not sites, so appending them adds nothing here. Example: read_pv yields the
  // 668,132 locator twice and then the 668, 94 locator twice.
  std::vector<std::string> out;
  auto add = [&](const std::vector<F>& fields) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
      if (!it->site()) continue;
      // An indexed site logs once, since it has a single failing step.
      for (int i = 0; i < (it->kind == F::kElementMember ? 2 : 1); ++i) {
        out.push_back(it->locator + ": reference evaluates to Nothing");
      }
    }
  };
  // Transactions in row order, each with its request sites before its reply sites, the same order
  // AddTransaction uses.
  for (const auto& t : e.transactions) {
    add(t.request);
    add(t.reply);
  }
  return out;
}

// The reference kernel with array elements or collection members taken away or replaced.
class EditedKernel final : public IKernel {
 public:
  // Every lookup forwards to the host's kernel except the element and member lookups, which apply
  // the edits below.
  explicit EditedKernel(ref::Host& host) : host_(host) {}
  VariableDefPtr LookupVariable(const ItemRefPtr& r) override { return host_.kernel().LookupVariable(r); }
  ArrayDefPtr LookupArray(const ItemRefPtr& r) override { return host_.kernel().LookupArray(r); }
  CollectionDefPtr LookupCollection(const ItemRefPtr& r) override { return host_.kernel().LookupCollection(r); }
  ItemInstancePtr ElementOf(const ArrayDefPtr& array, const Value& index) override {
    auto* def = dynamic_cast<ref::ArrayDef*>(array.get());
    // no_elements drops every element of every array. missing_elements drops one element by array
    // name and index, and only when the array is the reference type.
    if (no_elements || (def && missing_elements.contains({def->name(), index.AsLong()}))) return nullptr;
    return host_.kernel().ElementOf(array, index);
  }
  ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) override {
    // Missing members are checked before replacements, so a name in both sets finds nothing.
    if (missing_members.contains(name)) return nullptr;
    if (auto it = replaced_members.find(name); it != replaced_members.end()) {
      // Hands back an item of another name and kind. For example, a menu makes the member site
      // fail with "must evaluate to variable" rather than with Nothing.
      auto ref = std::make_shared<ref::ItemRef>(host_.env(), it->second.first, it->second.second);
      return std::make_shared<ref::ItemInstance>(host_.env(), ref, nullptr);
    }
    return host_.kernel().MemberOf(collection, name);
  }
  MethodDefPtr LookupMethod(const ItemRefPtr& r) override { return host_.kernel().LookupMethod(r); }

  // Set before Compute; each test builds its own EditedKernel.
  bool no_elements = false;
  std::set<std::pair<std::string, std::int32_t>> missing_elements;
  std::set<std::string> missing_members;
  // Maps a member name to the name and kind of the item that stands in its place.
  std::map<std::string, std::pair<std::string, std::int32_t>> replaced_members;  // member -> (name, kind)

 private:
  ref::Host& host_;
};

class CommandTest : public ModuleTest {
 protected:
  CommandTest() {
    // Index 49 makes both parameter arrays resolve: value display_at_04 and unit lin_units_edit.
    // Any test that changes it sets it itself.
    host().values().Set("variable_array_index", kParameter);
    host().values().Set("format_table_index", kFormat);
  }

  // A fresh command record completed through `kernel`, as the host would ask for it.
  std::shared_ptr<ref::CommandDef> Compute(IKernel& kernel, const std::string& name) {
    // The reference is set as the host would set it at registration before asking for the
    // attributes.
    auto def = std::make_shared<ref::CommandDef>(host().env());
    def->ref = std::make_shared<ref::ItemRef>(host().env(), name, kCommandItem);
    std::shared_ptr<ICommandDef> obj = def;
    // The call must hand back the same record it was given, not a new one.
    EXPECT_EQ(dm().ComputeCmdAttrs(kernel, host().model(), name, obj), def);
    return def;
  }
  std::shared_ptr<ref::CommandDef> Compute(const std::string& name) { return Compute(host().kernel(), name); }
  // Accumulates over every Compute in a test. Tests that loop clear it first.
  const std::vector<std::string>& Log() { return host().diagnostics().lines; }
};

// ---- every command against its published layout ----

class CommandLayoutTest : public CommandTest, public ::testing::WithParamInterface<Expected> {};

// Under the fixture's values every site resolves, so the log must stay empty.
TEST_P(CommandLayoutTest, NumberOperationTransactionsAndFieldsInWireOrder) {
  const Expected& e = GetParam();
  auto command = Compute(e.name);
  EXPECT_EQ(command->number, e.number);
  EXPECT_EQ(command->operation, e.operation);
  auto transactions = Transactions(*command);
  // ASSERT here, because the loop below indexes both sides by position.
  ASSERT_EQ(transactions.size(), e.transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    SCOPED_TRACE("transaction " + std::to_string(e.transactions[i].number));
    ASSERT_NE(transactions[i], nullptr);
    EXPECT_EQ(transactions[i]->number, e.transactions[i].number);
    // A request without fields still gets its list.
    ASSERT_NE(transactions[i]->request, nullptr);
    ASSERT_NE(transactions[i]->reply, nullptr);
    EXPECT_THAT(Show(transactions[i]->request), ElementsAreArray(Show(e.transactions[i].request))) << "request";
    EXPECT_THAT(Show(transactions[i]->reply), ElementsAreArray(Show(e.transactions[i].reply))) << "reply";
  }
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

// Checks order, code, type, the whole joined text, and an empty help for every code of every
// command.
TEST_P(CommandLayoutTest, ResponseCodesAscendWithTheirWholeTextsAndEmptyHelp) {
  const Expected& e = GetParam();
  auto command = Compute(e.name);
  auto codes = Codes(*command);
  ASSERT_EQ(codes.size(), e.codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE("code " + std::to_string(e.codes[i].code));
    EXPECT_EQ(codes[i]->code, e.codes[i].code);
    EXPECT_EQ(codes[i]->type, e.codes[i].type);
    EXPECT_EQ(codes[i]->description, e.codes[i].description);
    EXPECT_EQ(codes[i]->help, "");
  }
}

// With every element taken away, each site fails and logs at its own locator, yet no field is
// dropped or moved.
TEST_P(CommandLayoutTest, EverySiteLogsItsLocatorAndKeepsItsPlaceWhenNothingResolves) {
  const Expected& e = GetParam();
  EditedKernel kernel(host());
  kernel.no_elements = true;
  auto command = Compute(kernel, e.name);
  EXPECT_THAT(Log(), ElementsAreArray(NothingLines(e)));
  // Still complete: every field in place, site fields with the empty reference.
  auto transactions = Transactions(*command);
  ASSERT_EQ(transactions.size(), e.transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    EXPECT_THAT(Show(transactions[i]->request), ElementsAreArray(Show(e.transactions[i].request, false)));
    EXPECT_THAT(Show(transactions[i]->reply), ElementsAreArray(Show(e.transactions[i].reply, false)));
  }
  // Failed sites do not affect the codes: the whole list is still written.
  EXPECT_EQ(Codes(*command).size(), e.codes.size());
}

// The command name serves as the test name; every name is a valid identifier made of lowercase
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, CommandLayoutTest, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<Expected>& info) { return info.param.name; });

// ---- registration ----

TEST_F(CommandTest, RegistersTheCommandsInIndexOrderInListAndTable) {
  // The expected order is the catalogue order, which ascends by number.
  std::vector<std::string> expected;
  for (const auto& e : Catalogue()) expected.push_back(e.name);
  std::vector<std::string> listed;
  for (const auto& r : host().command_list().refs) {
    EXPECT_EQ(ref::RefKind(r), kCommandItem);
    listed.push_back(ref::RefName(r));
  }
  EXPECT_EQ(listed, expected);
  std::vector<std::string> registered;
  // The item table holds other kinds too, so only command items are kept before comparing.
  for (const auto& item : host().items().items) {
    if (ref::RefKind(item->ref) == kCommandItem) registered.push_back(ref::RefName(item->ref));
  }
  EXPECT_EQ(registered, expected);
}

// Eight host calls per command, for all 29 commands. The relation list handed in must stay empty.
TEST_F(CommandTest, RegistrationCallsTheHostInTheSpecifiedSequenceAndIgnoresTheRelationList) {
  ref::ItemRefList commands(host().env(), "CommandList");
  ref::ItemRefList relations(host().env(), "RelationList");
  auto lines = Traced([&] { dm().InitCommands(host().model(), commands, relations); });
  // 29 commands times 8 calls gives 232 traced lines.
  ASSERT_EQ(lines.size(), 29u * 8u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              ElementsAre("new ItemRef", R"(ItemRef.Set("read_unique_identifier", 1:i32))",
                          "CommandList.Add(ItemRef(read_unique_identifier,1))", "new CommandDef",
                          "CommandDef.Define(ItemRef(read_unique_identifier,1), 0:i32, 0:i32)",
                          "CommandDef.AsItem -> ItemInstance", "ComponentModel.Items -> ItemTable",
                          "ItemTable.Add(ItemInstance(read_unique_identifier,1))"));
  // The trace ends with the last catalogue row's table add, so no call follows the final
  // registration.
  EXPECT_EQ(lines.back(), "ItemTable.Add(ItemInstance(write_unit_parameter,1))");
  EXPECT_EQ(commands.refs.size(), 29u);
  EXPECT_TRUE(relations.refs.empty());
}

// ---- dispatch ----

TEST_F(CommandTest, UnknownOrCaseDifferentNamesLeaveObjUntouched) {
  // Covers different case, trailing and leading spaces, a prefix, the empty name and an extra
  // suffix. None of them may match read_pv or read_pv_sensor_info.
  for (const char* name : {"Read_PV", "READ_PV", "read_pv ", " read_pv", "read_p", "", "read_pv_sensor_info2"}) {
    SCOPED_TRACE(name);
    auto def = std::make_shared<ref::CommandDef>(host().env());
    std::shared_ptr<ICommandDef> obj = def;
    auto lines = Traced([&] { EXPECT_EQ(dm().ComputeCmdAttrs(host().kernel(), host().model(), name, obj), def); });
    EXPECT_EQ(obj, def);
    // No host call at all, not even a lookup, for a name that is not a command.
    EXPECT_THAT(lines, ::testing::IsEmpty());
    EXPECT_FALSE(def->number);
    EXPECT_FALSE(def->operation);
    // A fresh record already has an empty transaction list; it must stay empty.
    EXPECT_TRUE(def->transactions->transactions.empty());
    EXPECT_FALSE(def->response_codes);
  }
}

// One request-free transaction numbered 0. The reply is two status bytes plus the two dynamic
// sites, which resolve to lin_units and measured_parameter.
TEST_F(CommandTest, ReadPvIsOneReadTransactionWithFourReplyFieldsAndFourCodes) {
  auto command = Compute("read_pv");
  EXPECT_EQ(command->number, 1);
  EXPECT_EQ(command->operation, kOperationRead);
  auto transactions = Transactions(*command);
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0]->number, 0);
  EXPECT_THAT(Fields(transactions[0]->request), ::testing::IsEmpty());
  EXPECT_THAT(Show(transactions[0]->reply),
              ElementsAre("type=1 ref=response_code/0 mask=0", "type=1 ref=device_status/0 mask=0",
                          "type=1 ref=lin_units/0 mask=0", "type=1 ref=measured_parameter/0 mask=0"));
  std::vector<std::int32_t> codes;
  for (auto* c : Codes(*command)) codes.push_back(*c->code);
  // The codes of kProcessValueCodes, in order.
  EXPECT_THAT(codes, ElementsAre(0, 6, 8, 16));
}

// A host object the procedure needs but the host does not hand over fails the call with
// an error that names it, never a crash.
TEST_F(CommandTest, MissingHostRecordsFailWithAnErrorNamingThem) {
  // Returns the thrown description, or "no error" if the call returned normally.
  auto failure = [&](std::shared_ptr<ICommandDef> obj) -> std::string {
    try {
      dm().ComputeCmdAttrs(host().kernel(), host().model(), "read_pv", obj);
    } catch (const Error& e) {
      return e.description();
    }
    return "no error";
  };
  // A null record fails before anything is built, with the message naming the record.
  EXPECT_THAT(failure(nullptr), ::testing::HasSubstr("command record"));
  auto without_transactions = std::make_shared<ref::CommandDef>(host().env());
  without_transactions->transactions = nullptr;
  // Without a transaction list the call fails when the first finished transaction is added, and
  // the command name is quoted in the message.
  EXPECT_THAT(failure(without_transactions), ::testing::HasSubstr("transaction list of command 'read_pv'"));
}

// Every request rebuilds the command: transactions go into the list the host hands over,
// and a fresh response-code list replaces the one before.
TEST_F(CommandTest, EachRequestBuildsAnewAndReplacesTheResponseCodeList) {
  auto def = std::make_shared<ref::CommandDef>(host().env());
  std::shared_ptr<ICommandDef> obj = def;
  dm().ComputeCmdAttrs(host().kernel(), host().model(), "write_message", obj);
  auto first_codes = def->response_codes;
  auto first = Transactions(*def)[0];
  // The transactions are cleared between the calls, so the second call's count reflects only what
  // it added.
  def->transactions->transactions.clear();
  dm().ComputeCmdAttrs(host().kernel(), host().model(), "write_message", obj);
  ASSERT_EQ(Transactions(*def).size(), 1u);
  // A new transaction object, not the earlier one reused.
  EXPECT_NE(Transactions(*def)[0], first);
  EXPECT_NE(def->response_codes, first_codes);
  // write_message uses kWriteTextCodes, which has five codes.
  EXPECT_EQ(Codes(*def).size(), 5u);
}

// ---- reference sites that find nothing ----

TEST_F(CommandTest, ParameterNumberInNeitherArrayLogsEachIndexedSiteOnceInBuildOrder) {
  // 38 is not a number in kParameters. Each indexed site finds nothing, while plain and constant
  // fields still resolve.
  host().values().Set("variable_array_index", std::int16_t{38});
  struct Case {
    const char* command;
    std::vector<std::string> lines;
  } cases[] = {
      {"read_unit_parameter",
       {kUnitPart + ": 711, 34", kUnitPart + ": 710, 35", kUnitPart + ": 726, 35", kUnitPart + ": 742, 35"}},
      {"write_unit_parameter",
       {kUnitPart + ": 792, 34", kUnitPart + ": 791, 35", kUnitPart + ": 800, 34", kUnitPart + ": 799, 35",
        kUnitPart + ": 810, 34", kUnitPart + ": 809, 35", kUnitPart + ": 817, 35"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    host().diagnostics().lines.clear();
    auto command = Compute(c.command);
    // Adds the suffix that each Nothing line carries.
    for (auto& line : c.lines) line += ": reference evaluates to Nothing";
    EXPECT_THAT(Log(), ElementsAreArray(c.lines));
    // Transaction 1's unit and value keep their places with the empty reference; the
    // fixed transaction at the end resolves nothing and is whole.
    auto transactions = Transactions(*command);
    auto reply = Show(transactions[0]->reply);
    // Five fields: two status bytes, the index, the unit and the value.
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[3], "type=1 ref=<empty> mask=0");
    EXPECT_EQ(reply[4], "type=1 ref=<empty> mask=0");
    // back() is the fixed-number transaction, 4 for read and 3 for write, whose plain variables
    // still resolve.
    EXPECT_THAT(Show(transactions.back()->reply), ::testing::Contains("type=1 ref=display_at_04_OFFLINE/0 mask=0"));
  }
}

TEST_F(CommandTest, ValueMissingButUnitPresentLogsOnlyTheValueSite) {
  EditedKernel kernel(host());
  // Removes only the value element at 49; the unit array keeps its element.
  kernel.missing_elements.insert({"variable_array_val", kParameter});
  auto command = Compute(kernel, "read_unit_parameter");
  // Only the value site logs; the unit site at 710 resolves.
  EXPECT_THAT(Log(), ElementsAre(kUnitPart + ": 711, 34: reference evaluates to Nothing"));
  auto reply = Show(Transactions(*command)[0]->reply);
  EXPECT_EQ(reply[3], "type=1 ref=lin_units_edit/0 mask=0");
  EXPECT_EQ(reply[4], "type=1 ref=<empty> mask=0");
}

TEST_F(CommandTest, FormatIndexWithoutElementLogsOnceAndEveryRequestLogsAgain) {
  // Index 1 has no element in format_table, so the reply's last field cannot resolve.
  host().values().Set("format_table_index", std::int16_t{1});
  const std::string line = kDevice + ":2390, 22: reference evaluates to Nothing";
  auto first = Compute("read_display_format");
  EXPECT_THAT(Log(), ElementsAre(line));
  EXPECT_EQ(Show(Transactions(*first)[0]->reply).back(), "type=1 ref=<empty> mask=0");
  // The failed site does not affect the three parameter-read codes.
  EXPECT_EQ(Codes(*first).size(), 3u);

  // Nothing is cached between requests, so the same failure logs again.
  Compute("read_display_format");
  EXPECT_THAT(Log(), ElementsAre(line, line));

  // Nothing is kept: with the index back at 0 the same command resolves.
  host().values().Set("format_table_index", kFormat);
  auto third = Compute("read_display_format");
  // Still two lines: the third request resolves and logs nothing.
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(Show(Transactions(*third)[0]->reply).back(), "type=1 ref=format/0 mask=0");
}

TEST_F(CommandTest, DynamicVariableStepsThatFailLogAtTheirSites) {
  const std::string nothing = ": reference evaluates to Nothing";
  struct Case {
    const char* label;
    void (*edit)(EditedKernel&);
    const char* command;
    std::vector<std::string> lines;
    // Reply fields as Show prints them, without the two status bytes.
    std::vector<std::string> reply;  // after the status bytes
  } cases[] = {
      {"no element 1",
       [](EditedKernel& k) {
         // Both member sites of read_pv fail at both steps, so each locator appears twice, the
         // reply's last field first.
         k.missing_elements.insert({"dynamic_variables", 1});
       },
       "read_pv",
       {kUniversal + ": 668,132" + nothing, kUniversal + ": 668,132" + nothing, kUniversal + ": 668, 94" + nothing,
        kUniversal + ": 668, 94" + nothing},
       {"type=1 ref=<empty> mask=0", "type=1 ref=<empty> mask=0"}},
      {"no member PERCENT_RANGE",
       [](EditedKernel& k) { k.missing_members.insert("PERCENT_RANGE"); },
       "read_pv_current_and_percent_range",
       {kUniversal + ": 694,131" + nothing},
       {"type=1 ref=output_current/0 mask=0", "type=1 ref=<empty> mask=0"}},
      {"member is a menu",
       [](EditedKernel& k) {
         // DIGITAL_VALUE now resolves to a menu. Only that site fails, with the
         // must-evaluate-to-variable message, while DIGITAL_UNITS still resolves.
         k.replaced_members["DIGITAL_VALUE"] = {"hot_key", kMenuItem};
       },
       "read_pv",
       {kUniversal + ": 668,132: reference must evaluate to variable"},
       {"type=1 ref=lin_units/0 mask=0", "type=1 ref=<empty> mask=0"}},
      {"secondary variable missing",
       [](EditedKernel& k) {
         // Only the two element 2 sites fail; the three element 1 sites ahead of them resolve.
         k.missing_elements.insert({"dynamic_variables", 2});
       },
       "read_dynamic_variables_and_pv_current",
       {kDevice + ": 143, 39" + nothing, kDevice + ": 143, 39" + nothing, kDevice + ": 142, 39" + nothing,
        kDevice + ": 142, 39" + nothing},
       {"type=1 ref=output_current/0 mask=0", "type=1 ref=lin_units/0 mask=0", "type=1 ref=measured_parameter/0 mask=0",
        "type=1 ref=<empty> mask=0", "type=1 ref=<empty> mask=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host().diagnostics().lines.clear();
    EditedKernel kernel(host());
    c.edit(kernel);
    auto command = Compute(kernel, c.command);
    EXPECT_THAT(Log(), ElementsAreArray(c.lines));
    auto reply = Show(Transactions(*command)[0]->reply);
    // Guarded before skipping the two status bytes.
    ASSERT_GE(reply.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(reply.begin() + 2, reply.end()), ElementsAreArray(c.reply));
    // All three commands use kProcessValueCodes, which has four codes.
    EXPECT_EQ(Codes(*command).size(), 4u);
  }
}

// ---- the host calls of one command ----

TEST_F(CommandTest, WritePollingAddressCallsTheHostInTheSpecifiedSequence) {
  auto def = std::make_shared<ref::CommandDef>(host().env());
  std::shared_ptr<ICommandDef> obj = def;
  auto lines = Traced([&] { dm().ComputeCmdAttrs(host().kernel(), host().model(), "write_polling_address", obj); });
  // A plain variable field costs eight host calls. The mask is written even at 0, and the list is
  // fetched anew for every add.
  auto field = [](const std::string& variable, const char* list) {
    return std::vector<std::string>{"new DataItemDef",
                                    "DataItemDef.ItemType(1:i32)",
                                    "new ItemRef",
                                    "ItemRef.Set(\"" + variable + "\", 0:i32)",
                                    "DataItemDef.Ref(ItemRef(" + variable + ",0))",
                                    "DataItemDef.Mask(0:i32)",
                                    std::string("TransactionDef.") + list + " -> DataItemList",
                                    "DataItemList.Add(DataItemDef, 1:i32, 0:i32)"};
  };
  // Seven calls per code, ending with the list fetched from the command and the add.
  auto code = [](const Code& c) {
    return std::vector<std::string>{"new ResponseCodeDef",
                                    "ResponseCodeDef.Code(" + std::to_string(c.code) + ":i32)",
                                    "ResponseCodeDef.Type(" + std::to_string(c.type) + ":i32)",
                                    "ResponseCodeDef.Description(\"" + c.description + "\")",
                                    "ResponseCodeDef.Help(\"\")",
                                    "CommandDef.ResponseCodes -> ResponseCodeList",
                                    "ResponseCodeList.Add(ResponseCodeDef)"};
  };
  // Number and operation come first, then the transaction with its request list created before any
  // field is built.
  std::vector<std::string> expected = {"CommandDef.Number(6:i32)", "CommandDef.Operation(1:i32)",
                                       "new TransactionDef",       "TransactionDef.Number(0:i32)",
                                       "new DataItemList",         "TransactionDef.Request(DataItemList)"};
  auto append = [&](const std::vector<std::string>& more) {
    expected.insert(expected.end(), more.begin(), more.end());
  };
  append(field("polling_address", "Request"));
  // The reply list is created only after the request is done.
  append({"new DataItemList", "TransactionDef.Reply(DataItemList)"});
  append(field("polling_address", "Reply"));
  // device_status is added before response_code because each add prepends, which leaves
  // response_code first on the wire.
  append(field("device_status", "Reply"));
  append(field("response_code", "Reply"));
  // The transaction joins the command's list only after both lists are filled; then the new code
  // list is set.
  append({"CommandDef.Transactions -> TransactionList", "TransactionList.Add(TransactionDef)", "new ResponseCodeList",
          "CommandDef.ResponseCodes(ResponseCodeList)"});
  // Codes are added in kSelectionCodes order.
  for (const Code& c : {kOk, kInvalidSelection, kTooFew, kDeviceError, kWriteProtect, kRestricted}) append(code(c));
  EXPECT_THAT(lines, ElementsAreArray(expected));
}

// An indexed site is evaluated while its field is built, between item type and reference:
// the array first, then the index's current value, then the element.
TEST_F(CommandTest, IndexedSiteIsEvaluatedInsideItsFieldArrayThenIndexThenElement) {
  auto def = std::make_shared<ref::CommandDef>(host().env());
  std::shared_ptr<ICommandDef> obj = def;
  auto lines = Traced([&] { dm().ComputeCmdAttrs(host().kernel(), host().model(), "read_display_format", obj); });
  // Starts from the reply list's creation. The reply is built last field first, so the indexed
  // site is the first field traced.
  auto begin = std::find(lines.begin(), lines.end(), "TransactionDef.Reply(DataItemList)");
  // At least 18 lines must remain: this marker plus the 17 checked after it.
  ASSERT_GE(lines.end() - begin, 18);
  EXPECT_THAT(
      std::vector<std::string>(begin + 1, begin + 18),
      ElementsAre("new DataItemDef", "DataItemDef.ItemType(1:i32)", "new ItemRef",
                  R"(ItemRef.Set("format_table", 8:i32))", "Kernel.LookupArray(ItemRef(format_table,8)) -> ArrayDef",
                  "ArrayDef.AsItem -> ItemInstance", "new ItemRef", R"(ItemRef.Set("format_table_index", 0:i32))",
                  "Kernel.LookupVariable(ItemRef(format_table_index,0)) -> VariableDef", "VariableDef.Value -> 0:i16",
                  "ItemInstance.Array -> ArrayDef", "Kernel.ElementOf(ArrayDef, 0:i16) -> ItemInstance(format)",
                  "ItemInstance.Ref -> ItemRef(format,0)", "DataItemDef.Ref(ItemRef(format,0))",
                  "DataItemDef.Mask(0:i32)", "TransactionDef.Reply -> DataItemList",
                  "DataItemList.Add(DataItemDef, 1:i32, 0:i32)"));
}

// Flags and constants: a flag is written only to set it, after the mask; a constant
// field gets its value and nothing else.
TEST_F(CommandTest, FlaggedAndConstantFieldsWriteOnlyWhatTheyCarry) {
  auto def = std::make_shared<ref::CommandDef>(host().env());
  std::shared_ptr<ICommandDef> obj = def;
  // The trace spans all three transactions; the checks below locate their parts by marker lines.
  auto lines = Traced([&] { dm().ComputeCmdAttrs(host().kernel(), host().model(), "write_unit_parameter", obj); });
  // Transaction 3's request, built last field first: display_at_04_OFFLINE, lin_units_edit (info), 49.
  auto begin = std::find(lines.begin(), lines.end(), "TransactionDef.Number(3:i32)");
  ASSERT_NE(begin, lines.end());
  // Skips the transaction number, the new list and the Request call. The 8, 9 and 5 are the calls
  // for the plain field, the info field with its extra Info call, and the constant field.
  std::vector<std::string> request(begin + 3, begin + 3 + 8 + 9 + 5);
  EXPECT_THAT(request,
              ElementsAre("new DataItemDef", "DataItemDef.ItemType(1:i32)", "new ItemRef",
                          R"(ItemRef.Set("display_at_04_OFFLINE", 0:i32))",
                          "DataItemDef.Ref(ItemRef(display_at_04_OFFLINE,0))", "DataItemDef.Mask(0:i32)",
                          "TransactionDef.Request -> DataItemList", "DataItemList.Add(DataItemDef, 1:i32, 0:i32)",
                          // lin_units_edit, info only
                          "new DataItemDef", "DataItemDef.ItemType(1:i32)", "new ItemRef",
                          R"(ItemRef.Set("lin_units_edit", 0:i32))", "DataItemDef.Ref(ItemRef(lin_units_edit,0))",
                          "DataItemDef.Mask(0:i32)", "DataItemDef.Info(-1:i16)",
                          "TransactionDef.Request -> DataItemList", "DataItemList.Add(DataItemDef, 1:i32, 0:i32)",
                          // the constant 49
                          "new DataItemDef", "DataItemDef.ItemType(0:i32)", "DataItemDef.Constant(49:i16)",
                          "TransactionDef.Request -> DataItemList", "DataItemList.Add(DataItemDef, 1:i32, 0:i32)"));
  // The index field of transaction 1's request sets info, then index.
  auto info = std::find(lines.begin(), lines.end(), "DataItemDef.Ref(ItemRef(variable_array_index,0))");
  ASSERT_NE(info, lines.end());
  // The mask comes first, then the flags in the order info and index.
  EXPECT_THAT(std::vector<std::string>(info + 1, info + 4),
              ElementsAre("DataItemDef.Mask(0:i32)", "DataItemDef.Info(-1:i16)", "DataItemDef.Index(-1:i16)"));
}

}  // namespace
}  // namespace gnx::module
