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
    {.code = 11, .name = "Pa", .quantity = Quantity::kPressure, .scale = 1},
    {.code = 200, .name = "hPa", .quantity = Quantity::kPressure, .scale = 100},
    {.code = 12, .name = "kPa", .quantity = Quantity::kPressure, .scale = 1e3},
    {.code = 237, .name = "MPa", .quantity = Quantity::kPressure, .scale = 1e6},
    {.code = 8, .name = "mbar", .quantity = Quantity::kPressure, .scale = 100},
    {.code = 7, .name = "bar", .quantity = Quantity::kPressure, .scale = 1e5},
    {.code = 6, .name = "psi", .quantity = Quantity::kPressure, .scale = kPsi},
    {.code = 203, .name = "lb/ft2", .quantity = Quantity::kPressure, .scale = kPoundForce / (kFoot * kFoot)},
    {.code = 9, .name = "g/cm2", .quantity = Quantity::kPressure, .scale = 1e-3 * kGravity / 1e-4},
    {.code = 10, .name = "kg/cm2", .quantity = Quantity::kPressure, .scale = kGravity / 1e-4},
    {.code = 202, .name = "kgf/cm2", .quantity = Quantity::kPressure, .scale = kGravity / 1e-4},
    {.code = 14, .name = "atm", .quantity = Quantity::kPressure, .scale = kAtmosphere},
    {.code = 13, .name = "Torr", .quantity = Quantity::kPressure, .scale = kAtmosphere / 760},
    {.code = 1, .name = "inH2O", .quantity = Quantity::kPressure, .scale = kWaterMetre * kInch},
    {.code = 3, .name = "ftH2O", .quantity = Quantity::kPressure, .scale = kWaterMetre * kFoot},
    {.code = 4, .name = "mmH2O", .quantity = Quantity::kPressure, .scale = kWaterMetre * 1e-3},
    {.code = 201, .name = "mH2O", .quantity = Quantity::kPressure, .scale = kWaterMetre},
    {.code = 5, .name = "mmHg", .quantity = Quantity::kPressure, .scale = kMercuryMetre * 1e-3},
    {.code = 2, .name = "inHg", .quantity = Quantity::kPressure, .scale = kMercuryMetre * kInch},
    {.code = 35, .name = "K", .quantity = Quantity::kTemperature, .scale = 1},
    {.code = 32, .name = "degC", .quantity = Quantity::kTemperature, .scale = 1, .offset = 273.15},
    {.code = 33, .name = "degF", .quantity = Quantity::kTemperature, .scale = 5.0 / 9.0, .offset = 459.67},
    {.code = 34, .name = "degR", .quantity = Quantity::kTemperature, .scale = 5.0 / 9.0},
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
