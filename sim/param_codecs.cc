#include "sim/param_codecs.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "hart/codec.h"
#include "hart/status.h"
#include "sim/firmware.h"
#include "sim/params.h"

namespace sim {
namespace {

namespace rc = hart::response_code;
namespace cc = command_code;

// A parameter's value as the device holds it: pressures in pascal, temperatures in degrees
// Celsius; the unit of the moment is applied on the wire. Made from the number or the text
// itself, so that a reader returns just that.
struct ParamValue {
  ParamValue(double n) : number(n) {}
  ParamValue(std::string t) : text(std::move(t)) {}
  double number = 0;
  std::string text;  // kText
};

// A value written, decoded and within the parameter's fixed limits.
struct Written {
  double number = 0;  // in the parameter's unit as the wire carries it
  std::string text;   // kText

  std::uint8_t Byte() const { return static_cast<std::uint8_t>(number); }  // kEnum: one byte
};

using Reader = ParamValue (*)(const Firmware& f, const Reading& r);
using Writer = std::uint8_t (*)(Firmware& f, const Written& w, const Reading& r);

struct ParamCodec {
  Param id;
  Reader read;
  Writer write;  // ReadOnly for a parameter that is only read
};

std::uint8_t Done(Firmware& f) {
  f.Accepted();
  return rc::kSuccess;
}

// Value 4 is the older software's second semiautomatic entry.
bool SemiAutomatic(std::uint8_t mode) { return mode == kSemiautomatic || mode == 4; }

double Pascal(const Firmware& f, const Written& w) { return w.number / f.PressureUnit().per_base; }

std::uint8_t WithinSensor(const Firmware& f, double pa) {
  const Scenario& sc = f.process.scenario();
  if (pa > sc.sensor_upper_pa) return rc::kParameterTooLarge;
  if (pa < sc.sensor_lower_pa) return rc::kParameterTooSmall;
  return rc::kSuccess;
}

// The point of the linearisation table being edited.
const TablePoint& EditedPoint(const Firmware& f) {
  return f.config.table[static_cast<std::size_t>(f.config.table_index - 1)];
}
TablePoint& EditedPoint(Firmware& f) { return f.config.table[static_cast<std::size_t>(f.config.table_index - 1)]; }

// The writer of a parameter that is only read.
std::uint8_t ReadOnly(Firmware&, const Written&, const Reading&) { return rc::kInvalidSelection; }

// --- Parameters kept in one field of the configuration ---

template <auto Field>
ParamValue Get(const Firmware& f, const Reading&) {
  return f.config.*Field;
}

template <auto Field>
std::uint8_t Store(Firmware& f, const Written& w, const Reading&) {
  using T = std::remove_cvref_t<decltype(f.config.*Field)>;
  f.config.*Field = static_cast<T>(w.number);
  return Done(f);
}

template <auto Field, const auto& Choices>
std::uint8_t OneOf(Firmware& f, const Written& w, const Reading&) {
  if (!Contains(Choices, w.Byte())) return rc::kInvalidSelection;
  f.config.*Field = w.Byte();
  return Done(f);
}

template <auto Field, const auto& Units>
std::uint8_t OneUnitOf(Firmware& f, const Written& w, const Reading&) {
  if (!FindUnit(Units, w.Byte())) return rc::kInvalidSelection;
  f.config.*Field = w.Byte();
  return Done(f);
}

// A value taken as it is written.
template <auto Field>
constexpr ParamCodec Stored(Param id) {
  return {id, Get<Field>, Store<Field>};
}
// A byte from a list.
template <auto Field, const auto& Choices>
constexpr ParamCodec Chosen(Param id) {
  return {id, Get<Field>, OneOf<Field, Choices>};
}
// A unit code from a table of units.
template <auto Field, const auto& Units>
constexpr ParamCodec UnitChosen(Param id) {
  return {id, Get<Field>, OneUnitOf<Field, Units>};
}

// --- Trims and bias ---

std::uint8_t WriteZeroCorrection(Firmware& f, const Written& w, const Reading&) {
  const double pa = Pascal(f, w);
  std::uint8_t code = WithinSensor(f, pa);
  f.SetEvent(118, code != rc::kSuccess);
  if (code != rc::kSuccess) return code;
  Configuration without = f.config;
  without.zero_offset_pa = 0;
  f.config.zero_offset_pa = pa - Process::Corrected(f.process.RawPressure(), without);
  f.config.zero_correction_pa = pa;
  return Done(f);
}

// A sensor trim point: the value entered pairs with the raw pressure applied now.
std::uint8_t WriteSensorTrim(Firmware& f, const Written& w, bool low) {
  const double pa = Pascal(f, w);
  std::uint8_t code = WithinSensor(f, pa);
  f.SetEvent(118, code != rc::kSuccess);
  if (code != rc::kSuccess) return code;
  Configuration& c = f.config;
  double stored = low ? c.low_cal_pa : c.high_cal_pa;
  if (static_cast<float>(w.number) == static_cast<float>(stored * f.PressureUnit().per_base)) {
    return Done(f);  // the value it already has: the trim stays as it is
  }
  double raw = f.process.RawPressure();
  double other_raw = low ? c.high_cal_raw_pa : c.low_cal_raw_pa;
  double other = low ? c.high_cal_pa : c.low_cal_pa;
  if (std::abs(raw - other_raw) < f.process.scenario().minimum_span_pa) {
    f.SetEvent(104, true);
    return cc::kInvalidValue;  // the two trim points would lie on top of each other
  }
  double slope = (other - pa) / (other_raw - raw);
  f.SetEvent(104, slope < 0.8 || slope > 1.2);
  (low ? c.low_cal_pa : c.high_cal_pa) = pa;
  (low ? c.low_cal_raw_pa : c.high_cal_raw_pa) = raw;
  return Done(f);
}

std::uint8_t WriteLowTrim(Firmware& f, const Written& w, const Reading&) { return WriteSensorTrim(f, w, true); }

std::uint8_t WriteHighTrim(Firmware& f, const Written& w, const Reading&) { return WriteSensorTrim(f, w, false); }

std::uint8_t WriteBias(Firmware& f, const Written& w, const Reading&) {
  const double pa = Pascal(f, w);
  if (std::uint8_t code = WithinSensor(f, pa); code != rc::kSuccess) return code;
  f.config.bias_pa = pa;
  return Done(f);
}

std::uint8_t WriteLowerRange(Firmware& f, const Written& w, const Reading&) {
  return f.SetRange(false, Pascal(f, w), false);
}

std::uint8_t WriteUpperRange(Firmware& f, const Written& w, const Reading&) {
  return f.SetRange(true, Pascal(f, w), false);
}

// --- Locking and output ---

ParamValue ReadLockingCode(const Firmware& f, const Reading&) {
  return f.startup.write_protect ? kWriteProtectCode : f.config.security_locking;
}

std::uint8_t WriteLockingCode(Firmware& f, const Written& w, const Reading&) {
  if (w.number > kHighestLockingCode) return cc::kInvalidValue;  // 9999 is the switch's, not a code
  f.config.security_locking = static_cast<std::uint16_t>(w.number);
  return Done(f);
}

std::uint8_t WriteAlarmSelection(Firmware& f, const Written& w, const Reading&) {
  const std::uint8_t mode = w.Byte();
  if (!Contains(kAlarmModes, mode) &&
      !(f.startup.instr_and_softw_no > kSoftware71 && Contains(kExtendedAlarmModes, mode))) {
    return rc::kInvalidSelection;
  }
  f.config.alarm_selection = mode;
  return Done(f);
}

ParamValue ReadSimulation(const Firmware& f, const Reading&) { return f.simulate ? 1 : 0; }

std::uint8_t WriteSimulation(Firmware& f, const Written& w, const Reading&) {
  if (!Contains(kOffOn, w.Byte())) return rc::kInvalidSelection;
  f.simulate = w.Byte() == 1;
  return Done(f);
}

// --- Linearisation ---

std::uint8_t WriteLinearisationMode(Firmware& f, const Written& w, const Reading&) {
  const std::uint8_t mode = w.Byte();
  if (!Contains(kLinearisationModes, mode)) return rc::kInvalidSelection;
  f.config.linearisation_mode = mode;
  if (!IsLinUnit(mode, f.config.lin_unit)) f.config.lin_unit = mode == kLinear ? f.config.pressure_unit : kPercent;
  return Done(f);
}

std::uint8_t WriteLinUnit(Firmware& f, const Written& w, const Reading&) {
  if (!IsLinUnit(f.config.linearisation_mode, w.Byte())) return rc::kInvalidSelection;
  f.config.lin_unit = w.Byte();
  return Done(f);
}

std::uint8_t WriteDensityFactor(Firmware& f, const Written& w, const Reading&) {
  if (!(w.number > 0)) return rc::kParameterTooSmall;
  f.config.density_factor = static_cast<float>(w.number);
  return Done(f);
}

ParamValue ReadTableY(const Firmware& f, const Reading&) { return EditedPoint(f).y; }

// Semiautomatic entry: the level is the pressure applied.
ParamValue ReadTableX(const Firmware& f, const Reading& r) {
  if (SemiAutomatic(f.config.edit_mode)) return r.pressure_percent / f.config.density_factor;
  return EditedPoint(f).x;
}

std::uint8_t WriteTableY(Firmware& f, const Written& w, const Reading& r) {
  const bool semi = SemiAutomatic(f.config.edit_mode);
  if (f.config.edit_mode != kManualEntry && !semi) return rc::kAccessRestricted;
  TablePoint& point = EditedPoint(f);
  point.y = static_cast<float>(w.number);
  if (semi) point.x = static_cast<float>(r.pressure_percent / f.config.density_factor);
  point.set = true;
  f.config.table_active = false;
  return Done(f);
}

std::uint8_t WriteTableX(Firmware& f, const Written& w, const Reading&) {
  if (f.config.edit_mode != kManualEntry) return rc::kAccessRestricted;
  TablePoint& point = EditedPoint(f);
  point.x = static_cast<float>(w.number);
  point.set = true;
  f.config.table_active = false;
  return Done(f);
}

std::uint8_t WriteTableIndex(Firmware& f, const Written& w, const Reading&) {
  if (w.number < 1 || w.number > kTablePoints) return rc::kInvalidSelection;
  f.config.table_index = w.Byte();
  return Done(f);
}

// Also activates the table (checked first) or clears it.
std::uint8_t WriteEditMode(Firmware& f, const Written& w, const Reading&) {
  const std::uint8_t mode = w.Byte();
  bool older = f.startup.instr_and_softw_no < kSoftware71;
  if (!Contains(kEditModes, mode) && !(older && mode == 4)) return rc::kInvalidSelection;
  if (mode == kActivateTable) {
    std::uint16_t problem = TableProblem(f.config);
    f.SetEvent(604, problem == 604);
    f.SetEvent(602, problem == 602);
    f.config.table_active = problem == 0;
  } else if (mode == kClearTable) {
    f.config.table = {};
    f.config.table_active = false;
    f.SetEvent(604, false);
    f.SetEvent(602, false);
  }
  f.config.edit_mode = mode;
  return Done(f);
}

// --- Peak holds and counters: any write resets them to the moment ---

ParamValue ReadSensorMin(const Firmware& f, const Reading&) { return f.process.sensor_min_pa(); }
ParamValue ReadSensorMax(const Firmware& f, const Reading&) { return f.process.sensor_max_pa(); }
ParamValue ReadTemperatureMin(const Firmware& f, const Reading&) { return f.process.temperature_min_c(); }
ParamValue ReadTemperatureMax(const Firmware& f, const Reading&) { return f.process.temperature_max_c(); }
ParamValue ReadOverpressureCount(const Firmware& f, const Reading&) { return f.process.overpressure_count(); }
ParamValue ReadLastDiagnostic(const Firmware& f, const Reading&) { return f.process.last_diagnostic(); }

std::uint8_t ResetSensorMin(Firmware& f, const Written&, const Reading& r) {
  f.process.SetSensorMin(r.sensor_pa);
  return Done(f);
}
std::uint8_t ResetSensorMax(Firmware& f, const Written&, const Reading& r) {
  f.process.SetSensorMax(r.sensor_pa);
  return Done(f);
}
std::uint8_t ResetTemperatureMin(Firmware& f, const Written&, const Reading& r) {
  f.process.SetTemperatureMin(r.temperature_c);
  return Done(f);
}
std::uint8_t ResetTemperatureMax(Firmware& f, const Written&, const Reading& r) {
  f.process.SetTemperatureMax(r.temperature_c);
  return Done(f);
}
std::uint8_t ResetOverpressureCount(Firmware& f, const Written&, const Reading&) {
  f.process.SetOverpressureCount(0);
  return Done(f);
}
std::uint8_t ClearLastDiagnostic(Firmware& f, const Written&, const Reading&) {
  f.process.SetLastDiagnostic(0);
  return Done(f);
}

// --- Factory reset: 0 does nothing, 1 is no code; any other restores the factory settings
// and keeps the device busy for a while ---

ParamValue ReadResetCode(const Firmware& f, const Reading&) { return f.reset_code; }

std::uint8_t WriteResetCode(Firmware& f, const Written& w, const Reading&) {
  if (w.number == 0) return Done(f);
  if (w.number < 2) return cc::kInvalidValue;
  RestoreFactorySettings(f.config);
  f.process.ResetTotalizer();
  f.process.ResetPressurePeaks();
  f.process.ResetTemperaturePeaks();
  f.process.SetOverpressureCount(0);
  f.process.SetLastDiagnostic(0);
  f.events = {};
  f.reset_code = static_cast<std::uint16_t>(w.number);
  f.reset_until_s = f.NowSeconds() + f.startup.reset_busy_s;
  return Done(f);
}

// --- Read-only values ---

ParamValue ReadTotalizer(const Firmware& f, const Reading&) { return f.process.totalizer(); }
ParamValue ReadBiasedPressure(const Firmware&, const Reading& r) { return r.biased_pa; }
ParamValue ReadDampedPressure(const Firmware&, const Reading& r) { return r.damped_pa; }
ParamValue ReadSensorPressure(const Firmware&, const Reading& r) { return r.sensor_pa; }
ParamValue ReadDiagnostic(const Firmware&, const Reading& r) { return r.diagnostic; }
ParamValue ReadInstrAndSoftwNo(const Firmware& f, const Reading&) { return f.startup.instr_and_softw_no; }
ParamValue ReadSerialNumber(const Firmware&, const Reading&) { return kDefaultSerialNumber; }
ParamValue ReadSensorSerialNumber(const Firmware&, const Reading&) { return kDefaultSensorSerialNumber; }

std::uint8_t WriteUserText(Firmware& f, const Written& w, const Reading&) {
  f.config.user_text = w.text;
  return Done(f);
}

using C = Configuration;

// In the order of params.def.
constexpr ParamCodec kCodecs[] = {
    {Param::zero_correction_value, Get<&C::zero_offset_pa>, ReadOnly},
    {Param::zero_correction, Get<&C::zero_correction_pa>, WriteZeroCorrection},
    Stored<&C::max_alarm_current_ma>(Param::max_alarm_current),
    Chosen<&C::totalizer_unit, kVolumeUnits>(Param::totalizer_unit_edit),
    Stored<&C::tot_conversion>(Param::tot_conversion_fact),
    Chosen<&C::totalizer_mode, kTotalizerModes>(Param::totalizer_mode),
    Chosen<&C::tot_display, kOffOn>(Param::tot_display_select),
    {Param::totalizer_value, ReadTotalizer, ReadOnly},
    {Param::security_locking, ReadLockingCode, WriteLockingCode},
    {Param::bias_damped_pressure, ReadBiasedPressure, ReadOnly},
    {Param::damped_pressure, ReadDampedPressure, ReadOnly},
    {Param::xy_table_Y, ReadTableY, WriteTableY},
    {Param::xy_table_X, ReadTableX, WriteTableX},
    {Param::xy_table_index, Get<&C::table_index>, WriteTableIndex},
    {Param::linearization_edit_mode, Get<&C::edit_mode>, WriteEditMode},
    {Param::lower_range_value, Get<&C::lower_range_pa>, WriteLowerRange},
    {Param::upper_range_value, Get<&C::upper_range_pa>, WriteUpperRange},
    {Param::bias_pressure, Get<&C::bias_pa>, WriteBias},
    {Param::alarm_selection_code_1, Get<&C::alarm_selection>, WriteAlarmSelection},
    UnitChosen<&C::pressure_unit, kPressureUnits>(Param::pressure_unit_edit),
    {Param::diagnostic_code, ReadDiagnostic, ReadOnly},
    {Param::last_diagnostic, ReadLastDiagnostic, ClearLastDiagnostic},
    {Param::instr_and_softw_no, ReadInstrAndSoftwNo, ReadOnly},
    {Param::sensor_pressure_min, ReadSensorMin, ResetSensorMin},
    {Param::sensor_pressure_max, ReadSensorMax, ResetSensorMax},
    {Param::int_count_high, ReadOverpressureCount, ResetOverpressureCount},
    {Param::temperature_value_min, ReadTemperatureMin, ResetTemperatureMin},
    {Param::temperature_value_max, ReadTemperatureMax, ResetTemperatureMax},
    {Param::default_values, ReadResetCode, WriteResetCode},
    {Param::linearisation_mode, Get<&C::linearisation_mode>, WriteLinearisationMode},
    Stored<&C::display_at_04>(Param::display_at_04),
    Stored<&C::display_at_20>(Param::display_at_20),
    {Param::lin_units_edit, Get<&C::lin_unit>, WriteLinUnit},
    {Param::density_factor, Get<&C::density_factor>, WriteDensityFactor},
    Stored<&C::creep_percent>(Param::creep_flow_supppress),
    {Param::switch_sim, ReadSimulation, WriteSimulation},
    Stored<&C::simulation_current_ma>(Param::simulation_current),
    Chosen<&C::current_low_limit, kOffOn>(Param::current_low_limit),
    {Param::low_sensor_cal, Get<&C::low_cal_pa>, WriteLowTrim},
    {Param::high_sensor_cal, Get<&C::high_cal_pa>, WriteHighTrim},
    {Param::sensor_pressure, ReadSensorPressure, ReadOnly},
    UnitChosen<&C::temperature_unit, kTemperatureUnits>(Param::temperature_units_edit),
    {Param::user_text, Get<&C::user_text>, WriteUserText},
    {Param::serial_number, ReadSerialNumber, ReadOnly},
    {Param::sensor_serial_number_matrix, ReadSensorSerialNumber, ReadOnly},
    Chosen<&C::process_connection_p, kProcessConnections>(Param::process_connection_p),
    Chosen<&C::process_connection_m, kProcessConnections>(Param::process_connection_m),
    Chosen<&C::gasket, kGaskets>(Param::gasket),
    Chosen<&C::process_diaphragma, kDiaphragms>(Param::process_diaphragma),
    Chosen<&C::fill_liquit, kFillLiquids>(Param::fill_liquit),
};

// One row for every parameter, in the order of params.def; a writer for those written.
constexpr bool RowsMatchParams() {
  if (std::size(kCodecs) != std::size(kParams)) return false;
  for (std::size_t i = 0; i < std::size(kParams); ++i) {
    if (kCodecs[i].id != kParams[i].id) return false;
    if ((kCodecs[i].write == ReadOnly) != (kParams[i].access == Access::kReadOnly)) return false;
  }
  return true;
}
static_assert(RowsMatchParams());

const ParamCodec& CodecOf(const ParamSpec& p) {
  for (const ParamCodec& codec : kCodecs) {
    if (codec.id == p.id) return codec;
  }
  return kCodecs[0];  // not reached: every parameter has its row
}

// The value of a write, or the code that refuses it: a float that is no number, a number
// beyond the parameter's fixed limits.
std::uint8_t Decode(const ParamSpec& p, std::span<const std::uint8_t> bytes, Written& w) {
  switch (p.type) {
    case ParamType::kFloat: {
      float f = hart::DecodeFloat(bytes);
      if (!std::isfinite(f)) return cc::kInvalidValue;
      w.number = f;
      break;
    }
    case ParamType::kUnsigned:
    case ParamType::kEnum:
      w.number = hart::DecodeUnsigned(bytes);
      break;
    case ParamType::kText:
      w.text = UnpackText(bytes);
      return rc::kSuccess;
  }
  if (p.type == ParamType::kEnum) return rc::kSuccess;
  // A float's limits as the wire carries them: 3.6 has no exact single float.
  bool single = p.type == ParamType::kFloat;
  double max = single ? static_cast<float>(p.max) : p.max;
  double min = single ? static_cast<float>(p.min) : p.min;
  if (!std::isnan(max) && w.number > max) return rc::kParameterTooLarge;
  if (!std::isnan(min) && w.number < min) return rc::kParameterTooSmall;
  return rc::kSuccess;
}

}  // namespace

void AppendParam(const Firmware& f, const ParamSpec& p, const Reading& r, std::vector<std::uint8_t>& out) {
  const ParamValue v = CodecOf(p).read(f, r);
  switch (p.type) {
    case ParamType::kFloat:
      if (p.unit == UnitSource::kPressureUnit) return PushFloat(out, v.number * f.PressureUnit().per_base);
      if (p.unit == UnitSource::kTemperatureUnit) {
        const Unit& tu = f.TemperatureUnit();
        return PushFloat(out, v.number * tu.per_base + tu.offset);
      }
      return PushFloat(out, v.number);
    case ParamType::kUnsigned:
      return PushUnsigned(out, static_cast<std::uint32_t>(v.number), p.width);
    case ParamType::kEnum:
      return out.push_back(static_cast<std::uint8_t>(v.number));
    case ParamType::kText:
      return PushText(out, v.text, hart::PackedAsciiChars(static_cast<std::size_t>(p.width)));
  }
}

std::uint8_t WriteParam(Firmware& f, const ParamSpec& p, std::span<const std::uint8_t> value, const Reading& r) {
  const ParamCodec& codec = CodecOf(p);
  if (codec.write == ReadOnly) return rc::kInvalidSelection;
  Written w;
  if (std::uint8_t code = Decode(p, value, w); code != rc::kSuccess) return code;
  return codec.write(f, w, r);
}

}  // namespace sim
