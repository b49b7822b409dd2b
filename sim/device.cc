#include "sim/device.h"

#include "hart/codec.h"
#include "hart/error.h"
#include "hart/status.h"
#include "sim/commands.h"

namespace sim {
namespace {

int MasterIndex(hart::MasterRole m) { return m == hart::MasterRole::kPrimary ? 1 : 0; }

}  // namespace

Device::Device(Config config, Clock& clock) : firmware_(std::move(config), clock), faults_(firmware_.startup.faults) {}

hart::Identity Device::identity() const { return firmware_.Identity(); }

Configuration Device::configuration() const {
  std::lock_guard lock(mutex_);
  return firmware_.config;
}

int Device::response_preambles() const {
  std::lock_guard lock(mutex_);
  return firmware_.config.response_preambles;
}

std::uint8_t Device::polling_address() const {
  std::lock_guard lock(mutex_);
  return firmware_.config.polling_address;
}

bool Device::burst_mode() const {
  std::lock_guard lock(mutex_);
  return firmware_.config.burst_mode != 0;
}

std::string Device::state_error() const {
  std::lock_guard lock(mutex_);
  return firmware_.state_error;
}

Reading Device::Read() {
  std::lock_guard lock(mutex_);
  return firmware_.Read();
}

Reply Device::Execute(hart::MasterRole master, std::uint8_t command, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  return ExecuteLocked(MasterIndex(master), command, data);
}

Reply Device::ExecuteLocked(int master, std::uint8_t command, std::span<const std::uint8_t> data) {
  Firmware& f = firmware_;
  double now = f.NowSeconds();
  if (f.Restarting()) return Reply{.answered = false};  // starting up again after a reset: deaf
  Reading reading = f.Read();
  bool busy = now < f.reset_until_s || faults_.Busy(now);
  Outcome outcome = Run(f, command, Request{.master = master, .data = data, .reading = reading}, busy);
  Reply reply;
  reply.answered = outcome.answered;
  if (!reply.answered) return reply;
  reply.code = outcome.code;
  reply.data = std::move(outcome.data);
  // The status reflects what the command did (a write's own reply carries "configuration
  // changed"); a device reset is done after its reply.
  reply.status = f.Status(master, outcome.restart ? reading : f.Read());
  if (outcome.restart) {
    // Answered first, then down and up again as at power-on: what is not configuration
    // (fixed current, simulation) is gone, and nothing is heard from it for a while.
    f.PowerUp();
    f.restart_until_s = now + f.startup.restart_s;
  }
  return reply;
}

FrameResponse Device::Handle(std::span<const std::uint8_t> request) {
  FrameResponse response;
  hart::Frame frame;
  try {
    frame = hart::DecodeFrame(request);
  } catch (const hart::Error&) {
    return response;  // damaged or not a frame: a device stays silent
  }
  if (frame.type != hart::FrameType::kStx) return response;

  std::lock_guard lock(mutex_);
  Firmware& f = firmware_;
  const hart::Address& a = frame.address;
  bool addressed = false;
  if (a.is_long) {
    hart::Address own = f.Identity().LongAddress();
    addressed = own.SameDevice(a) || (a.IsBroadcast() && frame.command == 11);
  } else {
    addressed = frame.command == 0 && a.polling_address == f.config.polling_address;
  }
  if (!addressed || f.Restarting()) return response;
  if (frame.command == 11 && !f.TagMatches(frame.data)) return response;

  int master = a.primary_master ? 1 : 0;
  FaultDecision fault = faults_.Next(frame.command);
  if (fault.drop) return response;

  Reply reply;
  if (fault.forced_code) {
    reply.code = *fault.forced_code;
    reply.status = f.Status(master, f.Read());
  } else {
    try {
      reply = ExecuteLocked(master, frame.command, frame.data);
    } catch (const std::exception&) {
      return response;  // a fault inside the device: it stays silent rather than go down
    }
    if (!reply.answered) return response;
  }
  hart::Frame answer = hart::MakeReply(frame, reply.code, reply.status, reply.data, f.config.burst_mode != 0);
  std::vector<std::uint8_t> bytes = hart::EncodeFrame(answer);
  if (fault.corrupt) bytes.back() ^= 0xFF;
  response.frame = std::move(bytes);
  response.delay = fault.delay;
  return response;
}

std::optional<std::vector<std::uint8_t>> Device::HandleFrame(std::span<const std::uint8_t> request) {
  return Handle(request).frame;
}

std::optional<std::vector<std::uint8_t>> Device::BurstFrame() {
  std::lock_guard lock(mutex_);
  Firmware& f = firmware_;
  if (f.config.burst_mode == 0 || f.Restarting()) return std::nullopt;
  // A burst reply is no answer to a master: it leaves each master's cold-start bit for it.
  std::array<bool, 2> cold_start = f.cold_start;
  Reply reply = ExecuteLocked(1, f.config.burst_command, {});
  f.cold_start = cold_start;
  hart::Frame request = hart::MakeRequest(f.Identity().LongAddress(), f.config.burst_command);
  hart::Frame burst = hart::MakeReply(request, reply.code, reply.status, reply.data, true);
  burst.type = hart::FrameType::kBack;
  return hart::EncodeFrame(burst);
}

}  // namespace sim
