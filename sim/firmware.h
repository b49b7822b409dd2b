// The transmitter's working memory and what its command handlers share: the configuration
// and the process, the flags each master sees, and what an accepted write does beside the
// setting it changes (the configuration-changed flags, the state file). The device (device.h)
// holds one and runs every command on it under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hart/identity.h"
#include "sim/clock.h"
#include "sim/configuration.h"
#include "sim/faults.h"
#include "sim/process.h"
#include "sim/scenario.h"
#include "sim/tables.h"

namespace sim {

struct ParamSpec;

// How one device starts.
struct Config {
  std::optional<std::uint8_t> polling_address;  // overrides the stored one
  std::optional<std::string> tag;               // overrides the stored one
  std::string state_path;                       // empty: factory settings, nothing saved
  bool check_savable = true;                    // try a save beside the state file at start (warn)
  Scenario scenario;
  FaultPlan faults;
  bool write_protect = false;  // the write-protect switch
  std::uint32_t device_id = kDefaultDeviceId;
  std::uint16_t instr_and_softw_no = kDefaultInstrAndSoftwNo;
  double reset_busy_s = 4.0;  // how long a factory reset keeps the device busy
  double restart_s = 2.0;     // how long a device reset (command 42) keeps the device silent
  // Told, one line without a newline, that the state file cannot be saved: at start, when a
  // trial save beside it fails, and at every write whose save fails.
  std::function<void(const std::string&)> warn;
};

// Response codes whose meaning is this device's commands' own. The codes common to every
// command are hart::response_code's.
namespace command_code {
inline constexpr std::uint8_t kInvalidValue = 9;                // 145, 36, 37: a value not taken
inline constexpr std::uint8_t kProcessTooHigh = kInvalidValue;  // 36, 37, 43: applied process above the sensor
inline constexpr std::uint8_t kProcessTooLow = 10;              // 36, 37, 43: applied process below the sensor
inline constexpr std::uint8_t kMultidrop = 11;                  // 40: no fixed current in multidrop mode
inline constexpr std::uint8_t kRangeWarning = 14;               // 36, 37: the range set, but adjusted
}  // namespace command_code

inline constexpr std::uint8_t kMaxPollingAddress = 15;

struct Firmware {
  // Loads the state file when `config.state_path` names one that exists; applies the
  // overrides of `config`. Throws sim::Error for a state file that is corrupt or foreign and
  // for an override out of range.
  Firmware(Config config, Clock& clock);

  double NowSeconds() const;
  // The process advanced to now.
  Reading Read();
  OutputState Output() const;
  // The device status byte for `master` (0 secondary, 1 primary); it has now seen its cold start.
  std::uint8_t Status(int master, const Reading& reading);
  hart::Identity Identity() const;
  bool Locked() const { return config.security_locking != kReleaseCode; }
  bool Restarting() const { return NowSeconds() < restart_until_s; }
  // Whether a request's first 6 bytes are the device's tag, packed; true for fewer (they are
  // answered "too few data bytes").
  bool TagMatches(std::span<const std::uint8_t> data) const;
  const Unit& PressureUnit() const;
  const Unit& TemperatureUnit() const;
  // Decimals the display shows (command 142).
  std::uint8_t Format() const;
  // The unit byte that goes with a parameter.
  std::uint8_t UnitOf(const ParamSpec& p) const;
  // Sets the upper or the lower range value; `adjust` (36, 37) moves the other one to keep
  // the span where a write (145) is refused. A response code.
  std::uint8_t SetRange(bool upper, double pa, bool adjust);
  void SetEvent(std::uint16_t diagnostic, bool on);
  void Accepted();  // an accepted write: flags and state file
  void PowerUp();
  void Warn(const std::string& line) const;

  Clock& clock;
  Duration start;
  Config startup;
  Configuration config;
  Process process;
  std::array<bool, 2> cold_start{true, true};
  std::array<bool, 2> config_changed{false, false};
  std::optional<double> fixed_ma;
  bool simulate = false;
  std::array<std::uint8_t, 3> events{};
  double reset_until_s = -1;
  double restart_until_s = -1;  // a device reset: silent until then
  std::uint16_t reset_code = 0;
  std::string state_error;
};

// --- Fields as the device sends them ---
void PushFloat(std::vector<std::uint8_t>& out, double value);
// Values above what `size` bytes hold are sent as the largest that fits.
void PushUnsigned(std::vector<std::uint8_t>& out, std::uint32_t value, int size);
void PushText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t chars);
// Packed ASCII without its trailing spaces.
std::string UnpackText(std::span<const std::uint8_t> bytes);

}  // namespace sim
