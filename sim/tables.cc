/*
 * Lookups in the constant tables. Each search is linear and returns the first entry whose code or
 * number matches, as a pointer into the static table, or null when none does. IsLinUnit chooses
 * the table from the linearisation mode, and UnitByName turns a label or a decimal code into a
 * unit code.
 */
#include "sim/tables.h"

#include <algorithm>
#include <charconv>

namespace sim {

const Diagnostic* FindDiagnostic(std::uint16_t number) {
  for (const Diagnostic& d : kDiagnostics) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

const Unit* FindUnit(std::span<const Unit> units, std::uint8_t code) {
  for (const Unit& u : units) {
    if (u.code == code) return &u;
  }
  return nullptr;
}

const FlowUnit* FindFlowUnit(std::uint8_t code) {
  for (const FlowUnit& u : kFlowUnits) {
    if (u.code == code) return &u;
  }
  return nullptr;
}

bool Contains(std::span<const std::uint8_t> list, std::uint8_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Mode 0 takes pressure units, 1 flow units, 243, 241 and 242 level units, and 240 volume units.
// For example, mode 1 with code 57 is true, since percent appears in kFlowUnits. Any other mode
// offers no unit.
bool IsLinUnit(std::uint8_t mode, std::uint8_t unit) {
  switch (mode) {
    case kLinear:
      return FindUnit(kPressureUnits, unit) != nullptr;
    case kSquareRoot:
      return FindFlowUnit(unit) != nullptr;
    case kPressurePercent:
    case kLevelLinear:
    case kLevelManual:
      return Contains(kLevelUnits, unit);
    case kLevelHorizontalCylinder:
      return Contains(kVolumeUnits, unit);
    default:
      return false;
  }
}

// Labels are matched first, exactly and with case; for example "bar" gives 7. Otherwise the whole
// name must be decimal digits naming a code in `units`, so "8" gives 8 while "8 " or "+8" fail.
std::optional<std::uint8_t> UnitByName(std::span<const Unit> units, std::string_view name) {
  for (const Unit& u : units) {
    if (u.label == name) return u.code;
  }
  unsigned code = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), code);
  if (ec == std::errc() && end == name.data() + name.size() && FindUnit(units, static_cast<std::uint8_t>(code)) &&
      code < 256) {
    return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

}  // namespace sim
