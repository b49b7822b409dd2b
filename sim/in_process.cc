#include "sim/in_process.h"

#include <algorithm>

namespace sim {
namespace {
constexpr Duration kPollStep = std::chrono::milliseconds(10);
}

InProcessTransport::InProcessTransport(Config config)
    : own_clock_(std::make_unique<SteadyClock>()),
      own_device_(std::make_unique<Device>(std::move(config), *own_clock_)),
      clock_(own_clock_.get()),
      device_(own_device_.get()) {}

InProcessTransport::InProcessTransport(Device& device, Clock& clock) : clock_(&clock), device_(&device) {}

bool InProcessTransport::Wait(Duration d, const hart::AbortCheck& aborted) {
  Duration end = clock_->Now() + d;
  while (true) {
    if (aborted && aborted()) return false;
    Duration left = end - clock_->Now();
    if (left <= Duration::zero()) return true;
    clock_->SleepFor(std::min(left, kPollStep));
  }
}

hart::TransferResult InProcessTransport::Transfer(std::span<const std::uint8_t> request,
                                                  std::chrono::milliseconds timeout, const hart::AbortCheck& aborted) {
  hart::TransferResult result;
  if (aborted && aborted()) {
    result.status = hart::TransferStatus::kAborted;
    return result;
  }
  FrameResponse response = device_->Handle(request);
  if (!response.frame || response.delay >= timeout) {
    result.status = Wait(timeout, aborted) ? hart::TransferStatus::kNoReply : hart::TransferStatus::kAborted;
    return result;
  }
  if (response.delay > Duration::zero() && !Wait(response.delay, aborted)) {
    result.status = hart::TransferStatus::kAborted;
    return result;
  }
  result.status = hart::TransferStatus::kReply;
  result.frame = std::move(*response.frame);
  return result;
}

}  // namespace sim
