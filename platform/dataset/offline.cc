#include "platform/dataset/offline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gnx/error.h"
#include "platform/dataset/units.h"
#include "platform/error/fail.h"
#include "platform/layout/layout.h"
#include "platform/methods/services.h"
#include "platform/reference/records.h"
#include "platform/text/multilang.h"

namespace gnx::dataset {
namespace {

// A message from its parts, joined once.
std::string Text(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) text += p;
  return text;
}

constexpr Failure Fail{"dataset"};
constexpr std::int32_t kReadOnlyQualifier = 1;

std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

ref::TypeSpec* TypeOf(const std::shared_ptr<ref::VariableDef>& def) {
  return def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
}

// No device: every send fails at once, naming why.
class NoDevice final : public hart::Transport {
 public:
  hart::TransferResult Transfer(std::span<const std::uint8_t>, std::chrono::milliseconds,
                                const hart::AbortCheck&) override {
    return {.status = hart::TransferStatus::kLinkError, .frame = {}, .error = "working offline, no device"};
  }
  std::string Describe() const override { return "offline"; }
};

void CollectMenu(ref::Host& host, const std::string& menu, std::vector<ListedVariable>& out,
                 std::set<std::string>& seen_menus) {
  if (!seen_menus.insert(menu).second) return;  // a menu met again adds nothing
  auto def = host.Menu(menu);
  if (!def) Fail("the module has no menu `" + menu + "`");
  auto* list = dynamic_cast<ref::MenuItemList*>(def->items.get());
  for (const auto& it : list ? list->items : std::vector<std::shared_ptr<IMenuItemDef>>{}) {
    auto* item = dynamic_cast<ref::MenuItemDef*>(it.get());
    if (!item || !item->ref || ref::RefName(item->ref).empty()) continue;
    const std::string name = ref::RefName(item->ref);
    const std::int32_t kind = ref::RefKind(item->ref);
    if (kind == kMenuItem) {
      CollectMenu(host, name, out, seen_menus);
      continue;
    }
    if (kind != kVariableItem) continue;
    auto q = item->qualifiers.find(kReadOnlyQualifier);
    const bool read_only = q != item->qualifiers.end() && q->second;
    auto at = std::find_if(out.begin(), out.end(), [&](const ListedVariable& v) { return v.name == name; });
    if (at == out.end()) {
      out.push_back({name, read_only});
    } else {
      at->read_only = at->read_only || read_only;
    }
  }
}

// A unit relation: the variable that holds the unit and the variables that follow it.
struct UnitFollowers {
  std::string unit;
  std::vector<std::string> followers;
};

std::vector<UnitFollowers> UnitRelations(ref::Host& host) {
  methods::HostLookup quiet(host);
  std::vector<UnitFollowers> out;
  for (const auto& item : host.items().items) {
    if (ref::RefKind(item->ref) != kUnitRelationItem) continue;
    auto rel = host.UnitRelation(ref::RefName(item->ref));
    if (!rel || !rel->unit) continue;
    UnitFollowers u{.unit = ref::RefName(rel->unit), .followers = {}};
    auto* deps = dynamic_cast<ref::RelationItemList*>(rel->dependents.get());
    for (const auto& d : deps ? deps->refs : std::vector<ItemRefPtr>{}) u.followers.push_back(ref::RefName(d));
    out.push_back(std::move(u));
  }
  return out;
}

// A unit variable's value and the values that follow it as shown, before an edit.
struct UnitState {
  Value unit;
  std::string unit_text;
  std::map<std::string, session::Shown> followers;  // those the file holds
};

std::string UnitText(ref::Host& host, const std::string& unit, const Value& v, const std::string& language) {
  if (v.empty()) return "no unit";
  std::string t = EnumText(host, unit, v, language);
  return t.empty() ? "unit " + v.AsString() : t;
}

UnitState UnitStateOf(session::Session& s, const UnitFollowers& r, const std::set<std::string>& held,
                      const std::string& language) {
  UnitState state;
  state.unit = s.host().values().Get(r.unit);
  state.unit_text = UnitText(s.host(), r.unit, state.unit, language);
  for (const auto& f : r.followers) {
    if (held.count(f) != 0) state.followers.emplace(f, s.Show(f));
  }
  return state;
}

// When the unit of `r` is no longer what it was, converts each value that follows it (but
// `assigned`, set in the new unit) to the new unit, each listed in `changes`. A reading no
// command writes that does not convert leaves `held`; anything else that does not convert
// throws, naming the unit change and the value.
void ConvertFollowers(session::Session& s, const UnitFollowers& r, const UnitState& was, const std::string& assigned,
                      const std::string& language, std::set<std::string>& held, std::vector<OfflineChange>& changes) {
  ref::Host& host = s.host();
  const Value unit = host.values().Get(r.unit);
  if (SameValue(was.unit, unit)) return;
  const auto from = static_cast<std::int32_t>(was.unit.is_number() ? was.unit.AsLong() : -1);
  const auto to = static_cast<std::int32_t>(unit.is_number() ? unit.AsLong() : -1);
  const std::string unit_text = UnitText(host, r.unit, unit, language);
  const std::string change = "`" + r.unit + "` from " + was.unit_text + " to " + unit_text + ": ";
  for (const auto& f : r.followers) {  // in the relation's order
    auto at = was.followers.find(f);
    if (at == was.followers.end() || held.count(f) == 0 || f == assigned) continue;
    const session::Shown& shown = at->second;
    const Value old_value = host.values().Get(f);
    if (old_value.empty() || !old_value.is_number()) continue;
    OfflineChange converted;
    converted.variable = f;
    converted.follows = r.unit;
    converted.before = shown;
    std::optional<double> d = ConvertUnit(old_value.AsDouble(), from, to);
    if (!d && !s.plans().WritePlan(f)) {
      // A reading in a unit that no longer applies: no setting is lost with it.
      held.erase(f);
      converted.removed = true;
      converted.after = shown;
      converted.after.value = Value();
      converted.after.display = "(not in the data set)";
      converted.after.text.clear();
      converted.after.unit.clear();
      changes.push_back(std::move(converted));
      continue;
    }
    if (!d) Fail(Text({change, "`", f, "` follows it and the one unit does not convert to the other"}));
    if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max()) {
      char number[32];
      std::snprintf(number, sizeof number, "%.7g", *d);
      Fail(Text({change, "`", f, "` would be ", number, " ", unit_text, ", beyond a single float"}));
    }
    Value value;
    {
      methods::HostLookup quiet(host);
      const std::shared_ptr<ref::VariableDef> def = host.Variable(f);  // owns the type for the check
      ref::TypeSpec* type = TypeOf(def);
      if (!type) Fail(Text({change, "`", f, "` has no type"}));
      try {
        value = session::CheckValue(f, ValueText(Value(static_cast<float>(*d))), *type, language, s.layouts());
      } catch (const Error& e) {
        Fail(change + e.description());
      }
    }
    host.values().Set(f, value);
    converted.after = s.Show(f);
    changes.push_back(std::move(converted));
  }
}

