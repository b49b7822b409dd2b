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
// An X-macro: its arguments are names and numbers spliced in as they are.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SIM_PARAM(name, number, type, width, unit, access, min, max) name = number,
#include "sim/params.def"
#undef SIM_PARAM
};

// The widest members first, so that the row carries no padding.
struct ParamSpec {
  double min;  // NaN: none
  double max;
  std::string_view name;
  int width;
  Param id;
  ParamType type;
  UnitSource unit;
  Access access;
};

inline constexpr ParamSpec kParams[] = {
// NOLINTBEGIN(bugprone-macro-parentheses): names spliced into qualified names
#define SIM_PARAM(name_, number, type_, width_, unit_, access_, min_, max_) \
  {.min = min_,                                                             \
   .max = max_,                                                             \
   .name = #name_,                                                          \
   .width = width_,                                                         \
   .id = Param::name_,                                                      \
   .type = ParamType::type_,                                                \
   .unit = UnitSource::unit_,                                               \
   .access = Access::access_},
// NOLINTEND(bugprone-macro-parentheses)
#include "sim/params.def"
#undef SIM_PARAM
};
static_assert(std::size(kParams) == 50);

// nullptr for a number the device does not have.
const ParamSpec* FindParam(std::uint8_t number);
const ParamSpec* FindParam(std::string_view name);

}  // namespace sim
