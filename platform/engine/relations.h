// What a write does to other values, and the unit each value is shown in: the module's
// refresh and unit relations, read once.
//
// A refresh relation names triggers and dependents: after a write of a trigger succeeds, the
// device may have changed its dependents, so they are marked stale and the host re-reads
// them before it shows them. A unit relation names the variable whose current value is the
// unit code of its dependents. The module's relations are fixed (no condition touches them),
// so they are read at construction and kept as long as this object.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/reference/host.h"

namespace gnx::engine {

class Relations {
 public:
  explicit Relations(ref::Host& host);

  // The dependents of every refresh relation `trigger` is a trigger of, in relation order,
  // each once.
  std::vector<std::string> Dependents(const std::string& trigger) const;
  // Marks the dependents of everything in `written` stale; returns them.
  std::vector<std::string> MarkStale(ref::ValueStore& values, const std::vector<std::string>& written) const;
  // The variable holding the unit of `variable`, "" when no unit relation names it.
  std::string UnitVariable(const std::string& variable) const;
  // The unit to show `variable` in: the description of the unit variable's current value
  // in `language` (the variable's constant unit when no relation gives one), "" when none.
  std::string UnitText(const std::string& variable, const std::string& language) const;

 private:
  ref::Host& host_;
  std::map<std::string, std::vector<std::string>> dependents_;  // trigger -> dependents
  std::map<std::string, std::string> units_;                    // dependent -> unit variable
};

}  // namespace gnx::engine
