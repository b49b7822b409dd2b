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
// runs alone. The commands themselves are rows of a table (commands.h) run on the device's
// working memory (firmware.h).
#pragma once

#include <cstdint>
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
#include "sim/firmware.h"
#include "sim/process.h"

namespace sim {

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
  std::uint8_t polling_address() const;  // the one it answers command 0 at by short frame
  bool burst_mode() const;
  // The last failure to save the state file, empty when the last save succeeded.
  std::string state_error() const;

 private:
  Reply ExecuteLocked(int master, std::uint8_t command, std::span<const std::uint8_t> data);

  mutable std::mutex mutex_;
  Firmware firmware_;  // under mutex_
  FaultInjector faults_;
};

}  // namespace sim
