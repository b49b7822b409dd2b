/*
 * Builds two lookup maps once, at construction, from the host's refresh and unit relations, and
 * answers every later query from them. A trigger maps to its dependents in first-seen order, each
 * name once; a dependent maps to the variable whose value is its unit code. MarkStale walks the
 * trigger map for a set of written names and flags each dependent once in a value store. UnitText
 * turns the unit variable's current value into the description of the matching enumeration entry.
 */
#include "platform/engine/relations.h"

#include <algorithm>

#include "platform/reference/records.h"
#include "platform/reference/trace.h"
#include "platform/text/multilang.h"

namespace gnx::engine {
namespace {

// Names in list order, skipping null references; a list that is null or not a
// ref::RelationItemList yields none.
std::vector<std::string> Names(const std::shared_ptr<IRelationItemList>& list) {
  std::vector<std::string> names;
  auto* l = dynamic_cast<ref::RelationItemList*>(list.get());
  for (const auto& r : l ? l->refs : std::vector<ItemRefPtr>{}) {
    if (r) names.push_back(ref::RefName(r));
  }
  return names;
}

}  // namespace

Relations::Relations(ref::Host& host) : host_(host) {
  ref::Trace::Pause pause(&host.trace());
  std::vector<std::pair<std::string, std::int32_t>> items;
  for (const auto& item : host.items().items) items.emplace_back(ref::RefName(item->ref), ref::RefKind(item->ref));
  for (const auto& [name, kind] : items) {
    if (kind == kRefreshRelationItem) {
      auto r = host.RefreshRelation(name);
      if (!r) continue;
      std::vector<std::string> dependents = Names(r->dependents);
      for (const auto& trigger : Names(r->triggers)) {
        // A trigger named by several relations collects all their dependents in one list, each
        // name once.
        auto& list = dependents_[trigger];
        for (const auto& d : dependents) {
          if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
        }
      }
    } else if (kind == kUnitRelationItem) {
      auto u = host.UnitRelation(name);
      if (!u || !u->unit) continue;
      // emplace keeps an existing entry, so when two unit relations name one dependent, the first
      // one read wins.
      for (const auto& d : Names(u->dependents)) units_.emplace(d, ref::RefName(u->unit));
    }
  }
}

std::vector<std::string> Relations::Dependents(const std::string& trigger) const {
  auto it = dependents_.find(trigger);
  return it == dependents_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> Relations::MarkStale(ref::ValueStore& values, const std::vector<std::string>& written) const {
  std::vector<std::string> stale;
  for (const auto& w : written) {
    for (const auto& d : Dependents(w)) {
      // A dependent shared by several written names is marked once and keeps the position where it
      // was first seen.
      if (std::find(stale.begin(), stale.end(), d) != stale.end()) continue;
      values.MarkStale(d);
      stale.push_back(d);
    }
  }
  return stale;
}

std::string Relations::UnitVariable(const std::string& variable) const {
  auto it = units_.find(variable);
  return it == units_.end() ? std::string() : it->second;
}

std::string Relations::UnitText(const std::string& variable, const std::string& language) const {
  ref::Trace::Pause pause(&host_.trace());
  std::string unit = UnitVariable(variable);
  if (unit.empty()) {
    auto def = host_.Variable(variable);
    return def && def->constant_unit ? text::Select(*def->constant_unit, language) : std::string();
  }
  auto def = host_.Variable(unit);
  auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
  const double current = host_.values().Get(unit).AsDouble();
  for (const auto& [value, entry] : type ? type->enum_values : decltype(type->enum_values){}) {
    auto* e = dynamic_cast<ref::EnumValue*>(entry.get());
    // A current value that matches no enumeration entry, or a unit variable whose type is not a
    // ref::TypeSpec, falls through to "".
    if (value.AsDouble() == current && e && e->description) return text::Select(*e->description, language);
  }
  return {};
}

}  // namespace gnx::engine
