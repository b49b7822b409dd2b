#include "platform/dataset/diff.h"

#include <set>

#include "platform/dataset/offline.h"

namespace gnx::dataset {

std::vector<Difference> Diff(const Dataset& a, ref::Host& host_a, const Dataset& b, ref::Host& host_b,
                             const std::string& language) {
  std::set<std::string> names;
  for (const auto& [name, e] : a.values) names.insert(name);
  for (const auto& [name, e] : b.values) names.insert(name);
  OfflineView view_a(host_a, a, language);
  OfflineView view_b(host_b, b, language);
  auto shown = [](OfflineView& view, const Entry* e, const std::string& name) -> std::optional<ShownValue> {
    if (!e) return std::nullopt;
    session::Shown s = view.Show(name);
    return ShownValue{.value = e->value, .display = s.display, .text = s.text, .unit = s.unit};
  };
  std::vector<Difference> out;
  for (const auto& name : names) {
    const Entry* ea = a.Find(name);
    const Entry* eb = b.Find(name);
    if (ea && eb && SameValue(ea->value, eb->value)) continue;
    Difference d;
    d.name = name;
    d.a = shown(view_a, ea, name);
    d.b = shown(view_b, eb, name);
    d.label = view_a.Show(name).label;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace gnx::dataset
