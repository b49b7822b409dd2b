// The two status bytes that open every reply's data.
//
// The first byte is a communication-error byte when its bit 7 is set (the master's frame
// arrived damaged; its low bits are the comm-status bits and no command data follows), else
// the command's response code. The second byte is the device status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hart {

inline constexpr std::uint8_t kCommErrorFlag = 0x80;
inline constexpr std::size_t kReplyStatusBytes = 2;

enum CommStatusBit : std::uint8_t {
#define HART_COMM_STATUS(name, mask, text) name = (mask),
#include "hart/comm_status.def"
#undef HART_COMM_STATUS
};

enum DeviceStatusBit : std::uint8_t {
#define HART_DEVICE_STATUS(name, mask, text) name = (mask),
#include "hart/device_status.def"
#undef HART_DEVICE_STATUS
};

namespace response_code {
#define HART_RESPONSE_CODE(name, code, text) inline constexpr std::uint8_t name = code;
#include "hart/response_codes.def"
#undef HART_RESPONSE_CODE
}  // namespace response_code

struct ReplyStatus {
  bool comm_error = false;
  std::uint8_t response_code = 0;  // valid when !comm_error
  std::uint8_t comm_status = 0;    // the first byte without bit 7, valid when comm_error
  std::uint8_t device_status = 0;

  // The first byte as it went on the wire.
  std::uint8_t FirstByte() const { return comm_error ? (kCommErrorFlag | comm_status) : response_code; }
  bool operator==(const ReplyStatus&) const = default;
};

// Decodes the first two bytes of a reply's data. kTruncated (hart::Error) when fewer than two.
ReplyStatus DecodeReplyStatus(std::span<const std::uint8_t> reply_data);
// The command data after the two status bytes (empty when there is none).
std::span<const std::uint8_t> ReplyPayload(std::span<const std::uint8_t> reply_data);

// Texts of the bits set, comma-separated, low bit first: "framing error, overrun error";
// bits without a name as "bit 0x01"; "" for 0.
std::string DescribeCommStatus(std::uint8_t bits);
std::string DescribeDeviceStatus(std::uint8_t bits);
// The common text of a response code, or "response code N".
std::string DescribeResponseCode(std::uint8_t code);
// The common text of a response code, or nothing for a code response_codes.def does not name.
std::optional<std::string_view> CommonResponseCodeText(std::uint8_t code);
// "response code 0, device status 0x40 (configuration changed)" /
// "communication error 0x90 (framing error)".
std::string DescribeReplyStatus(const ReplyStatus& status);

}  // namespace hart
