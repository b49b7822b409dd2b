#include "sim/configuration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/error.h"
#include "sim/tables.h"

namespace sim {
namespace {

using nlohmann::json;

// Every stored field once, by name; used for writing and for reading.
template <typename C, typename F>
void ForEachField(C& c, F&& f) {
  f("tag", c.tag);
  f("descriptor", c.descriptor);
  f("message", c.message);
  f("date", c.date);
  f("final_assembly_number", c.final_assembly_number);
  f("polling_address", c.polling_address);
  f("response_preambles", c.response_preambles);
  f("burst_command", c.burst_command);
  f("burst_mode", c.burst_mode);
  f("security_locking", c.security_locking);
  f("pressure_unit", c.pressure_unit);
  f("lower_range_pa", c.lower_range_pa);
  f("upper_range_pa", c.upper_range_pa);
  f("bias_pa", c.bias_pa);
  f("damping_s", c.damping_s);
  f("alarm_selection", c.alarm_selection);
  f("linearisation_mode", c.linearisation_mode);
  f("display_at_04", c.display_at_04);
  f("display_at_20", c.display_at_20);
  f("lin_unit", c.lin_unit);
  f("density_factor", c.density_factor);
  f("creep_percent", c.creep_percent);
  f("current_low_limit", c.current_low_limit);
  f("simulation_current_ma", c.simulation_current_ma);
  f("max_alarm_current_ma", c.max_alarm_current_ma);
  f("low_cal_pa", c.low_cal_pa);
  f("low_cal_raw_pa", c.low_cal_raw_pa);
  f("high_cal_pa", c.high_cal_pa);
  f("high_cal_raw_pa", c.high_cal_raw_pa);
  f("zero_correction_pa", c.zero_correction_pa);
  f("zero_offset_pa", c.zero_offset_pa);
  f("temperature_unit", c.temperature_unit);
  f("user_text", c.user_text);
  f("process_connection_p", c.process_connection_p);
  f("process_connection_m", c.process_connection_m);
  f("gasket", c.gasket);
  f("process_diaphragma", c.process_diaphragma);
  f("fill_liquit", c.fill_liquit);
  f("edit_mode", c.edit_mode);
  f("table_index", c.table_index);
  f("table", c.table);
  f("table_active", c.table_active);
  f("tot_display", c.tot_display);
  f("totalizer_mode", c.totalizer_mode);
  f("tot_conversion", c.tot_conversion);
  f("totalizer_unit", c.totalizer_unit);
}

[[noreturn]] void Bad(const std::string& field, const std::string& what) {
  throw Error("field \"" + field + "\": " + what);
}

template <typename T>
void Read(const json& j, const std::string& name, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) Bad(name, "expected a text");
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) Bad(name, "expected true or false");
    out = j.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) Bad(name, "expected a number");
    double v = j.get<double>();
    if (!std::isfinite(v)) Bad(name, "not a finite number");
    // A double beyond the field's own type would become infinite and never be saved again.
    if (std::abs(v) > static_cast<double>(std::numeric_limits<T>::max())) Bad(name, "too large a number");
    out = static_cast<T>(v);
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer() || (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0)) {
      Bad(name, "expected a whole number not below 0");
    }
    auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) Bad(name, std::to_string(v) + " is too large");
    out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, hart::Date>) {
    if (j.is_null()) {
      out = kClearedDate;
      return;
    }
    if (!j.is_array() || j.size() != 3) Bad(name, "expected [day, month, year] or null (never set)");
    hart::Date d;
    Read(j[0], name, d.day);
    Read(j[1], name, d.month);
    Read(j[2], name, d.year);
    if (!IsStorableDate(d)) {
      Bad(name, "[" + std::to_string(d.day) + ", " + std::to_string(d.month) + ", " + std::to_string(d.year) +
                    "] is no calendar date from 1900 to 2155");
    }
    out = d;
  } else {
    if (!j.is_array() || j.size() != out.size()) Bad(name, "expected " + std::to_string(out.size()) + " points");
    for (std::size_t i = 0; i < out.size(); ++i) {
      const json& p = j[i];
      if (!p.is_object()) Bad(name, "point " + std::to_string(i + 1) + " is not an object");
      TablePoint point;
      Read(p.value("set", json(false)), name, point.set);
      Read(p.value("x", json(0.0)), name, point.x);
      Read(p.value("y", json(0.0)), name, point.y);
      out[i] = point;
    }
  }
}

template <typename T>
json Write(const T& v) {
  if constexpr (std::is_same_v<T, hart::Date>) {
    if (IsClearedDate(v)) return json(nullptr);
    return json::array({v.day, v.month, v.year});
  } else if constexpr (std::is_same_v<T, std::array<TablePoint, 21>>) {
    json a = json::array();
    for (const TablePoint& p : v) a.push_back({{"set", p.set}, {"x", p.x}, {"y", p.y}});
    return a;
  } else {
    return json(v);
  }
}

void Require(bool ok, const char* field, const std::string& what) {
  if (!ok) Bad(field, what);
}

