// Fault injection: what the simulated transmitter does wrong on purpose, so that a master's
// retries, timeouts and error paths can be tried. Every decision is drawn from one random
// generator seeded with `seed`, the same number of draws for every request, so a run with
// the same seed and the same requests fails in the same places.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "sim/clock.h"

namespace sim {

struct ForcedCode {
  std::uint8_t command = 0;
  std::uint8_t code = 0;
  std::uint32_t count = 0;  // how many requests get it; 0: every one
};

struct BusyWindow {
  double from_s = 0;  // device time since power-up
  double duration_s = 0;
};

struct FaultPlan {
  std::uint64_t seed = 0;
  std::vector<std::uint64_t> drop_requests;     // numbers (from 1) of addressed requests left unanswered
  double drop_rate = 0;                         // 0–1
  std::vector<std::uint64_t> corrupt_requests;  // replies sent with a wrong checksum
  double corrupt_rate = 0;
  Duration delay{0};                     // added before every reply
  std::vector<ForcedCode> forced_codes;  // the command answers this code, without data, unexecuted
  std::vector<BusyWindow> busy;          // every command but 0 and 11 answers "busy"

  bool operator==(const FaultPlan&) const = default;
};

struct FaultDecision {
  bool drop = false;
  bool corrupt = false;
  Duration delay{0};
  std::optional<std::uint8_t> forced_code;
};

class FaultInjector {
 public:
  explicit FaultInjector(FaultPlan plan);

  // The fate of the next request addressed to this device.
  FaultDecision Next(std::uint8_t command);
  bool Busy(double t_s) const;
  std::uint64_t requests() const { return requests_; }

 private:
  FaultPlan plan_;
  std::mt19937_64 random_;
  std::uint64_t requests_ = 0;
  std::vector<std::uint32_t> forced_used_;
};

}  // namespace sim
