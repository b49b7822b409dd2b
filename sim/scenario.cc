#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "sim/error.h"
#include "sim/tables.h"

namespace sim {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& where, const std::string& what) { throw Error(where + ": " + what); }

double Number(const json& j, const std::string& where) {
  if (!j.is_number()) Bad(where, "expected a number");
  double v = j.get<double>();
  if (!std::isfinite(v)) Bad(where, "not a finite number");
  return v;
}

double NumberAt(const json& obj, const char* key, const std::string& where, std::optional<double> fallback = {}) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (fallback) return *fallback;
    Bad(where, std::string("\"") + key + "\" is missing");
  }
  return Number(*it, where + "." + key);
}

void OnlyKeys(const json& obj, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& item : obj.items()) {
    const std::string& key = item.key();  // a plain name: clang 14 cannot capture a structured binding
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      Bad(where, "unknown key \"" + key + "\"");
    }
  }
}

// A unit of `units` given by label or code; the signal converts from it to the base unit.
const Unit& UnitOf(const json& obj, std::span<const Unit> units, std::string_view fallback, const std::string& where) {
  std::string name(fallback);
  if (auto it = obj.find("unit"); it != obj.end()) {
    if (it->is_string()) {
      name = it->get<std::string>();
    } else if (it->is_number_unsigned()) {
      name = std::to_string(it->get<unsigned>());
    } else {
      Bad(where + ".unit", "expected a unit name");
    }
  }
  auto code = UnitByName(units, name);
  if (!code) Bad(where + ".unit", "unknown unit \"" + name + "\"");
  return *FindUnit(units, *code);
}

Signal ReadSignal(const json& j, std::span<const Unit> units, std::string_view default_unit, const std::string& where) {
  if (j.is_number()) {
    const Unit& u = *FindUnit(units, *UnitByName(units, default_unit));
    return Signal::Constant(Number(j, where)).Scaled(1 / u.per_base, -u.offset / u.per_base);
  }
  if (!j.is_object()) Bad(where, "expected a number or an object with one of constant, ramp, sine, script");
  OnlyKeys(j, {"constant", "ramp", "sine", "script", "unit"}, where);
  const Unit& u = UnitOf(j, units, default_unit, where);
  int forms = 0;
  Signal s;
  if (auto it = j.find("constant"); it != j.end()) {
    ++forms;
    s = Signal::Constant(Number(*it, where + ".constant"));
  }
  if (auto it = j.find("ramp"); it != j.end()) {
    ++forms;
    std::string w = where + ".ramp";
    if (!it->is_object()) Bad(w, "expected an object");
    OnlyKeys(*it, {"from", "to", "start", "duration"}, w);
    double duration = NumberAt(*it, "duration", w);
    if (duration <= 0) Bad(w + ".duration", "must be above 0");
    s = Signal::Ramp(NumberAt(*it, "from", w), NumberAt(*it, "to", w), NumberAt(*it, "start", w, 0.0), duration);
  }
  if (auto it = j.find("sine"); it != j.end()) {
    ++forms;
    std::string w = where + ".sine";
    if (!it->is_object()) Bad(w, "expected an object");
    OnlyKeys(*it, {"offset", "amplitude", "period"}, w);
    double period = NumberAt(*it, "period", w);
    if (period <= 0) Bad(w + ".period", "must be above 0");
    s = Signal::Sine(NumberAt(*it, "offset", w, 0.0), NumberAt(*it, "amplitude", w), period);
  }
  if (auto it = j.find("script"); it != j.end()) {
    ++forms;
    std::string w = where + ".script";
    if (!it->is_array() || it->empty()) Bad(w, "expected a list of [time, value] pairs");
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& p = (*it)[i];
      std::string pw = w + "[" + std::to_string(i) + "]";
      if (!p.is_array() || p.size() != 2) Bad(pw, "expected [time, value]");
      double t = Number(p[0], pw);
      if (!points.empty() && t <= points.back().first) Bad(pw, "times must rise");
      points.emplace_back(t, Number(p[1], pw));
    }
    s = Signal::Script(std::move(points));
  }
  if (forms != 1) Bad(where, "expected exactly one of constant, ramp, sine, script");
  return s.Scaled(1 / u.per_base, -u.offset / u.per_base);
}

}  // namespace

Signal Signal::Constant(double value) {
  Signal s;
  s.kind_ = Kind::kConstant;
  s.a_ = value;
  return s;
}

Signal Signal::Ramp(double from, double to, double start_s, double duration_s) {
  Signal s;
  s.kind_ = Kind::kRamp;
  s.a_ = from;
  s.b_ = to;
  s.c_ = start_s;
  s.d_ = duration_s;
  return s;
}

