// What happens to the transmitter from outside: the differential pressure applied to it,
// the temperature of its sensor, the sensor's limits and hardware faults, each over the
// device clock's time since power-up.
//
// Scenario file (JSON), every key optional:
//   {
//     "pressure":    SIGNAL,            in "unit" (default "mbar")
//     "temperature": SIGNAL,            in "unit" (default "degC")
//     "sensor": {"lower_limit": -2000, "upper_limit": 2000, "minimum_span": 20, "unit": "mbar"},
//     "faults": [{"diagnostic": 111, "from": 10, "until": 20}]      seconds; "until" optional
//   }
// SIGNAL is one of
//   {"constant": 250}
//   {"ramp": {"from": 0, "to": 1000, "start": 0, "duration": 60}}
//   {"sine": {"offset": 500, "amplitude": 100, "period": 10}}
//   {"script": [[0, 0], [5, 250], [10, 250]]}   time in seconds → value, linear in between
// and may carry "unit": "bar" beside its form.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Signal {
 public:
  enum class Kind { kConstant, kRamp, kSine, kScript };

  static Signal Constant(double value);
  static Signal Ramp(double from, double to, double start_s, double duration_s);
  static Signal Sine(double offset, double amplitude, double period_s);
  // Points in ascending time; the first value holds before, the last after.
  static Signal Script(std::vector<std::pair<double, double>> points);

  double At(double t_s) const;
  Kind kind() const { return kind_; }
  // The same signal with every value multiplied by `scale` and then `offset` added.
  Signal Scaled(double scale, double offset) const;

 private:
  Kind kind_ = Kind::kConstant;
  double a_ = 0, b_ = 0, c_ = 0, d_ = 0;
  std::vector<std::pair<double, double>> points_;
};

struct FaultWindow {
  std::uint16_t diagnostic = 0;  // a hardware fault number (110, 101, 111–114)
  double from_s = 0;
  double until_s = -1;  // below from_s: for ever
};

struct Scenario {
  Signal pressure_pa = Signal::Constant(0);
  Signal temperature_c = Signal::Constant(23);
  double sensor_lower_pa = -200000;
  double sensor_upper_pa = 200000;
  double minimum_span_pa = 2000;
  std::vector<FaultWindow> faults;
};

// Reads a scenario from JSON; throws sim::Error naming the key and what is wrong with it.
Scenario ScenarioFromJson(const nlohmann::json& json);
// Reads a scenario file; the error names the file.
Scenario LoadScenario(const std::string& path);

}  // namespace sim
