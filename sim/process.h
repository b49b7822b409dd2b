// The measurement chain of the transmitter, on the device clock:
//
//   applied pressure (scenario) → sensor trim and zero correction → sensor pressure
//   → first-order damping → damped pressure → minus bias → biased pressure
//   → percent of the range → linearisation (linear, square root with creep suppression,
//     pressure %, level linear, horizontal cylinder, 21-point table) → output percent
//   → loop current 4–20 mA with saturation, alarm currents, fixed and simulated current.
//
// Beside it: the sensor temperature, the peak holds of pressure and temperature, the
// overpressure counter and the totalizer. The process is not configuration: it starts anew
// at every power-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/configuration.h"
#include "sim/scenario.h"

namespace sim {

// What the device's state, beside its configuration, does to the output.
struct OutputState {
  std::optional<double> fixed_ma;              // command 40
  bool simulate = false;                       // `switch_sim`
  bool multidrop = false;                      // polling address other than 0
  std::array<std::uint8_t, 3> event_status{};  // status bits the device set on events
};

struct Reading {
  double applied_pa = 0;
  double sensor_pa = 0;
  double damped_pa = 0;
  double biased_pa = 0;
  double pressure_percent = 0;  // biased pressure in percent of the range
  double output_percent = 0;    // after linearisation; what command 2 reports
  double pv = 0;                // `measured_parameter`, in the unit after linearisation
  double current_ma = 4;
  double temperature_c = 0;
  bool pv_out_of_limits = false;
  bool temperature_out_of_limits = false;
  bool saturated = false;
  bool fixed = false;
  bool alarm = false;
  bool malfunction = false;
  std::array<std::uint8_t, 3> status{};  // the three bytes of command 48
  std::uint16_t diagnostic = 0;          // the first active diagnostic, 0 when none
};

// The operating limits of the sensor temperature, °C.
inline constexpr double kLowestTemperature = -40;
inline constexpr double kHighestTemperature = 85;

class Process {
 public:
  explicit Process(Scenario scenario);

  // Moves the process on to `t_s` seconds since power-up (never back). Steps of at most
  // 50 ms carry the damping, the peak holds and the totalizer along.
  void AdvanceTo(double t_s, const Configuration& config);
  // The values at the present time.
  Reading Read(const Configuration& config, const OutputState& state);

  // Power-up: the damping filter starts at the sensor value, peak holds and counters clear.
  void Restart(double t_s, const Configuration& config);

  const Scenario& scenario() const { return scenario_; }
  double now_s() const { return now_s_; }
  double sensor_min_pa() const { return sensor_min_pa_; }
  double sensor_max_pa() const { return sensor_max_pa_; }
  double temperature_min_c() const { return temperature_min_c_; }
  double temperature_max_c() const { return temperature_max_c_; }
  double totalizer() const { return totalizer_; }
  std::uint32_t overpressure_count() const { return overpressure_count_; }
  std::uint16_t last_diagnostic() const { return last_diagnostic_; }

  void ResetPressurePeaks();
  void ResetTemperaturePeaks();
  void SetSensorMin(double pa) { sensor_min_pa_ = pa; }
  void SetSensorMax(double pa) { sensor_max_pa_ = pa; }
  void SetTemperatureMin(double c) { temperature_min_c_ = c; }
  void SetTemperatureMax(double c) { temperature_max_c_ = c; }
  void SetOverpressureCount(std::uint32_t n) { overpressure_count_ = n; }
  void SetLastDiagnostic(std::uint16_t n) { last_diagnostic_ = n; }
  void ResetTotalizer() { totalizer_ = 0; }

  // The raw pressure with the sensor trim and the zero correction applied.
  static double Corrected(double raw_pa, const Configuration& config);
  // Output percent from the pressure percent, by the linearisation mode; nullopt when the
  // manual table is not usable.
  static std::optional<double> Linearise(double pressure_percent, const Configuration& config);
  // The pressure the applied raw value shows before trims: used by the trims themselves.
  double RawPressure() const { return applied_pa_; }

 private:
  void Step(double t_s, double dt, const Configuration& config);
  bool Overpressure(double raw_pa) const;

  Scenario scenario_;
  double now_s_ = 0;
  double applied_pa_ = 0;
  double sensor_pa_ = 0;
  double damped_pa_ = 0;
  double temperature_c_ = 0;
  double sensor_min_pa_ = 0, sensor_max_pa_ = 0;
  double temperature_min_c_ = 0, temperature_max_c_ = 0;
  double totalizer_ = 0;
  std::uint32_t overpressure_count_ = 0;
  bool in_overpressure_ = false;
  std::uint16_t last_diagnostic_ = 0;
  double held_ma_ = 4;
};

// Volume in percent of a horizontal cylinder filled to `level_percent` of its diameter.
double HorizontalCylinderPercent(double level_percent);
// Linear interpolation over the set points of the table in ascending level; nullopt when
// fewer than two points are set or the levels do not rise.
std::optional<double> TablePercent(const Configuration& config, double level_percent);
// Why the table cannot be activated: 0 when it can, else the diagnostic (604: fewer than two
// points, 602: levels not rising).
std::uint16_t TableProblem(const Configuration& config);

}  // namespace sim
