#include "sim/multiplexer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hart/codec.h"
#include "hart/error.h"
#include "hart/frame.h"
#include "sim/error.h"
#include "sim/state_file.h"

namespace sim {
namespace {

constexpr std::size_t kMaxTagChars = 8;
constexpr std::uint8_t kReadUniqueIdByTag = 11;
constexpr double kMbar = 100;  // Pa

// SplitMix64: a well-spread number from the index, the same on every run.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Draws from one index: each call the next value in [0, 1).
class Draw {
 public:
  explicit Draw(std::size_t index) : state_(Mix(index)) {}
  double Next() {
    state_ = Mix(state_);
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53);
  }
  double Between(double low, double high) { return low + (high - low) * Next(); }

 private:
  std::uint64_t state_;
};

void SeedProcess(Scenario& scenario, const FleetPlan& plan, std::size_t index) {
  Draw draw(index);
  if (!plan.own_scenario) {
    // Around 100-900 mbar of the factory range 0-1000 mbar, a few mbar either way over
    // half a minute to five.
    scenario.pressure_pa =
        Signal::Sine(draw.Between(100, 900) * kMbar, draw.Between(2, 20) * kMbar, draw.Between(30, 300));
    scenario.temperature_c = Signal::Constant(draw.Between(15, 35));
    return;
  }
  scenario.pressure_pa = scenario.pressure_pa.Scaled(1, draw.Between(-10, 10) * kMbar);
  scenario.temperature_c = scenario.temperature_c.Scaled(1, draw.Between(-1, 1));
}

// Sets the polling address of a short frame, delimiter through checksum, and keeps its
// checksum as right (or as wrong) as it was. Returns the address it had.
std::uint8_t SetPollingAddress(std::vector<std::uint8_t>& frame, std::uint8_t polling_address) {
  constexpr std::uint8_t kAddressBits = 0x3F;  // below the master and burst bits
  const std::uint8_t before = frame[1];
  const auto after = static_cast<std::uint8_t>((before & ~kAddressBits) | polling_address);
  frame[1] = after;
  frame.back() ^= before ^ after;
  return before & kAddressBits;
}

}  // namespace

std::string FleetTag(const std::string& prefix, std::size_t index) {
  char number[24];
  std::snprintf(number, sizeof number, "%04zu", index + 1);
  return prefix + "-" + number;
}

void CheckFleetPlan(const FleetPlan& plan) {
  if (plan.count < 1 || plan.count > kMaxFleetDevices) {
    throw Error("--devices " + std::to_string(plan.count) + ": from 1 to " + std::to_string(kMaxFleetDevices));
  }
  const std::string longest = FleetTag(plan.tag_prefix, plan.count - 1);
  if (longest.size() > kMaxTagChars || !hart::IsPackedAscii(longest)) {
    throw Error("--tag " + plan.tag_prefix + ": with --devices the tag is a prefix, and " + longest +
                " does not fit 8 packed-ASCII characters");
  }
  if (plan.state_dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(plan.state_dir, ec);
  if (ec || !std::filesystem::is_directory(plan.state_dir, ec)) {
    throw Error("--state " + plan.state_dir + ": with --devices a folder, which cannot be made" +
                (ec ? ": " + ec.message() : ""));
  }
}

Config FleetDeviceConfig(const Config& base, const FleetPlan& plan, std::size_t index) {
  Config config = base;
  const std::string tag = FleetTag(plan.tag_prefix, index);
  config.device_id = static_cast<std::uint32_t>((base.device_id + index) & hart::kMaxDeviceId);
  config.faults.seed = base.faults.seed + index;
  config.tag = tag;
  if (!plan.state_dir.empty()) {
    config.state_path = (std::filesystem::path(plan.state_dir) / (tag + ".json")).string();
    if (LoadState(config.state_path)) config.tag.reset();  // the tag it keeps, however it was written
    config.check_savable = index == 0;                     // one folder: one trial save tells for all
  }
  SeedProcess(config.scenario, plan, index);
  return config;
}

Multiplexer::Multiplexer(const Config& base, const FleetPlan& plan, Clock& clock) {
  CheckFleetPlan(plan);
  devices_.reserve(plan.count);
  by_id_.reserve(plan.count);
  for (std::size_t i = 0; i < plan.count; ++i) {
    try {
      devices_.push_back(std::make_unique<Device>(FleetDeviceConfig(base, plan, i), clock));
    } catch (const Error& e) {
      throw Error("device " + FleetTag(plan.tag_prefix, i) + ": " + e.what());
    }
    by_id_.emplace(devices_.back()->identity().LongAddress().UniqueId(), i);
  }
}

FrameResponse Multiplexer::Handle(std::span<const std::uint8_t> request) {
  hart::Frame frame;
  try {
    frame = hart::DecodeFrame(request);
  } catch (const hart::Error&) {
    return {};  // damaged: silence, as from any device
  }
  if (frame.type != hart::FrameType::kStx) return {};
  const hart::Address& a = frame.address;
  if (!a.is_long) {
    const std::size_t reachable = std::min<std::size_t>(devices_.size(), hart::kMaxPollingAddress + 1);
    return a.polling_address < reachable ? HandleShort(a.polling_address, request) : FrameResponse{};
  }
  if (auto found = by_id_.find(a.UniqueId()); found != by_id_.end()) {
    last_answer_ = found->second;
    return devices_[found->second]->Handle(request);
  }
  if (a.IsBroadcast() && frame.command == kReadUniqueIdByTag) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      FrameResponse response = devices_[i]->Handle(request);
      if (!response.frame) continue;
      last_answer_ = i;
      return response;
    }
  }
  return {};
}

// The device hears the frame at its own polling address; the master sees the reply come
// from the address it asked.
FrameResponse Multiplexer::HandleShort(std::size_t index, std::span<const std::uint8_t> request) {
  Device& device = *devices_[index];
  std::vector<std::uint8_t> heard(request.begin(), request.end());
  const std::uint8_t asked = SetPollingAddress(heard, device.polling_address());
  FrameResponse response = device.Handle(heard);
  if (!response.frame) return response;
  last_answer_ = index;
  SetPollingAddress(*response.frame, asked);
  return response;
}

std::optional<std::vector<std::uint8_t>> Multiplexer::BurstFrame() {
  const std::size_t start = next_burst_.load();
  for (std::size_t step = 0; step < devices_.size(); ++step) {
    const std::size_t i = (start + step) % devices_.size();
    if (auto frame = devices_[i]->BurstFrame()) {
      next_burst_ = i + 1;
      return frame;
    }
  }
  return std::nullopt;
}

int Multiplexer::response_preambles() const { return devices_[last_answer_.load()]->response_preambles(); }

std::string Multiplexer::state_error() const {
  std::string out;
  for (const auto& device : devices_) {
    if (std::string error = device->state_error(); !error.empty()) out += (out.empty() ? "" : "\n") + error;
  }
  return out;
}

}  // namespace sim
