#include "sim/faults.h"

#include <algorithm>

namespace sim {

FaultInjector::FaultInjector(FaultPlan plan)
    : plan_(std::move(plan)), random_(plan_.seed), forced_used_(plan_.forced_codes.size(), 0) {}

FaultDecision FaultInjector::Next(std::uint8_t command) {
  ++requests_;
  // Always two draws, whatever the plan, so that the sequence does not depend on it.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double drop_draw = unit(random_);
  double corrupt_draw = unit(random_);

  FaultDecision d;
  auto listed = [&](const std::vector<std::uint64_t>& numbers) {
    return std::find(numbers.begin(), numbers.end(), requests_) != numbers.end();
  };
  d.drop = listed(plan_.drop_requests) || drop_draw < plan_.drop_rate;
  d.corrupt = !d.drop && (listed(plan_.corrupt_requests) || corrupt_draw < plan_.corrupt_rate);
  d.delay = plan_.delay;
  if (!d.drop) {
    for (std::size_t i = 0; i < plan_.forced_codes.size(); ++i) {
      const ForcedCode& f = plan_.forced_codes[i];
      if (f.command != command || (f.count != 0 && forced_used_[i] >= f.count)) continue;
      ++forced_used_[i];
      d.forced_code = f.code;
      break;
    }
  }
  return d;
}

bool FaultInjector::Busy(double t_s) const {
  return std::any_of(plan_.busy.begin(), plan_.busy.end(),
                     [&](const BusyWindow& w) { return t_s >= w.from_s && t_s < w.from_s + w.duration_s; });
}

}  // namespace sim
