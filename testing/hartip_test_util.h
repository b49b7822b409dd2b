// Shared by the HART-IP tests: a device that answers every request to polling address 0
// with its own data, and message builders.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "hart/error.h"
#include "hart/frame.h"
#include "transport/hartip.h"

namespace transport::hartip::test_util {

using Bytes = std::vector<std::uint8_t>;

// Replies to polling address 0 with response code 0 and the request's data; nothing to any
// other address. Counts the frames it executed.
struct EchoDevice {
  std::atomic<int> executed{0};

  std::optional<Bytes> operator()(std::span<const std::uint8_t> request) {
    ++executed;
    hart::Frame frame = hart::DecodeFrame(request);
    if (frame.address.polling_address != 0) return std::nullopt;
    return hart::EncodeFrame(hart::MakeReply(frame, 0, 0, frame.data));
  }
};

inline Bytes Command(std::uint8_t command, Bytes data = {}, std::uint8_t poll = 0) {
  return hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(poll), command, std::move(data)));
}
inline Bytes ReplyTo(const Bytes& request) {
  hart::Frame frame = hart::DecodeFrame(request);
  return hart::EncodeFrame(hart::MakeReply(frame, 0, 0, frame.data));
}
inline Bytes Initiate(std::uint16_t seq, std::uint32_t inactivity_ms = 60000, std::uint8_t master = 1) {
  auto body = EncodeSessionInitiate({.master_type = master, .inactivity_ms = inactivity_ms});
  return EncodeMessage(MessageType::kRequest, MessageId::kSessionInitiate, 0, seq, body);
}
inline Bytes Request(MessageId id, std::uint16_t seq, std::span<const std::uint8_t> body = {}) {
  return EncodeMessage(MessageType::kRequest, id, 0, seq, body);
}
inline Header HeaderOf(std::span<const std::uint8_t> message) {
  HeaderResult r = DecodeHeader(message);
  return r.header.value_or(Header{.version = 0});
}

}  // namespace transport::hartip::test_util
