/*
 * Implements the simulated device's commands. Each number maps to a row of kCommands that gives
 * the minimum request length, what the command writes, how it behaves while busy, and a handler.
 * Run is the entry point: it finds the row and answers busy or not-implemented. It blanks the data
 * of commands that only warn while busy, then checks length and write refusal before calling the
 * handler. A handler reports a failure as a bare response code. On success it returns payload
 * bytes; most writes call f.Accepted() and echo the stored value.
 */
#include "sim/commands.h"

#include <algorithm>
#include <cmath>

#include "hart/codec.h"
#include "hart/status.h"
#include "sim/firmware.h"
#include "sim/param_codecs.h"
#include "sim/params.h"

namespace sim {
namespace {

namespace rc = hart::response_code;
namespace cc = command_code;

// This is the damping limit in seconds; larger values and NaN are refused as too large.
constexpr double kMaxDamping = 100.0;  // s
// Damping is stored in steps of this size, so 1.234 s is stored as 1.2 s.
constexpr double kDampingStep = 0.1;   // s
// These bound command 59; values outside them are refused, not clamped.
constexpr int kMinResponsePreambles = 5;
constexpr int kMaxResponsePreambles = 20;

// An answer with a code and no data.
Outcome Code(std::uint8_t code) { return Outcome{.code = code}; }

Outcome Data(std::vector<std::uint8_t> data) { return Outcome{.data = std::move(data)}; }

// This gives one data byte with the default code, for writes that echo a single stored byte.
Outcome Byte(std::uint8_t byte) { return Data({byte}); }

// --- Reads ---

Outcome ReadIdentity(Firmware& f, const Request&) {
  Outcome o;
  // Commands 0 and 11 both answer through here, so their bytes are identical.
  hart::AppendIdentity(o.data, f.Identity());
  return o;
}

// Identity by tag: silence for another device's tag.
Outcome ReadIdentityByTag(Firmware& f, const Request& in) {
  // answered = false keeps the device silent instead of sending an error code.
  if (!f.TagMatches(in.data)) return Outcome{.answered = false};
  return ReadIdentity(f, in);
}

Outcome ReadPrimaryVariable(Firmware& f, const Request& in) {
  Outcome o = Byte(f.config.lin_unit);
  PushFloat(o.data, in.reading.pv);
  return o;
}

Outcome ReadCurrentAndPercent(Firmware&, const Request& in) {
  Outcome o;
  PushFloat(o.data, in.reading.current_ma);
  PushFloat(o.data, in.reading.output_percent);
  return o;
}

Outcome ReadDynamicVariables(Firmware& f, const Request& in) {
  const Unit& tu = f.TemperatureUnit();
  Outcome o;
  PushFloat(o.data, in.reading.current_ma);
  o.data.push_back(f.config.lin_unit);
  PushFloat(o.data, in.reading.pv);
  o.data.push_back(f.config.temperature_unit);
  // Temperature is held in °C and converted by scale and offset: for a unit with per_base 1.8 and
  // offset 32, 20 °C gives 68.
  PushFloat(o.data, in.reading.temperature_c * tu.per_base + tu.offset);
  return o;
}

Outcome ReadMessage(Firmware& f, const Request&) {
  Outcome o;
  PushText(o.data, f.config.message, 32);
  return o;
}

Outcome ReadTagDescriptorDate(Firmware& f, const Request&) {
  Outcome o;
  PushText(o.data, f.config.tag, 8);
  PushText(o.data, f.config.descriptor, 16);
  AppendStoredDate(o.data, f.config.date);
  return o;
}

Outcome ReadSensorInformation(Firmware& f, const Request&) {
  const Scenario& sc = f.process.scenario();
  const double per_base = f.PressureUnit().per_base;
  Outcome o;
  // Only the low three bytes of the serial number are sent.
  PushUnsigned(o.data, kDefaultSensorSerialNumber & 0xFFFFFF, 3);
  o.data.push_back(f.config.pressure_unit);
  // Sensor limits are held in pascals and scaled to the configured pressure unit.
  PushFloat(o.data, sc.sensor_upper_pa * per_base);
  PushFloat(o.data, sc.sensor_lower_pa * per_base);
  PushFloat(o.data, sc.minimum_span_pa * per_base);
  return o;
}

Outcome ReadOutputInformation(Firmware& f, const Request&) {
  const double per_base = f.PressureUnit().per_base;
  Outcome o;
  o.data.push_back(f.config.alarm_selection);
  o.data.push_back(f.config.linearisation_mode);
  o.data.push_back(f.config.pressure_unit);
  PushFloat(o.data, f.config.upper_range_pa * per_base);
  PushFloat(o.data, f.config.lower_range_pa * per_base);
  PushFloat(o.data, f.config.damping_s);
  // The output reads protected when either the startup write-protect or the software lock is on.
  o.data.push_back(f.startup.write_protect || f.Locked() ? 1 : 0);
  o.data.push_back(kPrivateLabelDistributor);
  return o;
}

Outcome ReadFinalAssemblyNumber(Firmware& f, const Request&) {
  Outcome o;
  PushUnsigned(o.data, f.config.final_assembly_number, 3);
  return o;
}

Outcome ReadAdditionalStatus(Firmware&, const Request& in) {
  return Data(std::vector<std::uint8_t>(in.reading.status.begin(), in.reading.status.end()));
}

Outcome ReadDisplayFormat(Firmware& f, const Request& in) {
  // Only selection 0 is known; any other is refused.
  if (in.data[0] != 0) return Code(rc::kInvalidSelection);
  return Data({0, f.Format()});
}

Outcome ReadParameter(Firmware& f, const Request& in) {
  // Run has already checked the table's minimum of one byte, so data[0] exists here.
  const ParamSpec* p = FindParam(in.data[0]);
  if (!p) return Code(rc::kInvalidSelection);
  // The answer begins with the parameter number and its unit, followed by the value in the
  // parameter's own encoding.
  Outcome o = Data({in.data[0], f.UnitOf(*p)});
  AppendParam(f, *p, in.reading, o.data);
  return o;
}

// --- Writes ---

Outcome WritePollingAddress(Firmware& f, const Request& in) {
  if (in.data[0] > kMaxPollingAddress) return Code(rc::kInvalidSelection);
  f.config.polling_address = in.data[0];
  // A non-zero address releases a fixed current, in line with EnterFixedCurrent, which refuses
  // while the address is non-zero.
  if (in.data[0] != 0) f.fixed_ma.reset();
  f.Accepted();
  return Byte(f.config.polling_address);
}

Outcome WriteMessage(Firmware& f, const Request& in) {
  // The answer is built by ReadMessage, so it shows the message as stored after unpacking.
  f.config.message = UnpackText(in.data.first(24));
  f.Accepted();
  return ReadMessage(f, in);
}

Outcome WriteTagDescriptorDate(Firmware& f, const Request& in) {
  // The date is decoded before anything is stored, so a bad date leaves the tag and descriptor
  // unchanged.
  std::optional<hart::Date> date = DecodeStoredDate(in.data.subspan(18, hart::kDateBytes));
  if (!date) return Code(rc::kDeviceSpecificError);
  f.config.tag = UnpackText(in.data.first(6));
  f.config.descriptor = UnpackText(in.data.subspan(6, 12));
  f.config.date = *date;
  f.Accepted();
  return ReadTagDescriptorDate(f, in);
}

Outcome WriteFinalAssemblyNumber(Firmware& f, const Request& in) {
  f.config.final_assembly_number = hart::DecodeUnsigned(in.data.first(3));
  f.Accepted();
  return ReadFinalAssemblyNumber(f, in);
}

// Rounded to the damping's step; a value rounded is answered with a warning.
Outcome WriteDamping(Firmware& f, const Request& in) {
  float v = hart::DecodeFloat(in.data.first(4));
  if (std::isnan(v) || v > kMaxDamping) return Code(rc::kParameterTooLarge);
  if (v < 0) return Code(rc::kParameterTooSmall);
  // For example, 1.234 / 0.1 is 12.34, which rounds to 12, and 12 × 0.1 gives 1.2.
  double rounded = std::round(v / kDampingStep) * kDampingStep;
  f.config.damping_s = static_cast<float>(rounded);
  Outcome o;
  // The 1e-4 tolerance absorbs float error: 1.2 sent as a single is off by about 5e-8 and gets no
  // warning, while 1.234 is off by 0.034 and warns.
  if (std::abs(rounded - v) > 1e-4) o.code = rc::kWarning;
  f.Accepted();
  // The answer carries the stored, rounded value, not the one sent.
  PushFloat(o.data, f.config.damping_s);
  return o;
}

// The range value at the pressure applied now (36 upper, 37 lower).
Outcome SetRangeFromProcess(Firmware& f, const Request& in, bool upper) {
  const Scenario& sc = f.process.scenario();
  // The limits are checked on the applied pressure, but the range is set from the biased one.
  if (in.reading.applied_pa > sc.sensor_upper_pa) return Code(cc::kProcessTooHigh);
  if (in.reading.applied_pa < sc.sensor_lower_pa) return Code(cc::kProcessTooLow);
  return Code(f.SetRange(upper, in.reading.biased_pa, true));
}

Outcome SetUpperRangeValue(Firmware& f, const Request& in) { return SetRangeFromProcess(f, in, true); }

Outcome SetLowerRangeValue(Firmware& f, const Request& in) { return SetRangeFromProcess(f, in, false); }

Outcome ResetConfigurationChanged(Firmware& f, const Request& in) {
  // Each master has its own flag, selected by in.master.
  f.config_changed[static_cast<std::size_t>(in.master)] = false;
  return {};
}

// A current from 3.6 to 22.5 mA fixes the loop current; 0 frees it.
Outcome EnterFixedCurrent(Firmware& f, const Request& in) {
  if (f.config.polling_address != 0) return Code(cc::kMultidrop);
  float v = hart::DecodeFloat(in.data.first(4));
  // Exactly 0 leaves fixed-current mode, and it is echoed back like any other value.
  if (v == 0) {
    f.fixed_ma.reset();
  } else {
    // The limits as the wire carries them: 3.6 has no exact single float.
    if (std::isnan(v) || v > static_cast<float>(kHighestCurrent)) return Code(rc::kParameterTooLarge);
    if (v < static_cast<float>(kLowestCurrent)) return Code(rc::kParameterTooSmall);
    f.fixed_ma = v;
  }
  Outcome o;
  PushFloat(o.data, v);
  return o;
}

// Answered first; then down and up again as at power-on (see Device).
Outcome ResetDevice(Firmware&, const Request&) { return Outcome{.restart = true}; }

// The pressure applied now becomes the bias.
Outcome SetPrimaryVariableZero(Firmware& f, const Request& in) {
  const Scenario& sc = f.process.scenario();
  if (in.reading.applied_pa > sc.sensor_upper_pa) return Code(cc::kProcessTooHigh);
  if (in.reading.applied_pa < sc.sensor_lower_pa) return Code(cc::kProcessTooLow);
  // The damped pressure becomes the bias, while the limits above are checked on the applied
  // pressure.
  f.config.bias_pa = in.reading.damped_pa;
  f.Accepted();
  return {};
}

Outcome WritePrimaryVariableUnit(Firmware& f, const Request& in) {
  // Which units are valid depends on the current linearisation mode.
  if (!IsLinUnit(f.config.linearisation_mode, in.data[0])) return Code(rc::kInvalidSelection);
  f.config.lin_unit = in.data[0];
  f.Accepted();
  return Byte(f.config.lin_unit);
}

Outcome WriteResponsePreambles(Firmware& f, const Request& in) {
  if (in.data[0] > kMaxResponsePreambles) return Code(rc::kParameterTooLarge);
  if (in.data[0] < kMinResponsePreambles) return Code(rc::kParameterTooSmall);
  f.config.response_preambles = in.data[0];
  f.Accepted();
  return Byte(f.config.response_preambles);
}

Outcome WriteBurstCommand(Firmware& f, const Request& in) {
  // Only the commands listed in kBurstCommands can be chosen for burst mode; any other number is
  // refused.
  if (!Contains(kBurstCommands, in.data[0])) return Code(rc::kInvalidSelection);
  f.config.burst_command = in.data[0];
  f.Accepted();
  return Byte(f.config.burst_command);
}

Outcome WriteBurstMode(Firmware& f, const Request& in) {
  if (in.data[0] > 1) return Code(rc::kInvalidSelection);
  f.config.burst_mode = in.data[0];
  f.Accepted();
  return Byte(f.config.burst_mode);
}

// Parameter number, unit byte (not looked at), the value in the parameter's width. Answered
// with the parameter as it reads after the write.
Outcome WriteParameter(Firmware& f, const Request& in) {
  const ParamSpec* p = FindParam(in.data[0]);
  if (!p) return Code(rc::kInvalidSelection);
  const auto width = static_cast<std::size_t>(p->width);
  // The length depends on the parameter, so it is checked here rather than through the table's
  // minimum of one byte: a 4-byte parameter needs 6 bytes.
  if (in.data.size() < 2 + width) return Code(rc::kTooFewDataBytes);
  // The locking code itself passes the software locking: it is how the device is opened.
  if (auto code = Refusal(f, p->id != Param::security_locking)) return Code(*code);
  // Refusal is checked first, so on a protected device a read-only parameter answers
  // write-protected rather than invalid selection.
  if (p->access == Access::kReadOnly) return Code(rc::kInvalidSelection);
  std::uint8_t code = WriteParam(f, *p, in.data.subspan(2, width), in.reading);
  // A warning still counts as written and is passed on in the answer.
  if (code != rc::kSuccess && code != rc::kWarning) return Code(code);
  Outcome o = Data({in.data[0], f.UnitOf(*p)});
  o.code = code;
  // The value is read back through f.Read() rather than the request's reading, so the answer
  // reflects the write.
  AppendParam(f, *p, f.Read(), o.data);
  return o;
}

using enum Writes;
using enum WhileBusy;

// number, minimum request bytes, writes, while busy, handler; in the order of the numbers.
constexpr Command kCommands[] = {
    {0, 0, kNo, kAnswer, ReadIdentity},
    {1, 0, kNo, kWarn, ReadPrimaryVariable},
    {2, 0, kNo, kWarn, ReadCurrentAndPercent},
    {3, 0, kNo, kWarn, ReadDynamicVariables},
    {6, 1, kSetting, kBusy, WritePollingAddress},
    {11, 6, kNo, kAnswer, ReadIdentityByTag},
    {12, 0, kNo, kBusy, ReadMessage},
    {13, 0, kNo, kBusy, ReadTagDescriptorDate},
    {14, 0, kNo, kBusy, ReadSensorInformation},
    {15, 0, kNo, kBusy, ReadOutputInformation},
    {16, 0, kNo, kBusy, ReadFinalAssemblyNumber},
    {17, 24, kSetting, kBusy, WriteMessage},
    {18, 21, kSetting, kBusy, WriteTagDescriptorDate},
    {19, 3, kSetting, kBusy, WriteFinalAssemblyNumber},
    {34, 4, kSetting, kBusy, WriteDamping},
    {36, 0, kSetting, kBusy, SetUpperRangeValue},
    {37, 0, kSetting, kBusy, SetLowerRangeValue},
    {38, 0, kFlag, kBusy, ResetConfigurationChanged},
    {40, 4, kSetting, kBusy, EnterFixedCurrent},
    {42, 0, kNo, kBusy, ResetDevice},
    {43, 0, kSetting, kBusy, SetPrimaryVariableZero},
    {44, 1, kSetting, kBusy, WritePrimaryVariableUnit},
    {48, 0, kNo, kWarn, ReadAdditionalStatus},
    {59, 1, kSetting, kBusy, WriteResponsePreambles},
    {108, 1, kSetting, kBusy, WriteBurstCommand},
    {109, 1, kSetting, kBusy, WriteBurstMode},
    {142, 1, kNo, kBusy, ReadDisplayFormat},
    {144, 1, kNo, kBusy, ReadParameter},
    {145, 1, kByParameter, kBusy, WriteParameter},
};
// The row count is pinned, so adding or removing a command must also update this check.
static_assert(std::size(kCommands) == 29);

constexpr bool StrictlyAscending(std::span<const Command> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Using >= catches duplicate numbers as well as rows out of order, and FindCommand's binary
    // search needs both to be absent.
    if (rows[i - 1].number >= rows[i].number) return false;
  }
  return true;
}
// The table order is checked at compile time, so a misplaced row stops the build instead of
// breaking lookups.
static_assert(StrictlyAscending(kCommands), "in the order of the numbers, each number once");

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::uint8_t number) {
  const auto* it = std::lower_bound(std::begin(kCommands), std::end(kCommands), number,
                                    [](const Command& c, std::uint8_t n) { return c.number < n; });
  // lower_bound gives the first row whose number is at least the request; a different number there
  // means the command does not exist.
  return it != std::end(kCommands) && it->number == number ? it : nullptr;
}

