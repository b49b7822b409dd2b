// Another maker's HART device behind a real HART-IP server, at the byte level: what a host
// meets in the field when the address it was given leads to the wrong instrument.
//
// It answers command 0 at its polling address with its own identity, commands 13 and 12
// with its tag, descriptor, date and message, takes writes of them (17, 18) as a real device
// would, answers 48 with a status byte of its own and every other command with response
// code 64 (not implemented), as a device without command 16 does. Every command it is sent
// is recorded, so a test can show that a host sent nothing past command 0.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "transport/hartip_server.h"

namespace gnx::testing {

struct ForeignIdentity {
  hart::Identity identity{.manufacturer_id = 0x26,
                          .device_type = 0x44,
                          .request_preambles = 5,
                          .universal_revision = 7,
                          .transmitter_revision = 3,
                          .software_revision = 12,
                          .hardware_revision = 2,
                          .physical_signaling_code = 0,
                          .flags = 0,
                          .device_id = 0x0A0B0C};
  std::uint8_t polling_address = 0;
  std::string tag = "FT-101";
  std::string descriptor = "FLOW LINE 4";
  std::vector<std::uint8_t> date = {14, 6, 121};  // day, month, year - 1900
  std::string message = "ANOTHER MAKER";
};

class ForeignDevice {
 public:
  explicit ForeignDevice(ForeignIdentity who = {})
      : who_(std::move(who)),
        server_({.address = "127.0.0.1", .port = 0},
                [this](std::span<const std::uint8_t> request) { return Answer(request); }) {}

  // "hartip://127.0.0.1:PORT", with "?poll=N" when it listens at another polling address.
  std::string Address() const {
    return "hartip://127.0.0.1:" + std::to_string(server_.port()) +
           (who_.polling_address != 0 ? "?poll=" + std::to_string(who_.polling_address) : "");
  }
  std::vector<int> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::string message() const {
    std::lock_guard lock(mutex_);
    return who_.message;
  }

 private:
  std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> bytes) {
    hart::Frame request;
    try {
      request = hart::DecodeFrame(bytes);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const bool mine = request.address.is_long
                          ? (request.address.manufacturer == (who_.identity.manufacturer_id & 0x3F) &&
                             request.address.device_type == who_.identity.device_type &&
                             request.address.device_id == who_.identity.device_id)
                          : request.address.polling_address == who_.polling_address;
    if (!mine) return std::nullopt;
    std::lock_guard lock(mutex_);
    commands_.push_back(request.command);
    std::vector<std::uint8_t> payload;
    std::uint8_t code = 0;
    switch (request.command) {
      case 0:
        if (request.address.is_long) return std::nullopt;
        hart::AppendIdentity(payload, who_.identity);
        break;
      case 12:
        hart::AppendPackedAscii(payload, who_.message, 32);
        break;
      case 13:
        hart::AppendPackedAscii(payload, who_.tag, 8);
        hart::AppendPackedAscii(payload, who_.descriptor, 16);
        payload.insert(payload.end(), who_.date.begin(), who_.date.end());
        break;
      case 17:
        if (request.data.size() < 24) {
          code = 5;
          break;
        }
        who_.message = hart::UnpackAscii(std::span(request.data).first(24));
        payload = request.data;
        break;
      case 18:
        if (request.data.size() < 21) {
          code = 5;
          break;
        }
        who_.tag = hart::UnpackAscii(std::span(request.data).first(6));
        who_.descriptor = hart::UnpackAscii(std::span(request.data).subspan(6, 12));
        who_.date.assign(request.data.begin() + 18, request.data.begin() + 21);
        payload = request.data;
        break;
      case 48:
        payload = {0x04, 0, 0, 0, 0, 0};  // a bit of its own, which means nothing to another module
        break;
      default:
        code = 64;
        break;
    }
    return hart::EncodeFrame(hart::MakeReply(request, code, 0, payload));
  }

  ForeignIdentity who_;
  mutable std::mutex mutex_;
  std::vector<int> commands_;
  transport::hartip::Server server_;  // last: it calls Answer until it is gone
};

}  // namespace gnx::testing
