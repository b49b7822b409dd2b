// What differs between two data sets, as a host shows it: labels, both values and units.
//
//   auto differences = dataset::Diff(approved, host_a, current, host_b, "en");
//   for (const auto& d : differences) ...  // d.label, d.a->display, d.b->unit
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/reference/host.h"

namespace gnx::dataset {

struct ShownValue {
  Value value;
  std::string display;  // as the display format shows it
  std::string text;     // an enumeration's entry text
  std::string unit;
};

struct Difference {
  std::string name;
  std::string label;            // the user's language; the name when the module gives none
  std::optional<ShownValue> a;  // none when A does not hold the variable
  std::optional<ShownValue> b;
};

// The variables whose values differ (SameValue), and those only one side holds, in name
// order. Each side is shown with its own values current (its units, its lists); `host_a`
// and `host_b` are two hosts of the module, loaded here.
std::vector<Difference> Diff(const Dataset& a, ref::Host& host_a, const Dataset& b, ref::Host& host_b,
                             const std::string& language);

}  // namespace gnx::dataset