// The range values of a device variable lie within its sensor limits: the members of the
// module's collections named as the standard variable collection names them.
constexpr std::string_view kLowerSensorLimit = "LOWER_SENSOR_LIMIT";
constexpr std::string_view kUpperSensorLimit = "UPPER_SENSOR_LIMIT";
constexpr std::string_view kRangeValues[] = {"LOWER_RANGE_VALUE", "UPPER_RANGE_VALUE"};
static_assert(std::size(kRangeValues) == 2);

// Each range value the file holds against the sensor limits the file holds beside it.
void CheckRangesAgainstSensorLimits(const Dataset& dataset, ref::Host& host, const std::string& source) {
  methods::HostLookup quiet(host);
  auto number = [&](const std::string& name) -> std::optional<double> {
    const Entry* e = name.empty() ? nullptr : dataset.Find(name);
    if (!e || !e->value.is_number() || !std::isfinite(e->value.AsDouble())) return std::nullopt;
    return e->value.AsDouble();
  };
  for (const auto& item : host.items().items) {
    if (ref::RefKind(item->ref) != kCollectionItem) continue;
    auto collection = host.Collection(ref::RefName(item->ref));
    auto* list = collection ? dynamic_cast<ref::CollectionMemberList*>(collection->members.get()) : nullptr;
    if (!list) continue;
    std::map<std::string, std::string, std::less<>> members;  // member name -> variable
    for (const auto& m : list->members) {
      auto* member = dynamic_cast<ref::CollectionMemberDef*>(m.get());
      if (member && member->name && member->ref) members[*member->name] = ref::RefName(member->ref);
    }
    auto variable = [&](std::string_view member) {
      auto it = members.find(member);
      return it == members.end() ? std::string() : it->second;
    };
    const std::string lower = variable(kLowerSensorLimit);
    const std::string upper = variable(kUpperSensorLimit);
    const std::optional<double> lo = number(lower);
    const std::optional<double> hi = number(upper);
    if (!lo || !hi) continue;
    for (std::string_view member : kRangeValues) {
      const std::string name = variable(member);
      const std::optional<double> v = number(name);
      if (!v || (*v >= *lo && *v <= *hi)) continue;
      Fail(Text({source, ": `", name, "`: value ", Value(static_cast<float>(*v)).AsString(), " is outside its range (",
                 Value(static_cast<float>(*lo)).AsString(), " to ", Value(static_cast<float>(*hi)).AsString(),
                 ", the sensor limits `", lower, "` and `", upper, "` of the file)"}));
    }
  }
}

}  // namespace

