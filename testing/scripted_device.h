// A byte-level device double for the command engine's tests: a hart::Transport that answers
// each request frame with the next scripted step. A step answers with reply data (response
// code or comm-error byte, device status, payload) wrapped in a proper ACK frame to the
// request's address, with raw frame bytes as they are, with no reply, or as an abort. A step
// may check the request's command and data; a request that does not match, or one after the
// last step, ends the exchange with a link error that names it, and is noted in `errors()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hart/codec.h"
#include "hart/error.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/transport.h"

namespace gnx::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// "02 80 00 00 82" -> bytes; spaces are optional between pairs.
inline Bytes FromHex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

struct DeviceStep {
  enum class Kind { kReply, kRaw, kNoReply, kAbort };
  Kind kind = Kind::kReply;
  std::optional<std::uint8_t> expect_command;
  std::optional<Bytes> expect_data;  // the request's data bytes
  Bytes reply;                       // kReply: status bytes and payload; kRaw: the whole frame

  static DeviceStep Reply(std::uint8_t command, Bytes data) {
    return {.kind = Kind::kReply, .expect_command = command, .reply = std::move(data)};
  }
  static DeviceStep Raw(Bytes frame) { return {.kind = Kind::kRaw, .reply = std::move(frame)}; }
  static DeviceStep NoReply() { return {.kind = Kind::kNoReply}; }
  static DeviceStep Abort() { return {.kind = Kind::kAbort}; }
  DeviceStep&& Expect(Bytes data) && {
    expect_data = std::move(data);
    return std::move(*this);
  }
};

class ScriptedDevice final : public hart::Transport {
 public:
  ScriptedDevice() = default;
  explicit ScriptedDevice(std::vector<DeviceStep> steps) : steps_(steps.begin(), steps.end()) {}

  void Add(DeviceStep step) { steps_.push_back(std::move(step)); }
  // The identity command 0 answers with, as the next step.
  void AddIdentity(const hart::Identity& id, std::uint8_t device_status = 0) {
    Bytes data{0, device_status};
    hart::AppendIdentity(data, id);
    Add(DeviceStep::Reply(0, std::move(data)));
  }

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck&) override {
    requests_.emplace_back(request.begin(), request.end());
    timeouts_.push_back(timeout);
    hart::Frame frame;
    try {
      frame = hart::DecodeFrame(request);
    } catch (const hart::Error& e) {
      return Refuse(std::string("malformed request: ") + e.what());
    }
    if (steps_.empty()) return Refuse("request after the last step: " + HexBytes(request));
    DeviceStep step = std::move(steps_.front());
    steps_.pop_front();
    if (step.expect_command && *step.expect_command != frame.command) {
      return Refuse("expected command " + std::to_string(*step.expect_command) + ", got " + HexBytes(request));
    }
    if (step.expect_data && *step.expect_data != frame.data) {
      return Refuse("expected request data " + HexBytes(*step.expect_data) + ", got " + HexBytes(frame.data));
    }
    hart::TransferResult r;
    switch (step.kind) {
      case DeviceStep::Kind::kReply: {
        r.status = hart::TransferStatus::kReply;
        hart::Frame reply = hart::MakeReply(frame, 0, 0);
        reply.data = std::move(step.reply);
        r.frame = hart::EncodeFrame(reply);
        break;
      }
      case DeviceStep::Kind::kRaw:
        r.status = hart::TransferStatus::kReply;
        r.frame = std::move(step.reply);
        break;
      case DeviceStep::Kind::kNoReply:
        r.status = hart::TransferStatus::kNoReply;
        break;
      case DeviceStep::Kind::kAbort:
        r.status = hart::TransferStatus::kAborted;
        break;
    }
    return r;
  }

  void SetRequestPreambles(int count) override { preambles_ = count; }
  std::string Describe() const override { return "scripted device"; }

  const std::vector<Bytes>& requests() const { return requests_; }
  const std::vector<std::chrono::milliseconds>& timeouts() const { return timeouts_; }
  const std::vector<std::string>& errors() const { return errors_; }
  std::size_t remaining() const { return steps_.size(); }
  int preambles() const { return preambles_; }

 private:
  hart::TransferResult Refuse(std::string why) {
    errors_.push_back(why);
    return {.status = hart::TransferStatus::kLinkError, .error = std::move(why)};
  }

  std::deque<DeviceStep> steps_;
  std::vector<Bytes> requests_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::vector<std::string> errors_;
  int preambles_ = 0;
};

}  // namespace gnx::testing