Signal Signal::Sine(double offset, double amplitude, double period_s) {
  Signal s;
  s.kind_ = Kind::kSine;
  s.a_ = offset;
  s.b_ = amplitude;
  s.c_ = period_s;
  return s;
}

Signal Signal::Script(std::vector<std::pair<double, double>> points) {
  Signal s;
  s.kind_ = Kind::kScript;
  s.points_ = std::move(points);
  if (s.points_.empty()) s.points_.emplace_back(0, 0);
  return s;
}

Signal Signal::Scaled(double scale, double offset) const {
  Signal s = *this;
  switch (kind_) {
    case Kind::kConstant:
      s.a_ = a_ * scale + offset;
      break;
    case Kind::kRamp:
      s.a_ = a_ * scale + offset;
      s.b_ = b_ * scale + offset;
      break;
    case Kind::kSine:
      s.a_ = a_ * scale + offset;
      s.b_ = b_ * scale;
      break;
    case Kind::kScript:
      for (auto& p : s.points_) p.second = p.second * scale + offset;
      break;
  }
  return s;
}

double Signal::At(double t) const {
  switch (kind_) {
    case Kind::kConstant:
      return a_;
    case Kind::kRamp:
      if (t <= c_) return a_;
      if (t >= c_ + d_) return b_;
      return a_ + (b_ - a_) * (t - c_) / d_;
    case Kind::kSine:
      return a_ + b_ * std::sin(2 * std::numbers::pi * t / c_);
    case Kind::kScript: {
      if (t <= points_.front().first) return points_.front().second;
      if (t >= points_.back().first) return points_.back().second;
      auto next = std::upper_bound(points_.begin(), points_.end(), t,
                                   [](double time, const auto& p) { return time < p.first; });
      auto prev = next - 1;
      return prev->second + (next->second - prev->second) * (t - prev->first) / (next->first - prev->first);
    }
  }
  return 0;
}

Scenario ScenarioFromJson(const json& j) {
  if (!j.is_object()) Bad("scenario", "expected a JSON object");
  OnlyKeys(j, {"pressure", "temperature", "sensor", "faults"}, "scenario");
  Scenario s;
  if (auto it = j.find("pressure"); it != j.end()) s.pressure_pa = ReadSignal(*it, kPressureUnits, "mbar", "pressure");
  if (auto it = j.find("temperature"); it != j.end()) {
    s.temperature_c = ReadSignal(*it, kTemperatureUnits, "degC", "temperature");
  }
  if (auto it = j.find("sensor"); it != j.end()) {
    if (!it->is_object()) Bad("sensor", "expected an object");
    OnlyKeys(*it, {"lower_limit", "upper_limit", "minimum_span", "unit"}, "sensor");
    const Unit& u = UnitOf(*it, kPressureUnits, "mbar", "sensor");
    s.sensor_lower_pa = NumberAt(*it, "lower_limit", "sensor", s.sensor_lower_pa * u.per_base) / u.per_base;
    s.sensor_upper_pa = NumberAt(*it, "upper_limit", "sensor", s.sensor_upper_pa * u.per_base) / u.per_base;
    s.minimum_span_pa = NumberAt(*it, "minimum_span", "sensor", s.minimum_span_pa * u.per_base) / u.per_base;
    if (s.sensor_upper_pa <= s.sensor_lower_pa) Bad("sensor", "upper_limit must be above lower_limit");
    if (s.minimum_span_pa <= 0 || s.minimum_span_pa > s.sensor_upper_pa - s.sensor_lower_pa) {
      Bad("sensor.minimum_span", "must be above 0 and within the sensor limits");
    }
  }
  if (auto it = j.find("faults"); it != j.end()) {
    if (!it->is_array()) Bad("faults", "expected a list");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& f = (*it)[i];
      std::string w = "faults[" + std::to_string(i) + "]";
      if (!f.is_object()) Bad(w, "expected an object");
      OnlyKeys(f, {"diagnostic", "from", "until"}, w);
      FaultWindow window;
      double number = NumberAt(f, "diagnostic", w);
      if (std::find(std::begin(kHardwareFaults), std::end(kHardwareFaults), number) == std::end(kHardwareFaults)) {
        Bad(w + ".diagnostic", "not a hardware fault of this device (110, 101, 111, 112, 113, 114)");
      }
      window.diagnostic = static_cast<std::uint16_t>(number);
      window.from_s = NumberAt(f, "from", w, 0.0);
      window.until_s = NumberAt(f, "until", w, -1.0);
      s.faults.push_back(window);
    }
  }
  return s;
}

Scenario LoadScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("scenario file " + path + ": cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) throw Error("scenario file " + path + ": not valid JSON");
  try {
    return ScenarioFromJson(j);
  } catch (const Error& e) {
    throw Error("scenario file " + path + ": " + e.what());
  }
}

}  // namespace sim