ModuleFacts ReadModuleFacts(IKernelInformation& info) {
  ModuleFacts f;
  f.upload_menu = info.StdMenuEntry(1);
  f.print_offline = info.StdMenuEntry(2);
  f.print_online = info.StdMenuEntry(3);
  f.trend_menu = info.StdMenuEntry(4);
  f.server_name = info.ServerName();
  f.version = Trim(info.GetLocalVersion());
  f.manufacturer = info.ManufacturerName();
  f.device_name = info.DeviceName();
  return f;
}

std::vector<ListedVariable> MenuVariables(ref::Host& host, const std::string& menu) {
  methods::HostLookup quiet(host);
  std::vector<ListedVariable> out;
  std::set<std::string> seen;
  CollectMenu(host, menu, out, seen);
  return out;
}

std::vector<std::string> UnitVariables(ref::Host& host, const std::vector<std::string>& variables) {
  methods::HostLookup quiet(host);
  std::vector<std::string> units;
  for (const auto& item : host.items().items) {
    if (ref::RefKind(item->ref) != kUnitRelationItem) continue;
    auto rel = host.UnitRelation(ref::RefName(item->ref));
    if (!rel || !rel->unit) continue;
    auto* deps = dynamic_cast<ref::RelationItemList*>(rel->dependents.get());
    bool wanted = false;
    for (const auto& d : deps ? deps->refs : std::vector<ItemRefPtr>{}) wanted |= Contains(variables, ref::RefName(d));
    const std::string unit = ref::RefName(rel->unit);
    if (wanted && !Contains(units, unit)) units.push_back(unit);
  }
  return units;
}

void LoadValues(ref::Host& host, const Dataset& dataset) {
  for (const auto& [name, e] : dataset.values) host.values().Set(name, e.value);
}

std::string EnumText(ref::Host& host, const std::string& variable, const Value& value, const std::string& language) {
  if (value.empty() || !value.is_number()) return "";
  methods::HostLookup quiet(host);
  auto def = host.Variable(variable);
  ref::TypeSpec* type = TypeOf(def);
  if (!type) return "";
  const double d = value.AsDouble();
  std::string out;
  if (type->type_code == kEnumerated) {
    for (const auto& [v, entry] : type->enum_values) {
      auto* ev = dynamic_cast<ref::EnumValue*>(entry.get());
      if (ev && ev->description && v.AsDouble() == d) out = Trim(text::Select(*ev->description, language));
    }
  } else if (type->type_code == kBitEnumerated) {
    for (const auto& [mask, entry] : type->bit_enum_values) {
      auto* bv = dynamic_cast<ref::BitEnumValue*>(entry.get());
      const auto m = static_cast<std::uint32_t>(mask.AsDouble());
      if (bv && bv->description && (static_cast<std::uint32_t>(d) & m) != 0) {
        out += (out.empty() ? "" : "; ") + Trim(text::Select(*bv->description, language));
      }
    }
  }
  return out;
}

void ValidateDataset(const Dataset& dataset, ref::Host& host, const std::string& source, const std::string& language) {
  LoadValues(host, dataset);
  layout::LayoutReader layouts(host);
  methods::HostLookup quiet(host);
  for (const auto& [name, e] : dataset.values) {
    auto fail = [&, &name = name](const std::string& what) { Fail(Text({source, ": `", name, "`: ", what})); };
    if (!host.items().Find(name, kVariableItem)) fail("the device has no such variable");
    const auto& facts = layouts.TypeOf(name);
    if (facts.type_code != e.type_code) {
      fail("the file has a " + std::string(TypeName(e.type_code)) + ", the device's variable is " +
           (TypeName(facts.type_code).empty() ? "of no type a data set holds"
                                              : "a " + std::string(TypeName(facts.type_code))));
    }
    if (TypeHasSize(e.type_code) && facts.size > 0 && facts.size != e.size) {
      fail("size " + std::to_string(e.size) + " in the file, the device's variable has size " +
           std::to_string(facts.size));
    }
    auto def = host.Variable(name);
    ref::TypeSpec* type = TypeOf(def);
    if (!type) fail("the module gives it no type");
    try {
      (void)session::CheckValue(name, ValueText(e.value), *type, language, layouts);
    } catch (const Error& err) {
      // "`name` value 5 is not in its list (1, 0, 2)" -> "FILE: `name`: value 5 is not ..."
      std::string why = err.description();
      const std::string head = "`" + name + "` ";
      if (why.rfind(head, 0) == 0) why = why.substr(head.size());
      fail(why);
    }
  }
  CheckRangesAgainstSensorLimits(dataset, host, source);
}

