#include "sim/process.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim/tables.h"

namespace sim {
namespace {

constexpr double kMaxStep = 0.05;  // seconds
constexpr double kMaxStepsPerAdvance = 20000;
constexpr double kOverpressureMargin = 0.1;  // of the sensor's range, beyond its limits

void SetBit(std::array<std::uint8_t, 3>& status, std::uint16_t number) {
  if (const Diagnostic* d = FindDiagnostic(number)) status[d->byte] |= d->mask;
}

bool HasBit(const std::array<std::uint8_t, 3>& status, const Diagnostic& d) { return (status[d.byte] & d.mask) != 0; }

double PressureIn(double pa, std::uint8_t unit) {
  const Unit* u = FindUnit(kPressureUnits, unit);
  return u ? pa * u->per_base : pa;
}

}  // namespace

double HorizontalCylinderPercent(double level_percent) {
  double x = std::clamp(level_percent / 100.0, 0.0, 1.0);
  double theta = 2 * std::acos(1 - 2 * x);
  return (theta - std::sin(theta)) / (2 * std::numbers::pi) * 100.0;
}

std::uint16_t TableProblem(const Configuration& config) {
  std::vector<TablePoint> points;
  for (const TablePoint& p : config.table) {
    if (p.set) points.push_back(p);
  }
  if (points.size() < 2) return 604;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (!(points[i].x > points[i - 1].x)) return 602;
  }
  return 0;
}

std::optional<double> TablePercent(const Configuration& config, double level) {
  if (TableProblem(config) != 0) return std::nullopt;
  std::vector<TablePoint> points;
  for (const TablePoint& p : config.table) {
    if (p.set) points.push_back(p);
  }
  if (level <= points.front().x) return points.front().y;
  if (level >= points.back().x) return points.back().y;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (level <= points[i].x) {
      const TablePoint& a = points[i - 1];
      const TablePoint& b = points[i];
      return a.y + (b.y - a.y) * (level - a.x) / (b.x - a.x);
    }
  }
  return points.back().y;
}

Process::Process(Scenario scenario) : scenario_(std::move(scenario)) {}

double Process::Corrected(double raw_pa, const Configuration& c) {
  double slope = (c.high_cal_pa - c.low_cal_pa) / (c.high_cal_raw_pa - c.low_cal_raw_pa);
  return c.low_cal_pa + (raw_pa - c.low_cal_raw_pa) * slope + c.zero_offset_pa;
}

std::optional<double> Process::Linearise(double pct, const Configuration& c) {
  switch (c.linearisation_mode) {
    case kSquareRoot: {
      double flow = std::copysign(std::sqrt(std::abs(pct) / 100.0) * 100.0, pct);
      return std::abs(flow) < c.creep_percent ? 0.0 : flow;
    }
    case kLevelLinear:
      return pct / c.density_factor;
    case kLevelHorizontalCylinder:
      return HorizontalCylinderPercent(pct / c.density_factor);
    case kLevelManual:
      if (!c.table_active) return std::nullopt;
      return TablePercent(c, pct / c.density_factor);
    default:
      return pct;
  }
}

bool Process::Overpressure(double raw) const {
  double margin = kOverpressureMargin * (scenario_.sensor_upper_pa - scenario_.sensor_lower_pa);
  return raw > scenario_.sensor_upper_pa + margin || raw < scenario_.sensor_lower_pa - margin;
}

void Process::Restart(double t_s, const Configuration& config) {
  now_s_ = t_s;
  applied_pa_ = scenario_.pressure_pa.At(t_s);
  sensor_pa_ = Corrected(applied_pa_, config);
  damped_pa_ = sensor_pa_;
  temperature_c_ = scenario_.temperature_c.At(t_s);
  ResetPressurePeaks();
  ResetTemperaturePeaks();
  totalizer_ = 0;
  overpressure_count_ = 0;
  in_overpressure_ = Overpressure(applied_pa_);
  last_diagnostic_ = 0;
  held_ma_ = 4;
}

void Process::ResetPressurePeaks() { sensor_min_pa_ = sensor_max_pa_ = sensor_pa_; }

void Process::ResetTemperaturePeaks() { temperature_min_c_ = temperature_max_c_ = temperature_c_; }

void Process::AdvanceTo(double t_s, const Configuration& config) {
  if (!(t_s > now_s_)) return;
  double step = std::max(kMaxStep, (t_s - now_s_) / kMaxStepsPerAdvance);
  while (now_s_ < t_s) {
    double dt = std::min(step, t_s - now_s_);
    double next = t_s - now_s_ <= step ? t_s : now_s_ + dt;
    Step(next, next - now_s_, config);
    now_s_ = next;
  }
}