void Validate(const Configuration& c) {
  auto text = [](const char* field, const std::string& s, std::size_t chars) {
    Require(s.size() <= chars && hart::IsPackedAscii(s), field,
            "not a packed-ASCII text of at most " + std::to_string(chars) + " characters");
  };
  text("tag", c.tag, 8);
  text("descriptor", c.descriptor, 16);
  text("message", c.message, 32);
  text("user_text", c.user_text, 8);
  Require(c.final_assembly_number <= 0xFFFFFF, "final_assembly_number", "does not fit three bytes");
  Require(c.polling_address <= 15, "polling_address", "above 15");
  Require(c.response_preambles >= 5 && c.response_preambles <= 20, "response_preambles", "outside 5 to 20");
  Require(Contains(kBurstCommands, c.burst_command), "burst_command", "not 1, 2 or 3");
  Require(c.burst_mode <= 1, "burst_mode", "not 0 or 1");
  Require(c.security_locking <= kHighestLockingCode, "security_locking", "above 9990");
  Require(FindUnit(kPressureUnits, c.pressure_unit) != nullptr, "pressure_unit", "not a pressure unit");
  Require(FindUnit(kTemperatureUnits, c.temperature_unit) != nullptr, "temperature_unit", "not a temperature unit");
  Require(Contains(kLinearisationModes, c.linearisation_mode), "linearisation_mode", "not a linearisation mode");
  Require(IsLinUnit(c.linearisation_mode, c.lin_unit), "lin_unit", "not a unit of the linearisation mode");
  Require(Contains(kVolumeUnits, c.totalizer_unit), "totalizer_unit", "not a totalizer unit");
  Require(Contains(kAlarmModes, c.alarm_selection) || Contains(kExtendedAlarmModes, c.alarm_selection),
          "alarm_selection", "not an alarm mode");
  Require(c.damping_s >= 0, "damping_s", "below 0");
  Require(c.density_factor > 0, "density_factor", "not above 0");
  Require(c.current_low_limit <= 1, "current_low_limit", "not 0 or 1");
  Require(c.edit_mode <= 4, "edit_mode", "not an edit mode");
  Require(c.table_index >= 1 && c.table_index <= kTablePoints, "table_index", "outside 1 to 21");
  Require(Contains(kTotalizerModes, c.totalizer_mode), "totalizer_mode", "not a totalizer mode");
  Require(c.tot_display <= 1, "tot_display", "not 0 or 1");
  Require(c.tot_conversion >= 0, "tot_conversion", "below 0");
  Require(Contains(kProcessConnections, c.process_connection_p), "process_connection_p", "not in its list");
  Require(Contains(kProcessConnections, c.process_connection_m), "process_connection_m", "not in its list");
  Require(Contains(kGaskets, c.gasket), "gasket", "not in its list");
  Require(Contains(kDiaphragms, c.process_diaphragma), "process_diaphragma", "not in its list");
  Require(Contains(kFillLiquids, c.fill_liquit), "fill_liquit", "not in its list");
  Require(c.low_cal_raw_pa != c.high_cal_raw_pa, "high_cal_raw_pa", "equals the low trim point");
  Require(c.upper_range_pa != c.lower_range_pa, "upper_range_pa", "equals the lower range value");
}

}  // namespace

void AppendStoredDate(std::vector<std::uint8_t>& out, const hart::Date& date) {
  if (IsClearedDate(date)) {
    out.insert(out.end(), hart::kDateBytes, 0);
    return;
  }
  hart::AppendDate(out, date);
}

std::optional<hart::Date> DecodeStoredDate(std::span<const std::uint8_t> bytes) {
  if (std::optional<hart::Date> date = hart::DecodeCalendarDate(bytes)) return date;
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return kClearedDate;
  return std::nullopt;
}

void RestoreFactorySettings(Configuration& config) {
  const Configuration factory;
  Configuration kept = config;
  config = factory;
  config.tag = kept.tag;
  config.descriptor = kept.descriptor;
  config.message = kept.message;
  config.date = kept.date;
  config.final_assembly_number = kept.final_assembly_number;
  config.polling_address = kept.polling_address;
  config.response_preambles = kept.response_preambles;
  config.burst_command = kept.burst_command;
  config.burst_mode = kept.burst_mode;
  config.security_locking = kept.security_locking;
  config.zero_correction_pa = kept.zero_correction_pa;
  config.simulation_current_ma = kept.simulation_current_ma;
}

json ToJson(const Configuration& config) {
  json j = json::object();
  ForEachField(config, [&](const char* name, const auto& field) { j[name] = Write(field); });
  return j;
}

Configuration FromJson(const json& j) {
  if (!j.is_object()) throw Error("the configuration is not a JSON object");
  Configuration c;
  ForEachField(c, [&](const char* name, auto& field) {
    auto it = j.find(name);
    if (it != j.end()) Read(*it, name, field);
  });
  for (const auto& item : j.items()) {
    const std::string& key = item.key();  // a plain name: clang 14 cannot capture a structured binding
    bool known = false;
    ForEachField(c, [&](const char* name, auto&) { known = known || key == name; });
    if (!known) throw Error("unknown field \"" + key + "\"");
  }
  Validate(c);
  return c;
}

}  // namespace sim
