// The simulated transmitter: one HART field device, answering request frames as its
// firmware would.
//
// Two levels:
//   - Execute: one command with its request data → response code, device status and reply
//     data, as the application layer of the device sees it;
//   - Handle / HandleFrame: one request frame → the reply frame or none, with the address
//     matching of the data link (command 0 by short frame at the polling address, every
//     command by long frame, command 11 also at the broadcast address), silence for a
//     frame that is damaged or for another device, and the injected faults.
//
// A device reset (command 42) is answered, then the device restarts as at power-up and hears
// nothing, not even command 0, for `Config::restart_s`.
//
// The device is safe to call from several threads (several HART-IP sessions); each call
// runs alone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hart/frame.h"
#include "hart/identity.h"
#include "sim/clock.h"
#include "sim/configuration.h"
#include "sim/faults.h"
#include "sim/process.h"
#include "sim/scenario.h"
#include "sim/tables.h"

namespace sim {

// How one device starts.
struct Config {
  std::optional<std::uint8_t> polling_address;  // overrides the stored one
  std::optional<std::string> tag;               // overrides the stored one
  std::string state_path;                       // empty: factory settings, nothing saved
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

struct Reply {
  bool answered = true;  // false: the device stays silent (command 11 for another tag)
  std::uint8_t code = 0;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> data;  // after the two status bytes
};

struct FrameResponse {
  std::optional<std::vector<std::uint8_t>> frame;  // delimiter through checksum, no preambles
  Duration delay{0};                               // to wait before sending it
};

class Device {
 public:
  // Loads the state file when `config.state_path` names one that exists. Throws sim::Error
  // for a state file that is corrupt or foreign; the file is left as it is.
  Device(Config config, Clock& clock);

  FrameResponse Handle(std::span<const std::uint8_t> request);
  // The reply frame alone (the delay is the caller's to honour or not).
  std::optional<std::vector<std::uint8_t>> HandleFrame(std::span<const std::uint8_t> request);

  Reply Execute(hart::MasterRole master, std::uint8_t command, std::span<const std::uint8_t> data);

  // The burst reply (a BACK frame for the primary master) while burst mode is on.
  std::optional<std::vector<std::uint8_t>> BurstFrame();

  hart::Identity identity() const;
  Configuration configuration() const;
  Reading Read();
  int response_preambles() const;
  bool burst_mode() const;
  // The last failure to save the state file, empty when the last save succeeded.
  std::string state_error() const;

 private:
  struct Outcome {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
    bool answered = true;
  };

  double NowSeconds() const;
  Reply ExecuteLocked(int master, std::uint8_t command, std::span<const std::uint8_t> data);
  Outcome Dispatch(int master, std::uint8_t command, std::span<const std::uint8_t> data, const Reading& reading);
  std::uint8_t Status(int master, const Reading& reading);
  std::optional<std::uint8_t> Refused(std::uint8_t command, std::span<const std::uint8_t> data) const;
  bool Locked() const { return config_.security_locking != kReleaseCode; }
  bool TagMatches(std::span<const std::uint8_t> data) const;
  OutputState Output() const;
  Reading ReadLocked();

  void AppendIdentity(std::vector<std::uint8_t>& out) const;
  void AppendParam(std::vector<std::uint8_t>& out, const struct ParamSpec& p, const Reading& r) const;
  std::uint8_t UnitOf(const struct ParamSpec& p) const;
  std::uint8_t WriteParam(const struct ParamSpec& p, std::span<const std::uint8_t> value, const Reading& r);
  std::uint8_t SetRange(bool upper, double pa, bool adjust);
  std::uint8_t Format() const;

  void Accepted();  // an accepted write: flags and state file
  void PowerUp();
  void Warn(const std::string& line) const;
  bool Restarting() const { return NowSeconds() < restart_until_s_; }

  mutable std::mutex mutex_;
  Clock& clock_;
  Duration start_;
  Config startup_;
  Configuration config_;
  Process process_;
  FaultInjector faults_;
  std::array<bool, 2> cold_start_{true, true};
  std::array<bool, 2> config_changed_{false, false};
  std::optional<double> fixed_ma_;
  bool simulate_ = false;
  std::array<std::uint8_t, 3> events_{};
  double reset_until_s_ = -1;
  double restart_until_s_ = -1;  // a device reset: silent until then
  std::uint16_t reset_code_ = 0;
  std::string state_error_;
};

}  // namespace sim
