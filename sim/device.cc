#include "sim/device.h"

#include <algorithm>
#include <cmath>

#include "hart/codec.h"
#include "hart/error.h"
#include "hart/status.h"
#include "sim/error.h"
#include "sim/params.h"
#include "sim/state_file.h"

namespace sim {
namespace {

namespace rc {
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kInvalidSelection = 2;
constexpr std::uint8_t kTooHigh = 3;
constexpr std::uint8_t kTooLow = 4;
constexpr std::uint8_t kTooFewBytes = 5;
constexpr std::uint8_t kDeviceSpecificError = 6;  // 18: a date that is no day of the calendar
constexpr std::uint8_t kWriteProtected = 7;
constexpr std::uint8_t kWarning = 8;
constexpr std::uint8_t kInvalidValue = 9;    // 145; also "applied process too high" for 36/37/43
constexpr std::uint8_t kProcessTooLow = 10;  // 36/37/43
constexpr std::uint8_t kMultidrop = 11;      // 40
constexpr std::uint8_t kRangeWarning = 14;   // 36/37
constexpr std::uint8_t kAccessRestricted = 16;
constexpr std::uint8_t kBusy = 32;
constexpr std::uint8_t kNotImplemented = 64;
}  // namespace rc

// Commands that change the device: refused by the write-protect switch (7) and by the
// software locking (16). They are the commands whose list carries "In write protect mode".
constexpr std::uint8_t kWritingCommands[] = {6, 17, 18, 19, 34, 36, 37, 38, 40, 43, 44, 59, 108, 109, 145};
// Commands with a warning (8) in their list that stands for "not up to date": they answer it,
// with their data, while the device is busy. The others answer "busy".
constexpr std::uint8_t kWarnWhileBusy[] = {1, 2, 3, 48};

constexpr double kMaxDamping = 100.0;  // s
constexpr double kDampingStep = 0.1;   // s
constexpr int kMinResponsePreambles = 5;
constexpr int kMaxResponsePreambles = 20;
constexpr std::uint8_t kMaxPollingAddress = 15;

const Unit& PressureUnit(std::uint8_t code) {
  const Unit* u = FindUnit(kPressureUnits, code);
  return u ? *u : kPressureUnits[0];
}
const Unit& TemperatureUnit(std::uint8_t code) {
  const Unit* u = FindUnit(kTemperatureUnits, code);
  return u ? *u : kTemperatureUnits[0];
}

void PushFloat(std::vector<std::uint8_t>& out, double v) { hart::AppendFloat(out, static_cast<float>(v)); }
void PushUnsigned(std::vector<std::uint8_t>& out, std::uint32_t v, int size) {
  std::uint32_t max = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  hart::AppendUnsigned(out, std::min(v, max), size);
}
void PushText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t chars) {
  hart::AppendPackedAscii(out, text.substr(0, chars), chars);
}
void PushDate(std::vector<std::uint8_t>& out, const hart::Date& d) {
  out.push_back(static_cast<std::uint8_t>(d.day));
  out.push_back(static_cast<std::uint8_t>(d.month));
  out.push_back(static_cast<std::uint8_t>(d.year - 1900));
}
std::string Unpack(std::span<const std::uint8_t> bytes) {
  std::string s = hart::UnpackAscii(bytes);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void SetEvent(std::array<std::uint8_t, 3>& events, std::uint16_t number, bool on) {
  const Diagnostic* d = FindDiagnostic(number);
  if (!d) return;
  if (on) {
    events[d->byte] |= d->mask;
  } else {
    events[d->byte] &= static_cast<std::uint8_t>(~d->mask);
  }
}

// Value 4 is the older software's second semiautomatic entry.
bool SemiAutomatic(std::uint8_t mode) { return mode == kSemiautomatic || mode == 4; }

int MasterIndex(hart::MasterRole m) { return m == hart::MasterRole::kPrimary ? 1 : 0; }

}  // namespace

Device::Device(Config config, Clock& clock)
    : clock_(clock),
      start_(clock.Now()),
      startup_(std::move(config)),
      process_(startup_.scenario),
      faults_(startup_.faults) {
  if (!startup_.state_path.empty()) {
    if (auto stored = LoadState(startup_.state_path)) config_ = *stored;
  }
  if (startup_.polling_address) {
    if (*startup_.polling_address > kMaxPollingAddress) throw Error("polling address above 15");
    config_.polling_address = *startup_.polling_address;
  }
  if (startup_.tag) {
    if (startup_.tag->size() > 8 || !hart::IsPackedAscii(*startup_.tag)) {
      throw Error("tag \"" + *startup_.tag + "\": at most 8 characters of packed ASCII");
    }
    std::string tag = *startup_.tag;
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
    config_.tag = tag;
  }
  if (startup_.device_id > hart::kMaxDeviceId) throw Error("device id does not fit three bytes");
  if (!startup_.state_path.empty()) {
    try {
      CheckSavable(startup_.state_path, config_);
    } catch (const Error& e) {
      Warn(std::string("writes will not be kept: ") + e.what());
    }
  }
  PowerUp();
}

void Device::Warn(const std::string& line) const {
  if (startup_.warn) startup_.warn(line);
}

void Device::PowerUp() {
  process_.Restart(NowSeconds(), config_);
  cold_start_ = {true, true};
  fixed_ma_.reset();
  simulate_ = false;
}

double Device::NowSeconds() const { return Seconds(clock_.Now() - start_); }

hart::Identity Device::identity() const {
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
  id.device_id = startup_.device_id;
  return id;
}

Configuration Device::configuration() const {
  std::lock_guard lock(mutex_);
  return config_;
}

int Device::response_preambles() const {
  std::lock_guard lock(mutex_);
  return config_.response_preambles;
}

bool Device::burst_mode() const {
  std::lock_guard lock(mutex_);
  return config_.burst_mode != 0;
}

std::string Device::state_error() const {
  std::lock_guard lock(mutex_);
  return state_error_;
}

OutputState Device::Output() const {
  OutputState s;
  s.fixed_ma = fixed_ma_;
  s.simulate = simulate_;
  s.multidrop = config_.polling_address != 0;
  s.event_status = events_;
  SetEvent(s.event_status, 103, NowSeconds() < reset_until_s_);
  return s;
}

Reading Device::ReadLocked() {
  process_.AdvanceTo(NowSeconds(), config_);
  return process_.Read(config_, Output());
}

Reading Device::Read() {
  std::lock_guard lock(mutex_);
  return ReadLocked();
}

Reply Device::Execute(hart::MasterRole master, std::uint8_t command, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  return ExecuteLocked(MasterIndex(master), command, data);
}

std::uint8_t Device::Status(int master, const Reading& r) {
  std::uint8_t s = 0;
  if (r.pv_out_of_limits) s |= hart::kPrimaryVariableOutOfLimits;
  if (r.temperature_out_of_limits) s |= hart::kNonPrimaryVariableOutOfLimits;
  if (r.saturated) s |= hart::kLoopCurrentSaturated;
  if (r.fixed) s |= hart::kLoopCurrentFixed;
  if (r.status[0] || r.status[1] || r.status[2]) s |= hart::kMoreStatusAvailable;
  if (cold_start_[master]) s |= hart::kColdStart;
  if (config_changed_[master]) s |= hart::kConfigurationChanged;
  if (r.malfunction || !state_error_.empty()) s |= hart::kMalfunction;
  cold_start_[master] = false;  // this master has now seen it
  return s;
}

Reply Device::ExecuteLocked(int master, std::uint8_t command, std::span<const std::uint8_t> data) {
  double now = NowSeconds();
  if (Restarting()) {  // starting up again after a reset: deaf
    Reply none;
    none.answered = false;
    return none;
  }
  Reading reading = ReadLocked();
  bool busy = now < reset_until_s_ || faults_.Busy(now);
  Outcome outcome;
  if (busy && command != 0 && command != 11) {
    if (Contains(kWarnWhileBusy, command)) {
      outcome = Dispatch(master, command, {}, reading);
      if (outcome.code == rc::kSuccess) outcome.code = rc::kWarning;
    } else {
      outcome.code = rc::kBusy;
    }
  } else {
    outcome = Dispatch(master, command, data, reading);
  }
  Reply reply;
  reply.answered = outcome.answered;
  if (!reply.answered) return reply;
  reply.code = outcome.code;
  reply.data = std::move(outcome.data);
  // The status reflects what the command did (a write's own reply carries "configuration
  // changed"); a master reset is done after its reply.
  Reading after = command == 42 ? reading : ReadLocked();
  reply.status = Status(master, after);
  if (command == 42 && reply.code == rc::kSuccess) {
    // Answered first, then down and up again as at power-on: what is not configuration
    // (fixed current, simulation) is gone, and nothing is heard from it for a while.
    PowerUp();
    restart_until_s_ = now + startup_.restart_s;
  }
  return reply;
}

bool Device::TagMatches(std::span<const std::uint8_t> data) const {
  if (data.size() < 6) return true;  // answered with "too few data bytes"
  std::vector<std::uint8_t> own;
  PushText(own, config_.tag, 8);
  return std::equal(own.begin(), own.end(), data.begin());
}

std::optional<std::uint8_t> Device::Refused(std::uint8_t command, std::span<const std::uint8_t> data) const {
  if (!Contains(kWritingCommands, command)) return std::nullopt;
  if (startup_.write_protect) return rc::kWriteProtected;
  bool locking_param = command == 145 && !data.empty() && data[0] == static_cast<std::uint8_t>(Param::security_locking);
  // Clearing the configuration-changed flag writes no setting: the software locking lets it
  // through, the switch does not.
  if (Locked() && !locking_param && command != 38) return rc::kAccessRestricted;
  return std::nullopt;
}

void Device::AppendIdentity(std::vector<std::uint8_t>& out) const { hart::AppendIdentity(out, identity()); }

std::uint8_t Device::Format() const {
  double top = 0;
  if (config_.linearisation_mode == kLinear) {
    const Unit& u = PressureUnit(config_.pressure_unit);
    top = std::max(std::abs(config_.upper_range_pa), std::abs(config_.lower_range_pa)) * u.per_base;
  } else {
    top = std::max(std::abs(config_.display_at_04), std::abs(config_.display_at_20));
  }
  if (!(top > 0) || !std::isfinite(top)) return 4;
  int decimals = 4 - static_cast<int>(std::floor(std::log10(top)));
  return static_cast<std::uint8_t>(std::clamp(decimals, 0, 4));
}

Device::Outcome Device::Dispatch(int master, std::uint8_t command, std::span<const std::uint8_t> data,
                                 const Reading& r) {
  Outcome o;
  auto& out = o.data;
  const Unit& pu = PressureUnit(config_.pressure_unit);
  const Unit& tu = TemperatureUnit(config_.temperature_unit);
  auto needs = [&](std::size_t n) { return data.size() >= n; };
  auto refuse = [&]() -> bool {
    if (auto code = Refused(command, data)) {
      o.code = *code;
      return true;
    }
    return false;
  };
  auto fail = [&](std::uint8_t code) {
    o.code = code;
    out.clear();
    return o;
  };
  const Scenario& sc = process_.scenario();

  switch (command) {
    case 0:
      AppendIdentity(out);
      return o;
    case 11:
      if (!needs(6)) return fail(rc::kTooFewBytes);
      if (!TagMatches(data)) {
        o.answered = false;
        return o;
      }
      AppendIdentity(out);
      return o;
    case 1:
      out.push_back(config_.lin_unit);
      PushFloat(out, r.pv);
      return o;
    case 2:
      PushFloat(out, r.current_ma);
      PushFloat(out, r.output_percent);
      return o;
    case 3:
      PushFloat(out, r.current_ma);
      out.push_back(config_.lin_unit);
      PushFloat(out, r.pv);
      out.push_back(config_.temperature_unit);
      PushFloat(out, r.temperature_c * tu.per_base + tu.offset);
      return o;
    case 6: {
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (data[0] > kMaxPollingAddress) return fail(rc::kInvalidSelection);
      config_.polling_address = data[0];
      if (data[0] != 0) fixed_ma_.reset();
      Accepted();
      out.push_back(config_.polling_address);
      return o;
    }
    case 12:
      PushText(out, config_.message, 32);
      return o;
    case 13:
      PushText(out, config_.tag, 8);
      PushText(out, config_.descriptor, 16);
      PushDate(out, config_.date);
      return o;
    case 14:
      PushUnsigned(out, kDefaultSensorSerialNumber & 0xFFFFFF, 3);
      out.push_back(config_.pressure_unit);
      PushFloat(out, sc.sensor_upper_pa * pu.per_base);
      PushFloat(out, sc.sensor_lower_pa * pu.per_base);
      PushFloat(out, sc.minimum_span_pa * pu.per_base);
      return o;
    case 15:
      out.push_back(config_.alarm_selection);
      out.push_back(config_.linearisation_mode);
      out.push_back(config_.pressure_unit);
      PushFloat(out, config_.upper_range_pa * pu.per_base);
      PushFloat(out, config_.lower_range_pa * pu.per_base);
      PushFloat(out, config_.damping_s);
      out.push_back(startup_.write_protect || Locked() ? 1 : 0);
      out.push_back(kPrivateLabelDistributor);
      return o;
    case 16:
      PushUnsigned(out, config_.final_assembly_number, 3);
      return o;
    case 17:
      if (!needs(24)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      config_.message = Unpack(data.first(24));
      Accepted();
      PushText(out, config_.message, 32);
      return o;
    case 18: {
      if (!needs(21)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      const hart::Date date{.day = data[18], .month = data[19], .year = 1900 + data[20]};
      // 00 00 00 clears the date; anything else must be a day of the calendar.
      if (!IsClearedDate(date) && !hart::IsValidDate(date)) return fail(rc::kDeviceSpecificError);
      config_.tag = Unpack(data.first(6));
      config_.descriptor = Unpack(data.subspan(6, 12));
      config_.date = date;
      Accepted();
      PushText(out, config_.tag, 8);
      PushText(out, config_.descriptor, 16);
      PushDate(out, config_.date);
      return o;
    }
    case 19:
      if (!needs(3)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      config_.final_assembly_number = hart::DecodeUnsigned(data.first(3));
      Accepted();
      PushUnsigned(out, config_.final_assembly_number, 3);
      return o;
    case 34: {
      if (!needs(4)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      float v = hart::DecodeFloat(data.first(4));
      if (std::isnan(v) || v > kMaxDamping) return fail(rc::kTooHigh);
      if (v < 0) return fail(rc::kTooLow);
      double rounded = std::round(v / kDampingStep) * kDampingStep;
      config_.damping_s = static_cast<float>(rounded);
      if (std::abs(rounded - v) > 1e-4) o.code = rc::kWarning;
      Accepted();
      PushFloat(out, config_.damping_s);
      return o;
    }
    case 36:
    case 37: {
      if (refuse()) return o;
      if (r.applied_pa > sc.sensor_upper_pa) return fail(rc::kInvalidValue);  // applied process too high
      if (r.applied_pa < sc.sensor_lower_pa) return fail(rc::kProcessTooLow);
      o.code = SetRange(command == 36, r.biased_pa, true);
      if (o.code != rc::kSuccess && o.code != rc::kRangeWarning) out.clear();
      return o;
    }
    case 38:
      if (refuse()) return o;
      config_changed_[master] = false;
      return o;
    case 40: {
      if (!needs(4)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (config_.polling_address != 0) return fail(rc::kMultidrop);
      float v = hart::DecodeFloat(data.first(4));
      if (v == 0) {
        fixed_ma_.reset();
      } else {
        // The limits as the wire carries them: 3.6 has no exact single float.
        if (std::isnan(v) || v > static_cast<float>(kHighestCurrent)) return fail(rc::kTooHigh);
        if (v < static_cast<float>(kLowestCurrent)) return fail(rc::kTooLow);
        fixed_ma_ = v;
      }
      PushFloat(out, v);
      return o;
    }
    case 42:
      return o;
    case 43: {
      if (refuse()) return o;
      if (r.applied_pa > sc.sensor_upper_pa) return fail(rc::kInvalidValue);
      if (r.applied_pa < sc.sensor_lower_pa) return fail(rc::kProcessTooLow);
      config_.bias_pa = r.damped_pa;
      Accepted();
      return o;
    }
    case 44:
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (!IsLinUnit(config_.linearisation_mode, data[0])) return fail(rc::kInvalidSelection);
      config_.lin_unit = data[0];
      Accepted();
      out.push_back(config_.lin_unit);
      return o;
    case 48:
      out.assign(r.status.begin(), r.status.end());
      return o;
    case 59:
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (data[0] > kMaxResponsePreambles) return fail(rc::kTooHigh);
      if (data[0] < kMinResponsePreambles) return fail(rc::kTooLow);
      config_.response_preambles = data[0];
      Accepted();
      out.push_back(config_.response_preambles);
      return o;
    case 108:
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (!Contains(kBurstCommands, data[0])) return fail(rc::kInvalidSelection);
      config_.burst_command = data[0];
      Accepted();
      out.push_back(config_.burst_command);
      return o;
    case 109:
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (data[0] > 1) return fail(rc::kInvalidSelection);
      config_.burst_mode = data[0];
      Accepted();
      out.push_back(config_.burst_mode);
      return o;
    case 142:
      if (!needs(1)) return fail(rc::kTooFewBytes);
      if (data[0] != 0) return fail(rc::kInvalidSelection);
      out.push_back(0);
      out.push_back(Format());
      return o;
    case 144: {
      if (!needs(1)) return fail(rc::kTooFewBytes);
      const ParamSpec* p = FindParam(data[0]);
      if (!p) return fail(rc::kInvalidSelection);
      out.push_back(data[0]);
      out.push_back(UnitOf(*p));
      AppendParam(out, *p, r);
      return o;
    }
    case 145: {
      if (!needs(1)) return fail(rc::kTooFewBytes);
      const ParamSpec* p = FindParam(data[0]);
      if (!p) return fail(rc::kInvalidSelection);
      if (!needs(2 + static_cast<std::size_t>(p->width))) return fail(rc::kTooFewBytes);
      if (refuse()) return o;
      if (p->access == Access::kReadOnly) return fail(rc::kInvalidSelection);
      o.code = WriteParam(*p, data.subspan(2, static_cast<std::size_t>(p->width)), r);
      if (o.code != rc::kSuccess && o.code != rc::kWarning) return fail(o.code);
      Reading now = ReadLocked();
      out.push_back(data[0]);
      out.push_back(UnitOf(*p));
      AppendParam(out, *p, now);
      return o;
    }
    default:
      return fail(rc::kNotImplemented);
  }
}

std::uint8_t Device::SetRange(bool upper, double pa, bool adjust) {
  const Scenario& sc = process_.scenario();
  std::uint16_t rejected = upper ? 671 : 670;
  std::uint16_t at_limit = upper ? 673 : 672;
  for (std::uint16_t n : {670, 671, 672, 673, 674}) SetEvent(events_, static_cast<std::uint16_t>(n), false);
  double lower = config_.lower_range_pa;
  double top = config_.upper_range_pa;
  std::uint8_t code = rc::kSuccess;
  if (pa > sc.sensor_upper_pa || pa < sc.sensor_lower_pa) {
    SetEvent(events_, rejected, true);
    SetEvent(events_, at_limit, true);
    return pa > sc.sensor_upper_pa ? rc::kTooHigh : rc::kTooLow;
  }
  if (upper) {
    top = pa;
    if (std::abs(top - lower) < sc.minimum_span_pa) {
      if (!adjust) {
        SetEvent(events_, rejected, true);
        SetEvent(events_, 674, true);
        return rc::kInvalidValue;
      }
      top = lower + (top >= lower ? 1 : -1) * sc.minimum_span_pa;
      code = rc::kRangeWarning;  // span too small
    }
  } else {
    double span = top - lower;
    lower = pa;
    if (adjust) {
      top = lower + span;  // setting the lower range value keeps the span
      if (top > sc.sensor_upper_pa || top < sc.sensor_lower_pa) {
        top = std::clamp(top, sc.sensor_lower_pa, sc.sensor_upper_pa);
        code = rc::kRangeWarning;  // pushed the upper range value over the sensor limit
      }
    }
    if (std::abs(top - lower) < sc.minimum_span_pa) {
      SetEvent(events_, rejected, true);
      SetEvent(events_, 674, true);
      return rc::kInvalidValue;  // a span too small, whether set or adjusted
    }
  }
  if (top > sc.sensor_upper_pa || top < sc.sensor_lower_pa) {
    SetEvent(events_, upper ? 671 : 670, true);
    SetEvent(events_, 673, true);
    return top > sc.sensor_upper_pa ? rc::kInvalidValue : rc::kProcessTooLow;
  }
  config_.lower_range_pa = lower;
  config_.upper_range_pa = top;
  Accepted();
  return code;
}

std::uint8_t Device::UnitOf(const ParamSpec& p) const {
  switch (p.unit) {
    case UnitSource::kNoUnitCode:
      return kNoUnit;
    case UnitSource::kPressureUnit:
      return config_.pressure_unit;
    case UnitSource::kCurrentUnit:
      return kMilliampere;
    case UnitSource::kPercentUnit:
      return kPercent;
    case UnitSource::kTemperatureUnit:
      return config_.temperature_unit;
    case UnitSource::kTotalizerUnit:
      return config_.totalizer_unit;
    case UnitSource::kLinUnit:
      return config_.lin_unit;
    case UnitSource::kLinearisationModeUnit:
      return config_.linearisation_mode;
  }
  return kNoUnit;
}

void Device::AppendParam(std::vector<std::uint8_t>& out, const ParamSpec& p, const Reading& r) const {
  const Unit& pu = PressureUnit(config_.pressure_unit);
  const Unit& tu = TemperatureUnit(config_.temperature_unit);
  auto pressure = [&](double pa) { PushFloat(out, pa * pu.per_base); };
  auto temperature = [&](double c) { PushFloat(out, c * tu.per_base + tu.offset); };
  const TablePoint& point = config_.table[static_cast<std::size_t>(config_.table_index - 1)];
  switch (p.id) {
    case Param::zero_correction_value:
      return pressure(config_.zero_offset_pa);
    case Param::zero_correction:
      return pressure(config_.zero_correction_pa);
    case Param::max_alarm_current:
      return PushFloat(out, config_.max_alarm_current_ma);
    case Param::totalizer_unit_edit:
      return out.push_back(config_.totalizer_unit);
    case Param::tot_conversion_fact:
      return PushFloat(out, config_.tot_conversion);
    case Param::totalizer_mode:
      return out.push_back(config_.totalizer_mode);
    case Param::tot_display_select:
      return out.push_back(config_.tot_display);
    case Param::totalizer_value:
      return PushFloat(out, process_.totalizer());
    case Param::security_locking:
      return PushUnsigned(out, startup_.write_protect ? kWriteProtectCode : config_.security_locking, 2);
    case Param::bias_damped_pressure:
      return pressure(r.biased_pa);
    case Param::damped_pressure:
      return pressure(r.damped_pa);
    case Param::xy_table_Y:
      return PushFloat(out, point.y);
    case Param::xy_table_X:
      if (SemiAutomatic(config_.edit_mode)) return PushFloat(out, r.pressure_percent / config_.density_factor);
      return PushFloat(out, point.x);
    case Param::xy_table_index:
      return out.push_back(config_.table_index);
    case Param::linearization_edit_mode:
      return out.push_back(config_.edit_mode);
    case Param::lower_range_value:
      return pressure(config_.lower_range_pa);
    case Param::upper_range_value:
      return pressure(config_.upper_range_pa);
    case Param::bias_pressure:
      return pressure(config_.bias_pa);
    case Param::alarm_selection_code_1:
      return out.push_back(config_.alarm_selection);
    case Param::pressure_unit_edit:
      return out.push_back(config_.pressure_unit);
    case Param::diagnostic_code:
      return PushUnsigned(out, r.diagnostic, 2);
    case Param::last_diagnostic:
      return PushUnsigned(out, process_.last_diagnostic(), 2);
    case Param::instr_and_softw_no:
      return PushUnsigned(out, startup_.instr_and_softw_no, 2);
    case Param::sensor_pressure_min:
      return pressure(process_.sensor_min_pa());
    case Param::sensor_pressure_max:
      return pressure(process_.sensor_max_pa());
    case Param::int_count_high:
      return PushUnsigned(out, process_.overpressure_count(), 1);
    case Param::temperature_value_min:
      return temperature(process_.temperature_min_c());
    case Param::temperature_value_max:
      return temperature(process_.temperature_max_c());
    case Param::default_values:
      return PushUnsigned(out, reset_code_, 2);
    case Param::linearisation_mode:
      return out.push_back(config_.linearisation_mode);
    case Param::display_at_04:
      return PushFloat(out, config_.display_at_04);
    case Param::display_at_20:
      return PushFloat(out, config_.display_at_20);
    case Param::lin_units_edit:
      return out.push_back(config_.lin_unit);
    case Param::density_factor:
      return PushFloat(out, config_.density_factor);
    case Param::creep_flow_supppress:
      return PushFloat(out, config_.creep_percent);
    case Param::switch_sim:
      return out.push_back(simulate_ ? 1 : 0);
    case Param::simulation_current:
      return PushFloat(out, config_.simulation_current_ma);
    case Param::current_low_limit:
      return out.push_back(config_.current_low_limit);
    case Param::low_sensor_cal:
      return pressure(config_.low_cal_pa);
    case Param::high_sensor_cal:
      return pressure(config_.high_cal_pa);
    case Param::sensor_pressure:
      return pressure(r.sensor_pa);
    case Param::temperature_units_edit:
      return out.push_back(config_.temperature_unit);
    case Param::user_text:
      return PushText(out, config_.user_text, 8);
    case Param::serial_number:
      return PushUnsigned(out, kDefaultSerialNumber, 3);
    case Param::sensor_serial_number_matrix:
      return PushUnsigned(out, kDefaultSensorSerialNumber, 4);
    case Param::process_connection_p:
      return out.push_back(config_.process_connection_p);
    case Param::process_connection_m:
      return out.push_back(config_.process_connection_m);
    case Param::gasket:
      return out.push_back(config_.gasket);
    case Param::process_diaphragma:
      return out.push_back(config_.process_diaphragma);
    case Param::fill_liquit:
      return out.push_back(config_.fill_liquit);
  }
}

std::uint8_t Device::WriteParam(const ParamSpec& p, std::span<const std::uint8_t> bytes, const Reading& r) {
  const Scenario& sc = process_.scenario();
  const Unit& pu = PressureUnit(config_.pressure_unit);
  const Unit& tu = TemperatureUnit(config_.temperature_unit);
  double number = 0;
  std::string text;
  switch (p.type) {
    case ParamType::kFloat: {
      float f = hart::DecodeFloat(bytes);
      if (!std::isfinite(f)) return rc::kInvalidValue;
      number = f;
      break;
    }
    case ParamType::kUnsigned:
    case ParamType::kEnum:
      number = hart::DecodeUnsigned(bytes);
      break;
    case ParamType::kText:
      text = Unpack(bytes);
      break;
  }
  if (p.type != ParamType::kText && p.type != ParamType::kEnum) {
    // A float's limits as the wire carries them: 3.6 has no exact single float.
    bool single = p.type == ParamType::kFloat;
    double max = single ? static_cast<float>(p.max) : p.max;
    double min = single ? static_cast<float>(p.min) : p.min;
    if (!std::isnan(max) && number > max) return rc::kTooHigh;
    if (!std::isnan(min) && number < min) return rc::kTooLow;
  }
  auto byte = static_cast<std::uint8_t>(number);
  auto list = [&](std::span<const std::uint8_t> values, std::uint8_t& field) -> std::uint8_t {
    if (!Contains(values, byte)) return rc::kInvalidSelection;
    field = byte;
    Accepted();
    return rc::kSuccess;
  };
  auto within_sensor = [&](double pa) -> std::uint8_t {
    if (pa > sc.sensor_upper_pa) return rc::kTooHigh;
    if (pa < sc.sensor_lower_pa) return rc::kTooLow;
    return rc::kSuccess;
  };
  double pa = number / pu.per_base;
  TablePoint& point = config_.table[static_cast<std::size_t>(config_.table_index - 1)];

  switch (p.id) {
    case Param::zero_correction: {
      std::uint8_t code = within_sensor(pa);
      SetEvent(events_, 118, code != rc::kSuccess);
      if (code != rc::kSuccess) return code;
      Configuration without = config_;
      without.zero_offset_pa = 0;
      config_.zero_offset_pa = pa - Process::Corrected(process_.RawPressure(), without);
      config_.zero_correction_pa = pa;
      Accepted();
      return rc::kSuccess;
    }
    case Param::low_sensor_cal:
    case Param::high_sensor_cal: {
      bool low = p.id == Param::low_sensor_cal;
      std::uint8_t code = within_sensor(pa);
      SetEvent(events_, 118, code != rc::kSuccess);
      if (code != rc::kSuccess) return code;
      double stored = low ? config_.low_cal_pa : config_.high_cal_pa;
      if (static_cast<float>(number) == static_cast<float>(stored * pu.per_base)) {
        Accepted();  // the value it already has: the trim stays as it is
        return rc::kSuccess;
      }
      double raw = process_.RawPressure();
      double other_raw = low ? config_.high_cal_raw_pa : config_.low_cal_raw_pa;
      double other = low ? config_.high_cal_pa : config_.low_cal_pa;
      if (std::abs(raw - other_raw) < sc.minimum_span_pa) {
        SetEvent(events_, 104, true);
        return rc::kInvalidValue;  // the two trim points would lie on top of each other
      }
      double slope = (other - pa) / (other_raw - raw);
      SetEvent(events_, 104, slope < 0.8 || slope > 1.2);
      (low ? config_.low_cal_pa : config_.high_cal_pa) = pa;
      (low ? config_.low_cal_raw_pa : config_.high_cal_raw_pa) = raw;
      Accepted();
      return rc::kSuccess;
    }
    case Param::max_alarm_current:
      config_.max_alarm_current_ma = static_cast<float>(number);
      break;
    case Param::totalizer_unit_edit:
      return list(kVolumeUnits, config_.totalizer_unit);
    case Param::tot_conversion_fact:
      config_.tot_conversion = static_cast<float>(number);
      break;
    case Param::totalizer_mode:
      return list(kTotalizerModes, config_.totalizer_mode);
    case Param::tot_display_select:
      return list(kOffOn, config_.tot_display);
    case Param::security_locking:
      if (number > kHighestLockingCode) return rc::kInvalidValue;  // 9999 is the switch's, not a code
      config_.security_locking = static_cast<std::uint16_t>(number);
      break;
    case Param::xy_table_Y:
      if (config_.edit_mode != kManualEntry && !SemiAutomatic(config_.edit_mode)) return rc::kAccessRestricted;
      point.y = static_cast<float>(number);
      if (SemiAutomatic(config_.edit_mode)) point.x = static_cast<float>(r.pressure_percent / config_.density_factor);
      point.set = true;
      config_.table_active = false;
      break;
    case Param::xy_table_X:
      if (config_.edit_mode != kManualEntry) return rc::kAccessRestricted;
      point.x = static_cast<float>(number);
      point.set = true;
      config_.table_active = false;
      break;
    case Param::xy_table_index:
      if (number < 1 || number > kTablePoints) return rc::kInvalidSelection;
      config_.table_index = byte;
      break;
    case Param::linearization_edit_mode: {
      bool older = startup_.instr_and_softw_no < 7371;
      if (!Contains(kEditModes, byte) && !(older && byte == 4)) return rc::kInvalidSelection;
      if (byte == kActivateTable) {
        std::uint16_t problem = TableProblem(config_);
        SetEvent(events_, 604, problem == 604);
        SetEvent(events_, 602, problem == 602);
        config_.table_active = problem == 0;
      } else if (byte == kClearTable) {
        config_.table = {};
        config_.table_active = false;
        SetEvent(events_, 604, false);
        SetEvent(events_, 602, false);
      }
      config_.edit_mode = byte;
      break;
    }
    case Param::lower_range_value:
    case Param::upper_range_value:
      return SetRange(p.id == Param::upper_range_value, pa, false);
    case Param::bias_pressure: {
      std::uint8_t code = within_sensor(pa);
      if (code != rc::kSuccess) return code;
      config_.bias_pa = pa;
      break;
    }
    case Param::alarm_selection_code_1:
      if (!Contains(kAlarmModes, byte) &&
          !(startup_.instr_and_softw_no > 7371 && Contains(kExtendedAlarmModes, byte))) {
        return rc::kInvalidSelection;
      }
      config_.alarm_selection = byte;
      break;
    case Param::pressure_unit_edit:
      if (!FindUnit(kPressureUnits, byte) || number > 255) return rc::kInvalidSelection;
      config_.pressure_unit = byte;
      break;
    case Param::last_diagnostic:
      process_.SetLastDiagnostic(0);  // any write clears it
      break;
    case Param::sensor_pressure_min:
    case Param::sensor_pressure_max:
      // Any write resets the peak hold to the pressure of the moment.
      (p.id == Param::sensor_pressure_min ? process_.SetSensorMin(r.sensor_pa) : process_.SetSensorMax(r.sensor_pa));
      break;
    case Param::int_count_high:
      process_.SetOverpressureCount(0);
      break;
    case Param::temperature_value_min:
    case Param::temperature_value_max:
      (p.id == Param::temperature_value_min ? process_.SetTemperatureMin(r.temperature_c)
                                            : process_.SetTemperatureMax(r.temperature_c));
      break;
    case Param::default_values:
      if (number == 0) break;
      if (number < 2) return rc::kInvalidValue;
      RestoreFactorySettings(config_);
      process_.ResetTotalizer();
      process_.ResetPressurePeaks();
      process_.ResetTemperaturePeaks();
      process_.SetOverpressureCount(0);
      process_.SetLastDiagnostic(0);
      events_ = {};
      reset_code_ = static_cast<std::uint16_t>(number);
      reset_until_s_ = NowSeconds() + startup_.reset_busy_s;
      break;
    case Param::linearisation_mode:
      if (!Contains(kLinearisationModes, byte)) return rc::kInvalidSelection;
      config_.linearisation_mode = byte;
      if (!IsLinUnit(byte, config_.lin_unit)) config_.lin_unit = byte == kLinear ? config_.pressure_unit : kPercent;
      break;
    case Param::display_at_04:
      config_.display_at_04 = static_cast<float>(number);
      break;
    case Param::display_at_20:
      config_.display_at_20 = static_cast<float>(number);
      break;
    case Param::lin_units_edit:
      if (number > 255 || !IsLinUnit(config_.linearisation_mode, byte)) return rc::kInvalidSelection;
      config_.lin_unit = byte;
      break;
    case Param::density_factor:
      if (!(number > 0)) return rc::kTooLow;
      config_.density_factor = static_cast<float>(number);
      break;
    case Param::creep_flow_supppress:
      config_.creep_percent = static_cast<float>(number);
      break;
    case Param::switch_sim:
      if (!Contains(kOffOn, byte) || number > 1) return rc::kInvalidSelection;
      simulate_ = byte == 1;
      break;
    case Param::simulation_current:
      config_.simulation_current_ma = static_cast<float>(number);
      break;
    case Param::current_low_limit:
      return list(kOffOn, config_.current_low_limit);
    case Param::temperature_units_edit:
      if (!FindUnit(kTemperatureUnits, byte) || number > 255) return rc::kInvalidSelection;
      config_.temperature_unit = byte;
      break;
    case Param::user_text:
      config_.user_text = text;
      break;
    case Param::process_connection_p:
      return list(kProcessConnections, config_.process_connection_p);
    case Param::process_connection_m:
      return list(kProcessConnections, config_.process_connection_m);
    case Param::gasket:
      return list(kGaskets, config_.gasket);
    case Param::process_diaphragma:
      return list(kDiaphragms, config_.process_diaphragma);
    case Param::fill_liquit:
      return list(kFillLiquids, config_.fill_liquit);
    case Param::zero_correction_value:
    case Param::totalizer_value:
    case Param::bias_damped_pressure:
    case Param::damped_pressure:
    case Param::diagnostic_code:
    case Param::instr_and_softw_no:
    case Param::sensor_pressure:
    case Param::serial_number:
    case Param::sensor_serial_number_matrix:
      return rc::kInvalidSelection;
  }
  (void)tu;
  Accepted();
  return rc::kSuccess;
}

void Device::Accepted() {
  config_changed_ = {true, true};
  if (startup_.state_path.empty()) return;
  try {
    SaveState(startup_.state_path, config_);
    state_error_.clear();
    SetEvent(events_, 110, false);
  } catch (const Error& e) {
    state_error_ = e.what();
    SetEvent(events_, 110, true);  // gauge data not stored
    Warn(std::string("a write is not kept: ") + e.what());
  }
}

FrameResponse Device::Handle(std::span<const std::uint8_t> request) {
  FrameResponse response;
  hart::Frame frame;
  try {
    frame = hart::DecodeFrame(request);
  } catch (const hart::Error&) {
    return response;  // damaged or not a frame: a device stays silent
  }
  if (frame.type != hart::FrameType::kStx) return response;

  std::lock_guard lock(mutex_);
  const hart::Address& a = frame.address;
  bool addressed = false;
  if (a.is_long) {
    hart::Address own = identity().LongAddress();
    addressed = own.SameDevice(a) || (a.IsBroadcast() && frame.command == 11);
  } else {
    addressed = frame.command == 0 && a.polling_address == config_.polling_address;
  }
  if (!addressed || Restarting()) return response;
  if (frame.command == 11 && !TagMatches(frame.data)) return response;

  int master = a.primary_master ? 1 : 0;
  FaultDecision fault = faults_.Next(frame.command);
  if (fault.drop) return response;

  Reply reply;
  if (fault.forced_code) {
    reply.code = *fault.forced_code;
    reply.status = Status(master, ReadLocked());
  } else {
    try {
      reply = ExecuteLocked(master, frame.command, frame.data);
    } catch (const std::exception&) {
      return response;  // a fault inside the device: it stays silent rather than go down
    }
    if (!reply.answered) return response;
  }
  hart::Frame answer = hart::MakeReply(frame, reply.code, reply.status, reply.data, config_.burst_mode != 0);
  std::vector<std::uint8_t> bytes = hart::EncodeFrame(answer);
  if (fault.corrupt) bytes.back() ^= 0xFF;
  response.frame = std::move(bytes);
  response.delay = fault.delay;
  return response;
}

std::optional<std::vector<std::uint8_t>> Device::HandleFrame(std::span<const std::uint8_t> request) {
  return Handle(request).frame;
}

std::optional<std::vector<std::uint8_t>> Device::BurstFrame() {
  std::lock_guard lock(mutex_);
  if (config_.burst_mode == 0 || Restarting()) return std::nullopt;
  // A burst reply is no answer to a master: it leaves each master's cold-start bit for it.
  std::array<bool, 2> cold_start = cold_start_;
  Reply reply = ExecuteLocked(1, config_.burst_command, {});
  cold_start_ = cold_start;
  hart::Frame request = hart::MakeRequest(identity().LongAddress(), config_.burst_command);
  hart::Frame burst = hart::MakeReply(request, reply.code, reply.status, reply.data, true);
  burst.type = hart::FrameType::kBack;
  return hart::EncodeFrame(burst);
}

}  // namespace sim
