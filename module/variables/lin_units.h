// The units that go with each linearisation mode: the unit list of lin_units and
// lin_units_edit, and the unit text shown with the display_at_* values. One list per
// kind of quantity; the level, volume and mass list serves three modes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gnx::module {

struct UnitText {
  std::int16_t code;
  std::string_view text;
};

inline constexpr UnitText kPressureUnits[] = {
    {8, "mbar"},   {7, "bar"},      {11, "Pa"},   {200, "hPa"}, {12, "kPa"},  {237, "MPa"},   {4, "mmH2O"},
    {201, "mH2O"}, {1, "inH2O"},    {3, "ftH2O"}, {6, "psi"},   {9, "g/cm2"}, {10, "kg/cm2"}, {202, "kgf/cm2"},
    {14, "atm"},   {203, "lb/ft2"}, {13, "Torr"}, {5, "mmHg"},  {2, "inHg"},
};

inline constexpr UnitText kFlowUnits[] = {
    {57, "%"},      {15, "ft3min"},  {19, "m3/h"},    {24, "l/s"},    {26, "ft3/s"},    {28, "m3/s"},
    {121, "Nm3/h"}, {123, "Sft3mn"}, {131, "m3/min"}, {136, "USG/h"}, {235, "USG/d"},   {149, "Mgal/d"},
    {71, "g/min"},  {73, "kg/s"},    {74, "kg/min"},  {75, "kg/h"},   {77, "t/min"},    {78, "t/h"},
    {79, "t/d"},    {80, "lb/s"},    {81, "lb/min"},  {82, "lb/hr"},  {253, "Special"},
};

// Level, volume and mass; note "i_gal", unlike the "igal" of the totalizer's list.
inline constexpr UnitText kLevelUnits[] = {
    {57, "%"},   {48, "cm"},   {240, "dm"},  {45, "m"},  {47, "inch"},     {44, "ft"},    {41, "l"},
    {236, "hl"}, {241, "cm3"}, {242, "dm3"}, {43, "m3"}, {112, "ft3"},     {40, "USgal"}, {42, "i_gal"},
    {64, "ton"}, {61, "kg"},   {62, "t"},    {63, "lb"}, {253, "Special"},
};

// Volume with the scaled volumes: the totalizer_unit list.
inline constexpr UnitText kTotalizerUnits[] = {
    {57, "%"},      {41, "l"},       {236, "hl"},  {241, "cm3"},    {242, "dm3"},     {43, "m3"},
    {243, "m3*10"}, {244, "m3*100"}, {112, "ft3"}, {245, "ft3*10"}, {246, "ft3*100"}, {40, "USgal"},
    {42, "igal"},   {64, "ton"},     {61, "kg"},   {62, "t"},       {63, "lb"},       {253, "Special"},
};

struct LinModeUnits {
  std::int16_t mode;  // a value of linearisation_mode
  std::span<const UnitText> units;
};

// Tested in this order; the first mode that matches decides.
inline constexpr LinModeUnits kUnitsByLinMode[] = {
    {0, kPressureUnits}, {1, kFlowUnits},        {243, kLevelUnits},
    {241, kLevelUnits},  {240, kTotalizerUnits}, {242, kLevelUnits},
};

// The unit list of a linearisation mode (compared as a number); none for any other mode.
inline std::optional<std::span<const UnitText>> UnitsForLinMode(double mode) {
  for (const LinModeUnits& entry : kUnitsByLinMode) {
    if (mode == entry.mode) return entry.units;
  }
  return std::nullopt;
}

}  // namespace gnx::module
