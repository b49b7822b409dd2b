// The embedded device: a hart::Transport that hands each request frame to a simulated
// transmitter in the same process and returns its reply frame. It is what a host connects
// to when it has no hardware ("sim").
//
// It behaves as a line would: no reply (a frame for another address, a damaged frame, an
// injected drop) comes back as kNoReply after the timeout; an injected delay is waited; an
// abort ends either wait. All waits run on the device's clock, so with a manual clock a
// test never sleeps.
#pragma once

#include <memory>
#include <string>

#include "hart/transport.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class InProcessTransport final : public hart::Transport {
 public:
  // A device of its own, on steady time. Throws sim::Error as Device does.
  explicit InProcessTransport(Config config);
  // A device that lives elsewhere, with the clock it runs on.
  InProcessTransport(Device& device, Clock& clock);

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override;
  std::string Describe() const override { return "sim"; }

  Device& device() { return *device_; }

 private:
  // False when the abort check ended the wait.
  bool Wait(Duration d, const hart::AbortCheck& aborted);

  std::unique_ptr<SteadyClock> own_clock_;
  std::unique_ptr<Device> own_device_;
  Clock* clock_;
  Device* device_;
};

}  // namespace sim
