#include "platform/dataset/units.h"

#include <cmath>
#include <iterator>

namespace gnx::dataset {
namespace {

// The defined constants the factors come from.
constexpr double kGravity = 9.80665;                    // m/s², standard gravity
constexpr double kInch = 0.0254;                        // m
constexpr double kFoot = 12 * kInch;                    // m
constexpr double kPoundForce = 0.45359237 * kGravity;   // N
constexpr double kPsi = kPoundForce / (kInch * kInch);  // Pa, 6894.757293168…
constexpr double kAtmosphere = 101325;                  // Pa
// Water columns at 68 °F (20 °C), the reference temperature of the HART water units, water
// of 998.2071 kg/m³; the metre of water of this device's own list (code 201) with them.
constexpr double kWaterMetre = 998.2071 * kGravity;  // Pa per metre of water
// Mercury columns at 0 °C, the conventional 13595.1 kg/m³ (1 mmHg = 133.322387415 Pa).
constexpr double kMercuryMetre = 13595.1 * kGravity;  // Pa per metre of mercury

constexpr UnitFactor kUnitFactors[] = {
    {.code = 11, .quantity = Quantity::kPressure, .name = "Pa", .scale = 1},
    {.code = 200, .quantity = Quantity::kPressure, .name = "hPa", .scale = 100},
    {.code = 12, .quantity = Quantity::kPressure, .name = "kPa", .scale = 1e3},
    {.code = 237, .quantity = Quantity::kPressure, .name = "MPa", .scale = 1e6},
    {.code = 8, .quantity = Quantity::kPressure, .name = "mbar", .scale = 100},
    {.code = 7, .quantity = Quantity::kPressure, .name = "bar", .scale = 1e5},
    {.code = 6, .quantity = Quantity::kPressure, .name = "psi", .scale = kPsi},
    {.code = 203, .quantity = Quantity::kPressure, .name = "lb/ft2", .scale = kPoundForce / (kFoot * kFoot)},
    {.code = 9, .quantity = Quantity::kPressure, .name = "g/cm2", .scale = 1e-3 * kGravity / 1e-4},
    {.code = 10, .quantity = Quantity::kPressure, .name = "kg/cm2", .scale = kGravity / 1e-4},
    {.code = 202, .quantity = Quantity::kPressure, .name = "kgf/cm2", .scale = kGravity / 1e-4},
    {.code = 14, .quantity = Quantity::kPressure, .name = "atm", .scale = kAtmosphere},
    {.code = 13, .quantity = Quantity::kPressure, .name = "Torr", .scale = kAtmosphere / 760},
    {.code = 1, .quantity = Quantity::kPressure, .name = "inH2O", .scale = kWaterMetre * kInch},
    {.code = 3, .quantity = Quantity::kPressure, .name = "ftH2O", .scale = kWaterMetre * kFoot},
    {.code = 4, .quantity = Quantity::kPressure, .name = "mmH2O", .scale = kWaterMetre * 1e-3},
    {.code = 201, .quantity = Quantity::kPressure, .name = "mH2O", .scale = kWaterMetre},
    {.code = 5, .quantity = Quantity::kPressure, .name = "mmHg", .scale = kMercuryMetre * 1e-3},
    {.code = 2, .quantity = Quantity::kPressure, .name = "inHg", .scale = kMercuryMetre * kInch},
    {.code = 35, .quantity = Quantity::kTemperature, .name = "K", .scale = 1},
    {.code = 32, .quantity = Quantity::kTemperature, .name = "degC", .scale = 1, .offset = 273.15},
    {.code = 33, .quantity = Quantity::kTemperature, .name = "degF", .scale = 5.0 / 9.0, .offset = 459.67},
    {.code = 34, .quantity = Quantity::kTemperature, .name = "degR", .scale = 5.0 / 9.0},
};
static_assert(std::size(kUnitFactors) == 23, "19 pressure units, 4 temperature units");

}  // namespace

const UnitFactor* FindUnitFactor(std::int32_t code) {
  for (const auto& row : kUnitFactors) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::optional<double> ConvertUnit(double value, std::int32_t from, std::int32_t to) {
  const UnitFactor* a = FindUnitFactor(from);
  const UnitFactor* b = FindUnitFactor(to);
  if (!a || !b || a->quantity != b->quantity) return std::nullopt;
  if (from == to || !std::isfinite(value)) return value;
  if (a->offset == 0 && b->offset == 0) return value * (a->scale / b->scale);
  return (value + a->offset) * a->scale / b->scale - b->offset;
}

}  // namespace gnx::dataset
