// Many simulated transmitters behind one frame handler, as a multiplexer puts many loops
// behind one master:
//
//   - a short frame at polling address P reaches device P (0-based) when P is below both the
//     device count and 64, with the address the device itself answers to (its own polling
//     address); the reply goes back under P;
//   - a long frame reaches the device with that long address (a hash map);
//   - command 11 at the broadcast address goes to every device, and the one whose tag it
//     carries answers;
//   - anything else, and a damaged frame, is answered by silence.
//
// Each device is built from one base configuration (the device options given) and differs
// from the others by its index (FleetDeviceConfig): its device id, its tag, its state file in
// the fleet's folder and the process it measures.
//
// Safe to call from several threads: the routing never changes after construction, and each
// device serialises its own callers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

inline constexpr std::size_t kMaxFleetDevices = 10000;

// How the devices of one multiplexer differ.
struct FleetPlan {
  std::size_t count = 1;          // 1 to kMaxFleetDevices
  std::string tag_prefix = "PT";  // device 0 is PT-0001
  std::string state_dir;          // empty: nothing kept; else device i's state is DIR/<FleetTag(i)>.json
  bool own_scenario = false;      // the base configuration's scenario was given, not the factory one
};

// "PT-0001" for index 0: the prefix, '-', the 1-based number in at least four digits.
std::string FleetTag(const std::string& prefix, std::size_t index);
// Throws sim::Error when the tags of `plan` do not fit 8 packed-ASCII characters, the count is
// out of range or the folder cannot be made.
void CheckFleetPlan(const FleetPlan& plan);

// Device `index`'s configuration: `base` with
//   - device id base.device_id + index (modulo 24 bits),
//   - its tag, FleetTag, unless its state file keeps one,
//   - state file DIR/<FleetTag>.json when the plan has a folder (the first device alone
//     tries a save at start: they share the folder),
//   - a process of its own, seeded from the index: without a scenario given, a pressure
//     swinging slowly around 10-90 % of the factory range and a sensor temperature of
//     15-35 °C; with one, that scenario shifted by up to ±10 mbar and ±1 °C,
//   - fault seed base seed + index.
Config FleetDeviceConfig(const Config& base, const FleetPlan& plan, std::size_t index);

class Multiplexer {
 public:
  // Builds plan.count devices from `base` on `clock`. Throws sim::Error as Device does, with
  // the device's tag.
  Multiplexer(const Config& base, const FleetPlan& plan, Clock& clock);

  FrameResponse Handle(std::span<const std::uint8_t> request);
  // The burst frame of the next device in burst mode, the devices taking turns; none while
  // no device bursts.
  std::optional<std::vector<std::uint8_t>> BurstFrame();
  // The response preambles of the device that answered last.
  int response_preambles() const;
  // The state-file failures of every device, one line each; empty when all were saved.
  std::string state_error() const;

  std::size_t size() const { return devices_.size(); }
  Device& device(std::size_t index) { return *devices_[index]; }

 private:
  FrameResponse HandleShort(std::size_t index, std::span<const std::uint8_t> request);

  std::vector<std::unique_ptr<Device>> devices_;
  std::unordered_map<std::uint64_t, std::size_t> by_id_;  // unique id → index
  std::atomic<std::size_t> next_burst_{0};
  std::atomic<std::size_t> last_answer_{0};
};

}  // namespace sim
