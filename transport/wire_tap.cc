/*
 * Wraps a hart::Transport so that each transfer is reported to a WireTap as HART frames: the
 * request before it goes to the inner transport, and the reply after it comes back, both with
 * their leading preambles cut off. Preamble count and description pass straight to the inner
 * transport. TapTransfers hands back the inner transport itself when the tap is empty, so an
 * untapped transport costs nothing.
 */
#include "transport/wire_tap.h"

#include <utility>

#include "hart/frame.h"

namespace transport {
namespace {

// Skips every leading kPreamble byte; a frame of preambles only gives an empty span.
std::span<const std::uint8_t> WithoutPreambles(std::span<const std::uint8_t> frame) {
  std::size_t i = 0;
  while (i < frame.size() && frame[i] == hart::kPreamble) ++i;
  return frame.subspan(i);
}

class TappedTransport final : public hart::Transport {
 public:
  TappedTransport(std::unique_ptr<hart::Transport> inner, WireTap tap)
      : inner_(std::move(inner)), tap_(std::move(tap)) {}

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    // The request is shown before the transfer starts, so the sent event comes first even when the
    // transfer blocks until its timeout.
    tap_({.kind = WireKind::kHartFrame, .direction = WireDirection::kSent, .bytes = WithoutPreambles(request)});
    hart::TransferResult result = inner_->Transfer(request, timeout, aborted);
    // Only a reply status with bytes is shown as received; any other status or an empty frame
    // leaves just the sent event.
    if (result.status == hart::TransferStatus::kReply && !result.frame.empty()) {
      tap_({.kind = WireKind::kHartFrame,
            .direction = WireDirection::kReceived,
            .bytes = WithoutPreambles(result.frame)});
    }
    return result;
  }
  void SetRequestPreambles(int count) override { inner_->SetRequestPreambles(count); }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  std::unique_ptr<hart::Transport> inner_;
  WireTap tap_;
};

}  // namespace

std::unique_ptr<hart::Transport> TapTransfers(std::unique_ptr<hart::Transport> inner, WireTap tap) {
  if (!tap) return inner;
  return std::make_unique<TappedTransport>(std::move(inner), std::move(tap));
}

}  // namespace transport