void Process::Step(double t, double dt, const Configuration& c) {
  applied_pa_ = scenario_.pressure_pa.At(t);
  double sensor = Corrected(applied_pa_, c);
  sensor_pa_ = sensor;
  double alpha = c.damping_s > 0 ? 1 - std::exp(-dt / c.damping_s) : 1.0;
  damped_pa_ += (sensor - damped_pa_) * alpha;
  sensor_min_pa_ = std::min(sensor_min_pa_, sensor);
  sensor_max_pa_ = std::max(sensor_max_pa_, sensor);

  temperature_c_ = scenario_.temperature_c.At(t);
  temperature_min_c_ = std::min(temperature_min_c_, temperature_c_);
  temperature_max_c_ = std::max(temperature_max_c_, temperature_c_);

  bool over = Overpressure(applied_pa_);
  if (over && !in_overpressure_ && overpressure_count_ < 255) ++overpressure_count_;
  in_overpressure_ = over;

  if (c.linearisation_mode == kSquareRoot && c.totalizer_mode != kTotalizerOff) {
    double pct = (damped_pa_ - c.bias_pa - c.lower_range_pa) / (c.upper_range_pa - c.lower_range_pa) * 100.0;
    double flow = Linearise(pct, c).value_or(0);
    double rate = c.display_at_04 + flow / 100.0 * (c.display_at_20 - c.display_at_04);
    if (rate < 0) {
      if (c.totalizer_mode == kNegativeStop) rate = 0;
      if (c.totalizer_mode == kNegativeIncrement) rate = -rate;
    }
    const FlowUnit* unit = FindFlowUnit(c.lin_unit);
    double per = unit ? unit->seconds : 3600.0;
    totalizer_ += rate * dt / per * c.tot_conversion;
  }
}

Reading Process::Read(const Configuration& c, const OutputState& state) {
  Reading r;
  r.applied_pa = applied_pa_;
  r.sensor_pa = Corrected(applied_pa_, c);
  if (c.damping_s <= 0) damped_pa_ = r.sensor_pa;  // undamped: a new trim shows at once
  r.damped_pa = damped_pa_;
  r.biased_pa = damped_pa_ - c.bias_pa;
  r.pressure_percent = (r.biased_pa - c.lower_range_pa) / (c.upper_range_pa - c.lower_range_pa) * 100.0;
  r.temperature_c = temperature_c_;
  r.temperature_out_of_limits = temperature_c_ < kLowestTemperature || temperature_c_ > kHighestTemperature;

  r.status = state.event_status;
  for (const FaultWindow& f : scenario_.faults) {
    if (now_s_ >= f.from_s && (f.until_s < f.from_s || now_s_ < f.until_s)) {
      SetBit(r.status, f.diagnostic);
      r.malfunction = true;
    }
  }
  r.pv_out_of_limits = applied_pa_ > scenario_.sensor_upper_pa || applied_pa_ < scenario_.sensor_lower_pa;
  if (r.pv_out_of_limits) SetBit(r.status, 675);
  if (Overpressure(applied_pa_)) SetBit(r.status, applied_pa_ > 0 ? 115 : 120);

  std::optional<double> out = Linearise(r.pressure_percent, c);
  if (!out) SetBit(r.status, 605);
  r.output_percent = out.value_or(0);
  if (c.linearisation_mode == kLinear) {
    std::uint8_t unit = FindUnit(kPressureUnits, c.lin_unit) ? c.lin_unit : c.pressure_unit;
    r.pv = PressureIn(r.biased_pa, unit);
  } else {
    r.pv = c.display_at_04 + r.output_percent / 100.0 * (c.display_at_20 - c.display_at_04);
  }
  if (state.simulate) SetBit(r.status, 613);

  bool extended = c.alarm_selection == kAlarmMinExtended || c.alarm_selection == kAlarmMaxExtended ||
                  c.alarm_selection == kAlarmHoldExtended;
  for (const Diagnostic& d : kDiagnostics) {
    if (d.error && HasBit(r.status, d)) r.alarm = true;
  }
  if (extended && r.pv_out_of_limits) r.alarm = true;

  if (state.multidrop) {
    r.current_ma = kMultidropCurrent;
  } else if (state.fixed_ma) {
    r.current_ma = *state.fixed_ma;
    r.fixed = true;
  } else if (state.simulate) {
    r.current_ma = c.simulation_current_ma;
    r.fixed = true;
  } else if (r.alarm) {
    switch (c.alarm_selection) {
      case kAlarmMax:
      case kAlarmMaxExtended:
        r.current_ma = c.max_alarm_current_ma;
        break;
      case kAlarmHold:
      case kAlarmHoldExtended:
        r.current_ma = held_ma_;
        break;
      default:
        r.current_ma = kMinAlarmCurrent;
    }
  } else {
    double low = c.current_low_limit ? kLowSaturationLimited : kLowSaturation;
    double i = 4.0 + 16.0 * r.output_percent / 100.0;
    if (i < low || i > kHighSaturation) {
      r.saturated = true;
      SetBit(r.status, 620);
    }
    r.current_ma = std::clamp(i, low, kHighSaturation);
    held_ma_ = r.current_ma;
  }

  for (const Diagnostic& d : kDiagnostics) {
    if (HasBit(r.status, d)) {
      r.diagnostic = d.number;
      break;
    }
  }
  if (r.diagnostic != 0) last_diagnostic_ = r.diagnostic;
  return r;
}

}  // namespace sim