std::optional<std::uint8_t> Refusal(const Firmware& f, bool locking_applies) {
  // Write protection is checked first, so a device that is both protected and locked answers
  // write-protected.
  if (f.startup.write_protect) return rc::kWriteProtected;
  if (locking_applies && f.Locked()) return rc::kAccessRestricted;
  return std::nullopt;
}

Outcome Run(Firmware& f, std::uint8_t number, const Request& request, bool busy) {
  const Command* command = FindCommand(number);
  // An unknown number is treated as kBusy, so while busy it answers busy before not-implemented.
  const WhileBusy while_busy = command ? command->while_busy : kBusy;
  if (busy && while_busy == kBusy) return Code(rc::kBusy);
  if (!command) return Code(rc::kCommandNotImplemented);
  const bool warn = busy && while_busy == kWarn;
  // A command that warns while busy runs with no data, so reads 1, 2, 3 and 48 answer from the
  // reading alone.
  const Request in{.master = request.master,
                   .data = warn ? std::span<const std::uint8_t>() : request.data,
                   .reading = request.reading};
  // Blanked data would fail any non-zero minimum here; every kWarn row has a minimum of 0.
  if (in.data.size() < command->min_bytes) return Code(rc::kTooFewDataBytes);
  if (command->writes == kSetting || command->writes == kFlag) {
    // kFlag passes false, so it is refused only under write protection and not under the lock;
    // kByParameter and kNo rows skip this check.
    if (auto code = Refusal(f, command->writes == kSetting)) return Code(*code);
  }
  Outcome o = command->handler(f, in);
  // Only a success is turned into a warning; an error code from the handler passes through
  // unchanged.
  if (warn && o.code == rc::kSuccess) o.code = rc::kWarning;
  return o;
}

}  // namespace sim
