// The command engine's reply decoding, for every command layout the module computes.
//
// Input: byte 0 is the command number, byte 1 the transaction (the command's default when it
// has no such transaction), bytes 2-3 the value of variable_array_index while the layout is
// computed (big-endian; 0xFFFF leaves it alone), byte 4 flags (bit 0: decode the status
// bytes only; bit 1: the rest is the whole reply frame rather than its data). The rest is
// the reply. It is decoded by the layout alone, and then received by the engine as the
// device's answer to that command. Whatever is wrong must come out as gnx::Error, and what is
// decoded must be exactly the layout's reply fields.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/linked_module.h"
#include "gnx/error.h"
#include "hart/clock.h"
#include "hart/error.h"
#include "hart/frame.h"
#include "hart/transport.h"
#include "platform/engine/engine.h"
#include "platform/engine/wire.h"
#include "platform/layout/layout.h"

namespace {

using namespace gnx;

// The device answers command 0 with its identity and every other command with the input.
class FuzzDevice final : public hart::Transport {
 public:
  FuzzDevice(std::span<const std::uint8_t> reply, bool raw) : reply_(reply), raw_(raw) {}

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds,
                                const hart::AbortCheck&) override {
    hart::Frame asked = hart::DecodeFrame(request);  // the engine's own frames always decode
    if (asked.command == 0 && !asked.address.is_long) {
      static constexpr std::uint8_t kIdentity[] = {0xFE, 0x3C, 0x7B, 0x05, 0x05, 0x01,
                                                   0x03, 0x08, 0x00, 0x12, 0x31, 0xE1};
      return {.status = hart::TransferStatus::kReply,
              .frame = hart::EncodeFrame(hart::MakeReply(asked, 0, 0, kIdentity))};
    }
    if (raw_) return {.status = hart::TransferStatus::kReply, .frame = {reply_.begin(), reply_.end()}};
    hart::Frame answer{.type = hart::FrameType::kAck, .address = asked.address, .command = asked.command};
    answer.data.assign(reply_.begin(), reply_.begin() + std::min(reply_.size(), hart::kMaxDataBytes));
    return {.status = hart::TransferStatus::kReply, .frame = hart::EncodeFrame(answer)};
  }
  std::string Describe() const override { return "fuzz"; }

 private:
  std::span<const std::uint8_t> reply_;
  bool raw_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One module for the whole run: computing layouts changes nothing.
  static fuzz::LinkedModule* m = new fuzz::LinkedModule;
  static layout::LayoutReader* layouts = new layout::LayoutReader(m->host);
  if (size < 5) return 0;
  const std::int32_t number = data[0];
  const std::int32_t transaction = data[1];
  const auto index = static_cast<std::int16_t>(data[2] << 8 | data[3]);
  const bool status_only = data[4] & 1;
  const bool raw = data[4] & 2;
  const std::span<const std::uint8_t> reply(data + 5, size - 5);

  const std::string name = layouts->CommandName(number);
  if (name.empty()) return 0;
  if (index != -1) m->host.values().Set("variable_array_index", Value(index));
  layout::CommandLayout layout;
  try {
    const auto transactions = layouts->Transactions(name);
    const bool known = std::find(transactions.begin(), transactions.end(), transaction) != transactions.end();
    layout = layouts->Read(number, known ? std::optional(transaction) : std::nullopt);
  } catch (const Error&) {
    return 0;  // no layout for this index value
  }

  try {
    std::size_t extra = 0;
    engine::NamedValues values = engine::DecodeReply(layout, reply, status_only, &extra);
    GNX_FUZZ_CHECK(extra <= reply.size(), "more extra bytes than the reply has");
    std::size_t named = 0;
    for (const layout::Field& f : layout.reply) named += !f.variable.empty();
    GNX_FUZZ_CHECK(values.size() <= named, "more values than the layout names");
    if (!status_only) GNX_FUZZ_CHECK(values.size() == named, "a decoded reply lost a field");
    for (std::size_t i = 0, at = 0; i < layout.reply.size() && at < values.size(); ++i) {
      if (layout.reply[i].variable.empty()) continue;
      GNX_FUZZ_CHECK(values[at].first == layout.reply[i].variable, "values out of layout order");
      ++at;
    }
  } catch (const Error&) {
  }

  FuzzDevice device(reply, raw);
  hart::ManualClock clock;
  engine::Engine master(*layouts, device, {.retries = 1, .clock = &clock});
  const auto value_of = [](const std::string&) { return Value(); };
  try {
    engine::Outcome outcome = master.Transact(layout, value_of, nullptr);
    GNX_FUZZ_CHECK(outcome.command == number, "an outcome of another command");
    GNX_FUZZ_CHECK(!outcome.comm_error() || outcome.received.size() <= 1, "values taken from a communication error");
  } catch (const Error&) {
  }
  return 0;
}
