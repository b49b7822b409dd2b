// The transmitter's own tables: identity, units, value lists and diagnostic numbers. They
// are written from the device's documented behaviour; nothing here is derived from the
// device description.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

// --- Identity (command 0 and 11) ---
inline constexpr std::uint8_t kManufacturerId = 0x5A;
inline constexpr std::uint8_t kDeviceType = 9;
inline constexpr std::uint8_t kRequestPreambles = 5;
inline constexpr std::uint8_t kUniversalRevision = 5;
inline constexpr std::uint8_t kTransmitterRevision = 7;
inline constexpr std::uint8_t kSoftwareRevision = 71;
inline constexpr std::uint8_t kHardwareRevision = 1;       // five bits
inline constexpr std::uint8_t kPhysicalSignalingCode = 0;  // Bell 202 current
inline constexpr std::uint8_t kDeviceFlags = 0;
inline constexpr std::uint32_t kDefaultDeviceId = 0x0A1B2C;
inline constexpr std::uint16_t kSoftware71 = 7371;  // `instr_and_softw_no` of software 7.1
inline constexpr std::uint16_t kDefaultInstrAndSoftwNo = kSoftware71;
inline constexpr std::uint8_t kPrivateLabelDistributor = kManufacturerId;
inline constexpr std::uint32_t kDefaultSerialNumber = 4711021;
inline constexpr std::uint32_t kDefaultSensorSerialNumber = 30512744;  // four bytes; command 14 sends the low three

// --- Locking ---
inline constexpr std::uint16_t kReleaseCode = 839;        // software locking released
inline constexpr std::uint16_t kWriteProtectCode = 9999;  // reported while the switch is on
inline constexpr std::uint16_t kHighestLockingCode = 9990;

// --- Units ---
inline constexpr std::uint8_t kNoUnit = 250;
inline constexpr std::uint8_t kPercent = 57;
inline constexpr std::uint8_t kMilliampere = 39;
inline constexpr std::uint8_t kSpecialUnit = 253;

// A unit of a measured quantity: value in the unit = base value × per_base + offset. The
// base is the pascal for pressures and the degree Celsius for temperatures.
struct Unit {
  std::uint8_t code;
  std::string_view label;
  double per_base;
  double offset = 0;
};

inline constexpr Unit kPressureUnits[] = {
    {.code = 8, .label = "mbar", .per_base = 1 / 100.0},
    {.code = 7, .label = "bar", .per_base = 1 / 100000.0},
    {.code = 11, .label = "Pa", .per_base = 1.0},
    {.code = 200, .label = "hPa", .per_base = 1 / 100.0},
    {.code = 12, .label = "kPa", .per_base = 1 / 1000.0},
    {.code = 237, .label = "MPa", .per_base = 1 / 1000000.0},
    {.code = 4, .label = "mmH2O", .per_base = 1 / 9.7970},
    {.code = 201, .label = "mH2O", .per_base = 1 / 9797.0},
    {.code = 1, .label = "inH2O", .per_base = 1 / 248.843},
    {.code = 3, .label = "ftH2O", .per_base = 1 / 2986.116},
    {.code = 6, .label = "psi", .per_base = 1 / 6894.757},
    {.code = 9, .label = "g/cm2", .per_base = 1 / 98.0665},
    {.code = 10, .label = "kg/cm2", .per_base = 1 / 98066.5},
    {.code = 202, .label = "kgf/cm2", .per_base = 1 / 98066.5},
    {.code = 14, .label = "atm", .per_base = 1 / 101325.0},
    {.code = 203, .label = "lb/ft2", .per_base = 1 / 47.880259},
    {.code = 13, .label = "Torr", .per_base = 1 / 133.322368},
    {.code = 5, .label = "mmHg", .per_base = 1 / 133.322387},
    {.code = 2, .label = "inHg", .per_base = 1 / 3386.389},
};
static_assert(std::size(kPressureUnits) == 19);

inline constexpr Unit kTemperatureUnits[] = {
    {.code = 32, .label = "degC", .per_base = 1.0},
    {.code = 33, .label = "degF", .per_base = 1.8, .offset = 32.0},
    {.code = 35, .label = "K", .per_base = 1.0, .offset = 273.15},
};
static_assert(std::size(kTemperatureUnits) == 3);

// Units after linearisation in the flow mode, with the time their rate refers to (the
// totalizer integrates over it). Percent and "Special" count per hour.
struct FlowUnit {
  std::uint8_t code;
  double seconds;
};
inline constexpr FlowUnit kFlowUnits[] = {
    {57, 3600}, {15, 60},    {19, 3600},   {24, 1},      {26, 1},  {28, 1},    {121, 3600}, {123, 60},
    {131, 60},  {136, 3600}, {235, 86400}, {149, 86400}, {71, 60}, {73, 1},    {74, 60},    {75, 3600},
    {77, 60},   {78, 3600},  {79, 86400},  {80, 1},      {81, 60}, {82, 3600}, {253, 3600},
};
static_assert(std::size(kFlowUnits) == 23);

// Units after linearisation in the level modes 243, 241 and 242.
inline constexpr std::uint8_t kLevelUnits[] = {57, 48,  240, 45, 47, 44, 41, 236, 241, 242,
                                               43, 112, 40,  42, 64, 61, 62, 63,  253};
static_assert(std::size(kLevelUnits) == 19);

