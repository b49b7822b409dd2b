#include "sim/firmware.h"

#include <algorithm>
#include <cmath>

#include "hart/codec.h"
#include "hart/status.h"
#include "sim/error.h"
#include "sim/params.h"
#include "sim/state_file.h"

namespace sim {
namespace {

namespace rc = hart::response_code;

const Unit& UnitOr(std::span<const Unit> units, std::uint8_t code) {
  const Unit* u = FindUnit(units, code);
  return u ? *u : units[0];
}

void SetEventIn(std::array<std::uint8_t, 3>& events, std::uint16_t number, bool on) {
  const Diagnostic* d = FindDiagnostic(number);
  if (!d) return;
  if (on) {
    events[d->byte] |= d->mask;
  } else {
    events[d->byte] &= static_cast<std::uint8_t>(~d->mask);
  }
}

}  // namespace

void PushFloat(std::vector<std::uint8_t>& out, double value) { hart::AppendFloat(out, static_cast<float>(value)); }

void PushUnsigned(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
  std::uint32_t max = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  hart::AppendUnsigned(out, std::min(value, max), size);
}

void PushText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t chars) {
  hart::AppendPackedAscii(out, text.substr(0, chars), chars);
}

std::string UnpackText(std::span<const std::uint8_t> bytes) {
  std::string s = hart::UnpackAscii(bytes);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Firmware::Firmware(Config config, Clock& clock)
    : clock(clock), start(clock.Now()), startup(std::move(config)), process(startup.scenario) {
  if (!startup.state_path.empty()) {
    if (auto stored = LoadState(startup.state_path)) this->config = *stored;
  }
  if (startup.polling_address) {
    if (*startup.polling_address > kMaxPollingAddress) throw Error("polling address above 15");
    this->config.polling_address = *startup.polling_address;
  }
  if (startup.tag) {
    if (startup.tag->size() > 8 || !hart::IsPackedAscii(*startup.tag)) {
      throw Error("tag \"" + *startup.tag + "\": at most 8 characters of packed ASCII");
    }
    std::string tag = *startup.tag;
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
    this->config.tag = tag;
  }
  if (startup.device_id > hart::kMaxDeviceId) throw Error("device id does not fit three bytes");
  if (!startup.state_path.empty() && startup.check_savable) {
    try {
      CheckSavable(startup.state_path, this->config);
    } catch (const Error& e) {
      Warn(std::string("writes will not be kept: ") + e.what());
    }
  }
  PowerUp();
}

void Firmware::Warn(const std::string& line) const {
  if (startup.warn) startup.warn(line);
}

void Firmware::PowerUp() {
  process.Restart(NowSeconds(), config);
  cold_start = {true, true};
  fixed_ma.reset();
  simulate = false;
}

double Firmware::NowSeconds() const { return Seconds(clock.Now() - start); }

hart::Identity Firmware::Identity() const {
  hart::Identity id;
  id.manufacturer_id = kManufacturerId;
  id.device_type = kDeviceType;
  id.request_preambles = kRequestPreambles;
  id.universal_revision = kUniversalRevision;
  id.transmitter_revision = kTransmitterRevision;
  id.software_revision = kSoftwareRevision;
  id.hardware_revision = kHardwareRevision;
  id.physical_signaling_code = kPhysicalSignalingCode;
  id.flags = kDeviceFlags;
  id.device_id = startup.device_id;
  return id;
}

OutputState Firmware::Output() const {
  OutputState s;
  s.fixed_ma = fixed_ma;
  s.simulate = simulate;
  s.multidrop = config.polling_address != 0;
  s.event_status = events;
  SetEventIn(s.event_status, 103, NowSeconds() < reset_until_s);
  return s;
}

Reading Firmware::Read() {
  process.AdvanceTo(NowSeconds(), config);
  return process.Read(config, Output());
}

std::uint8_t Firmware::Status(int master, const Reading& r) {
  std::uint8_t s = 0;
  if (r.pv_out_of_limits) s |= hart::kPrimaryVariableOutOfLimits;
  if (r.temperature_out_of_limits) s |= hart::kNonPrimaryVariableOutOfLimits;
  if (r.saturated) s |= hart::kLoopCurrentSaturated;
  if (r.fixed) s |= hart::kLoopCurrentFixed;
  if (r.status[0] || r.status[1] || r.status[2]) s |= hart::kMoreStatusAvailable;
  if (cold_start[master]) s |= hart::kColdStart;
  if (config_changed[master]) s |= hart::kConfigurationChanged;
  if (r.malfunction || !state_error.empty()) s |= hart::kMalfunction;
  cold_start[master] = false;  // this master has now seen it
  return s;
}

bool Firmware::TagMatches(std::span<const std::uint8_t> data) const {
  if (data.size() < 6) return true;  // answered with "too few data bytes"
  std::vector<std::uint8_t> own;
  PushText(own, config.tag, 8);
  return std::equal(own.begin(), own.end(), data.begin());
}

const Unit& Firmware::PressureUnit() const { return UnitOr(kPressureUnits, config.pressure_unit); }

const Unit& Firmware::TemperatureUnit() const { return UnitOr(kTemperatureUnits, config.temperature_unit); }

std::uint8_t Firmware::Format() const {
  double top = 0;
  if (config.linearisation_mode == kLinear) {
    top = std::max(std::abs(config.upper_range_pa), std::abs(config.lower_range_pa)) * PressureUnit().per_base;
  } else {
    top = std::max(std::abs(config.display_at_04), std::abs(config.display_at_20));
  }
  if (!(top > 0) || !std::isfinite(top)) return 4;
  int decimals = 4 - static_cast<int>(std::floor(std::log10(top)));
  return static_cast<std::uint8_t>(std::clamp(decimals, 0, 4));
}

std::uint8_t Firmware::UnitOf(const ParamSpec& p) const {
  switch (p.unit) {
    case UnitSource::kNoUnitCode:
      return kNoUnit;
    case UnitSource::kPressureUnit:
      return config.pressure_unit;
    case UnitSource::kCurrentUnit:
      return kMilliampere;
    case UnitSource::kPercentUnit:
      return kPercent;
    case UnitSource::kTemperatureUnit:
      return config.temperature_unit;
    case UnitSource::kTotalizerUnit:
      return config.totalizer_unit;
    case UnitSource::kLinUnit:
      return config.lin_unit;
    case UnitSource::kLinearisationModeUnit:
      return config.linearisation_mode;
  }
  return kNoUnit;
}

std::uint8_t Firmware::SetRange(bool upper, double pa, bool adjust) {
  const Scenario& sc = process.scenario();
  std::uint16_t rejected = upper ? 671 : 670;
  std::uint16_t at_limit = upper ? 673 : 672;
  for (std::uint16_t n : {670, 671, 672, 673, 674}) SetEvent(static_cast<std::uint16_t>(n), false);
  double lower = config.lower_range_pa;
  double top = config.upper_range_pa;
  std::uint8_t code = rc::kSuccess;
  if (pa > sc.sensor_upper_pa || pa < sc.sensor_lower_pa) {
    SetEvent(rejected, true);
    SetEvent(at_limit, true);
    return pa > sc.sensor_upper_pa ? rc::kParameterTooLarge : rc::kParameterTooSmall;
  }
  if (upper) {
    top = pa;
    if (std::abs(top - lower) < sc.minimum_span_pa) {
      if (!adjust) {
        SetEvent(rejected, true);
        SetEvent(674, true);
        return command_code::kInvalidValue;
      }
      top = lower + (top >= lower ? 1 : -1) * sc.minimum_span_pa;
      code = command_code::kRangeWarning;  // span too small
    }
  } else {
    double span = top - lower;
    lower = pa;
    if (adjust) {
      top = lower + span;  // setting the lower range value keeps the span
      if (top > sc.sensor_upper_pa || top < sc.sensor_lower_pa) {
        top = std::clamp(top, sc.sensor_lower_pa, sc.sensor_upper_pa);
        code = command_code::kRangeWarning;  // pushed the upper range value over the sensor limit
      }
    }
    if (std::abs(top - lower) < sc.minimum_span_pa) {
      SetEvent(rejected, true);
      SetEvent(674, true);
      return command_code::kInvalidValue;  // a span too small, whether set or adjusted
    }
  }
  if (top > sc.sensor_upper_pa || top < sc.sensor_lower_pa) {
    SetEvent(upper ? 671 : 670, true);
    SetEvent(673, true);
    return top > sc.sensor_upper_pa ? command_code::kProcessTooHigh : command_code::kProcessTooLow;
  }
  config.lower_range_pa = lower;
  config.upper_range_pa = top;
  Accepted();
  return code;
}

void Firmware::SetEvent(std::uint16_t diagnostic, bool on) { SetEventIn(events, diagnostic, on); }

void Firmware::Accepted() {
  config_changed = {true, true};
  if (startup.state_path.empty()) return;
  try {
    SaveState(startup.state_path, config);
    state_error.clear();
    SetEvent(110, false);
  } catch (const Error& e) {
    state_error = e.what();
    SetEvent(110, true);  // gauge data not stored
    Warn(std::string("a write is not kept: ") + e.what());
  }
}

}  // namespace sim