Dataset LoadDataset(const std::string& path, ref::Host& host, const std::string& language) {
  Dataset d = ReadDatasetFile(path);
  ValidateDataset(d, host, path, language);
  return d;
}

OfflineView::OfflineView(ref::Host& host, const Dataset& dataset, const std::string& language)
    : none_(std::make_unique<NoDevice>()) {
  LoadValues(host, dataset);
  session::SessionOptions o;
  o.language = language;
  o.engine.retries = 0;
  session_ = std::make_unique<session::Session>(host, *none_, o);
}

OfflineView::~OfflineView() = default;

session::MenuNode OfflineView::Menu(const std::string& menu) { return session_->Menu(menu, 0, false); }

session::Shown OfflineView::Show(const std::string& variable) { return session_->Show(variable); }

std::vector<OfflineChange> SetOffline(Dataset& dataset, ref::Host& host, const ModuleFacts& facts,
                                      const std::vector<std::pair<std::string, std::string>>& assignments,
                                      const std::string& language) {
  // What the offline menus offer, and what they mark read-only.
  std::vector<ListedVariable> offered = MenuVariables(host, facts.offline_menu);
  if (!facts.print_offline.empty()) {
    for (const auto& v : MenuVariables(host, facts.print_offline)) {
      auto at = std::find_if(offered.begin(), offered.end(), [&](const ListedVariable& o) { return o.name == v.name; });
      if (at == offered.end()) {
        offered.push_back(v);
      } else {
        at->read_only = at->read_only || v.read_only;
      }
    }
  }
  OfflineView view(host, dataset, language);
  session::Session& s = view.session();
  layout::LayoutReader& layouts = s.layouts();
  const std::vector<UnitFollowers> relations = UnitRelations(host);
  // What the file holds as the edits go on: what it held, what was set, less what was dropped.
  std::set<std::string> held;
  for (const auto& [name, e] : dataset.values) held.insert(name);

  std::vector<OfflineChange> changes;
  for (const auto& [name, text] : assignments) {
    {
      methods::HostLookup quiet(host);
      if (!host.items().Find(name, kVariableItem)) Fail("the device has no variable `" + name + "`");
    }
    auto at = std::find_if(offered.begin(), offered.end(),
                           [&name = name](const ListedVariable& o) { return o.name == name; });
    if (at == offered.end()) Fail("`" + name + "` is in no offline menu: it is not edited offline");
    if (at->read_only) Fail("`" + name + "` is read-only in the offline menus");
    Value checked;
    {
      methods::HostLookup quiet(host);
      auto def = host.Variable(name);
      if (def->handling_write && !*def->handling_write) Fail("`" + name + "` is read-only at the moment");
      ref::TypeSpec* type = TypeOf(def);
      if (!type) Fail("`" + name + "` has no type");
      checked = session::CheckValue(name, text, *type, language, layouts);
    }
    // The units, and the values that follow them as shown, before the edit.
    std::vector<UnitState> before;
    before.reserve(relations.size());
    for (const auto& r : relations) before.push_back(UnitStateOf(s, r, held, language));
    OfflineChange c;
    c.variable = name;
    c.before = s.Show(name);
    s.RunAction(name, "pre-edit", s.ActionOf(name, "pre-edit"), &c.actions);
    host.values().Set(name, checked);
    s.RunAction(name, "post-edit", s.ActionOf(name, "post-edit"), &c.actions);
    c.after = s.Show(name);
    changes.push_back(std::move(c));
    held.insert(name);
    // Each unit the edit changed (itself or by its actions) takes its values along.
    for (std::size_t i = 0; i < relations.size(); ++i) {
      ConvertFollowers(s, relations[i], before[i], name, language, held, changes);
    }
  }

  // The file takes what it held, as the edits and their actions left it, and what was set.
  Dataset result = dataset;
  result.values.clear();
  for (const auto& name : held) {
    Entry& e = result.values[name];
    const auto& facts_of = layouts.TypeOf(name);
    e.type_code = facts_of.type_code;
    e.size = TypeHasSize(e.type_code) ? facts_of.size : 0;
    e.value = host.values().Get(name);
    e.text = EnumText(host, name, e.value, language);
  }
  // The edits may have moved another value out of its list (a new mode, a new unit list).
  ValidateDataset(result, host, "the edited data set", language);
  dataset = std::move(result);
  return changes;
}

}  // namespace gnx::dataset
