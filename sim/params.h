// The device parameters reached by number (commands 144 and 145), from params.def.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace sim {

enum class ParamType : std::uint8_t { kFloat, kUnsigned, kEnum, kText };
// Where the unit byte that goes with a parameter comes from.
enum class UnitSource : std::uint8_t {
  kNoUnitCode,             // 250, "no unit"
  kPressureUnit,           // the pressure unit
  kCurrentUnit,            // 39, mA
  kPercentUnit,            // 57, %
  kTemperatureUnit,        // the temperature unit
  kTotalizerUnit,          // the totalizer unit
  kLinUnit,                // the unit after linearisation
  kLinearisationModeUnit,  // the linearisation mode itself
};
enum class Access : std::uint8_t { kReadOnly, kReadWrite };

inline constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();

enum class Param : std::uint8_t {
#define SIM_PARAM(name, number, type, width, unit, access, min, max) name = number,
#include "sim/params.def"
#undef SIM_PARAM
};

struct ParamSpec {
  Param id;
  std::string_view name;
  ParamType type;
  int width;
  UnitSource unit;
  Access access;
  double min;  // NaN: none
  double max;
};

inline constexpr ParamSpec kParams[] = {
#define SIM_PARAM(name_, number, type_, width_, unit_, access_, min_, max_) \
  {.id = Param::name_,                                                      \
   .name = #name_,                                                          \
   .type = ParamType::type_,                                                \
   .width = width_,                                                         \
   .unit = UnitSource::unit_,                                               \
   .access = Access::access_,                                               \
   .min = min_,                                                             \
   .max = max_},
#include "sim/params.def"
#undef SIM_PARAM
};
static_assert(std::size(kParams) == 50);

// nullptr for a number the device does not have.
const ParamSpec* FindParam(std::uint8_t number);
const ParamSpec* FindParam(std::string_view name);

}  // namespace sim
