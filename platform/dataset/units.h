// Unit conversion for offline edits: when a unit variable changes, the values that follow
// it are converted, never relabelled.
//
//   std::optional<double> bar = dataset::ConvertUnit(2000.0, 8, 7);  // mbar -> bar: 2
//
// Units are named by their HART unit codes (the codes the device's unit lists use). Each
// known unit belongs to a quantity and converts to the quantity's base unit by an exact
// affine rule: base = (value + offset) * scale, from the defined constants of each unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gnx::dataset {

enum class Quantity : std::uint8_t { kPressure, kTemperature };

struct UnitFactor {
  std::int32_t code;  // HART unit code
  Quantity quantity;
  std::string_view name;
  double scale;       // base units (pascal, kelvin) per unit
  double offset = 0;  // added to the value before scaling (temperatures)
};

// The row of `code`; null for a unit this table does not convert.
const UnitFactor* FindUnitFactor(std::int32_t code);

// `value` in unit `from` expressed in unit `to`; nullopt when either unit is unknown or the
// two measure different quantities. NaN and infinities pass as they are.
std::optional<double> ConvertUnit(double value, std::int32_t from, std::int32_t to);

}  // namespace gnx::dataset