// Units of the totalizer, and after linearisation in the horizontal-cylinder mode 240.
inline constexpr std::uint8_t kVolumeUnits[] = {57,  41,  236, 241, 242, 43, 243, 244, 112,
                                                245, 246, 40,  42,  64,  61, 62,  63,  253};
static_assert(std::size(kVolumeUnits) == 18);

// --- Linearisation modes (`linearisation_mode`, also the transfer function of command 15) ---
enum LinearisationMode : std::uint8_t {
  kLinear = 0,
  kSquareRoot = 1,
  kPressurePercent = 243,
  kLevelLinear = 241,
  kLevelHorizontalCylinder = 240,
  kLevelManual = 242,
};
inline constexpr std::uint8_t kLinearisationModes[] = {0, 1, 243, 241, 240, 242};

// --- Value lists of the enumerated parameters ---
inline constexpr std::uint8_t kOffOn[] = {0, 1};
inline constexpr std::uint8_t kAlarmModes[] = {1, 0, 2};                // min, max, hold
inline constexpr std::uint8_t kExtendedAlarmModes[] = {242, 241, 240};  // software after 7.1
inline constexpr std::uint8_t kEditModes[] = {0, 1, 2, 3};              // activate, manual, semiautomatic, clear
inline constexpr std::uint8_t kTotalizerModes[] = {0, 1, 2, 3};         // off, stop, decrement, increment
inline constexpr std::uint8_t kProcessConnections[] = {0, 1, 2, 3, 4, 5, 6, 10, 19, 20, 23, 240, 253};
inline constexpr std::uint8_t kDiaphragms[] = {1, 2, 3, 4, 5, 6, 10, 18, 19, 23, 253};
inline constexpr std::uint8_t kGaskets[] = {11, 12, 13, 14, 21, 22, 241, 242, 243, 253};
inline constexpr std::uint8_t kFillLiquids[] = {245, 246, 247, 248, 249, 253};
inline constexpr std::uint8_t kBurstCommands[] = {1, 2, 3};
inline constexpr int kTablePoints = 21;

enum AlarmMode : std::uint8_t {
  kAlarmMax = 0,
  kAlarmMin = 1,
  kAlarmHold = 2,
  kAlarmMinExtended = 240,
  kAlarmMaxExtended = 241,
  kAlarmHoldExtended = 242,
};
enum EditMode : std::uint8_t { kActivateTable = 0, kManualEntry = 1, kSemiautomatic = 2, kClearTable = 3 };
enum TotalizerMode : std::uint8_t {
  kTotalizerOff = 0,
  kNegativeStop = 1,
  kNegativeDecrement = 2,
  kNegativeIncrement = 3
};

// --- Loop current, mA ---
inline constexpr double kMinAlarmCurrent = 3.6;
inline constexpr double kLowSaturation = 3.8;
inline constexpr double kLowSaturationLimited = 4.0;  // `current_low_limit` on
inline constexpr double kHighSaturation = 20.5;
inline constexpr double kMultidropCurrent = 4.0;
inline constexpr double kLowestCurrent = 3.6;  // fixed and simulated currents
inline constexpr double kHighestCurrent = 22.5;

// --- Diagnostics: the bits of the three status bytes of command 48 and their numbers ---
struct Diagnostic {
  std::uint16_t number;
  std::uint8_t byte;  // 0–2
  std::uint8_t mask;
  bool error;  // an error puts the output into alarm
};
// In order of priority: `diagnostic_code` shows the first one active.
inline constexpr Diagnostic kDiagnostics[] = {
    {110, 0, 0x80, true},  {101, 0, 0x20, true},  {111, 0, 0x10, true},  {112, 0, 0x08, true},  {113, 0, 0x04, true},
    {114, 0, 0x02, true},  {115, 0, 0x01, true},  {120, 1, 0x80, true},  {116, 1, 0x20, true},  {106, 1, 0x40, false},
    {605, 1, 0x10, true},  {118, 1, 0x02, false}, {103, 0, 0x40, false}, {604, 1, 0x08, false}, {602, 1, 0x04, false},
    {670, 1, 0x01, false}, {671, 2, 0x80, false}, {672, 2, 0x40, false}, {673, 2, 0x20, false}, {674, 2, 0x10, false},
    {675, 2, 0x08, false}, {613, 2, 0x04, false}, {104, 2, 0x02, false}, {620, 2, 0x01, false},
};
static_assert(std::size(kDiagnostics) == 24);
// Hardware faults a scenario may inject; they also set `device_status` 0x80.
inline constexpr std::uint16_t kHardwareFaults[] = {110, 101, 111, 112, 113, 114};

const Diagnostic* FindDiagnostic(std::uint16_t number);
const Unit* FindUnit(std::span<const Unit> units, std::uint8_t code);
const FlowUnit* FindFlowUnit(std::uint8_t code);
bool Contains(std::span<const std::uint8_t> list, std::uint8_t value);
// Units after linearisation that `mode` offers; empty for a mode the device does not have.
// (The pressure units of mode 0 come as kPressureUnits.)
bool IsLinUnit(std::uint8_t mode, std::uint8_t unit);
// A unit by its label ("mbar", "degC") or its code written as a number.
std::optional<std::uint8_t> UnitByName(std::span<const Unit> units, std::string_view name);

}  // namespace sim
