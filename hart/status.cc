#include "hart/status.h"

#include <cstdio>

#include "hart/error.h"

namespace hart {
namespace {

struct BitText {
  std::uint8_t mask;
  const char* text;
};

constexpr BitText kCommStatusTexts[] = {
#define HART_COMM_STATUS(name, mask, text) {mask, text},
#include "hart/comm_status.def"
#undef HART_COMM_STATUS
};
static_assert(std::size(kCommStatusTexts) == 5);

constexpr BitText kDeviceStatusTexts[] = {
#define HART_DEVICE_STATUS(name, mask, text) {mask, text},
#include "hart/device_status.def"
#undef HART_DEVICE_STATUS
};
static_assert(std::size(kDeviceStatusTexts) == 8);

constexpr BitText kResponseCodeTexts[] = {
#define HART_RESPONSE_CODE(name, code, text) {code, text},
#include "hart/response_codes.def"
#undef HART_RESPONSE_CODE
};

template <std::size_t N>
std::string DescribeBits(std::uint8_t bits, const BitText (&table)[N]) {
  std::string text;
  for (int bit = 0; bit < 8; ++bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if ((bits & mask) == 0) continue;
    if (!text.empty()) text += ", ";
    const char* name = nullptr;
    for (const BitText& row : table) {
      if (row.mask == mask) name = row.text;
    }
    if (name != nullptr) {
      text += name;
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "bit 0x%02X", static_cast<unsigned>(mask));
      text += buffer;
    }
  }
  return text;
}

std::string Hex(std::uint8_t byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(byte));
  return buffer;
}

}  // namespace

ReplyStatus DecodeReplyStatus(std::span<const std::uint8_t> reply_data) {
  if (reply_data.size() < kReplyStatusBytes) {
    throw Error(ErrorCode::kTruncated,
                "reply has " + std::to_string(reply_data.size()) + " data bytes, fewer than its two status bytes");
  }
  ReplyStatus status;
  status.comm_error = (reply_data[0] & kCommErrorFlag) != 0;
  if (status.comm_error) {
    status.comm_status = reply_data[0] & static_cast<std::uint8_t>(~kCommErrorFlag);
  } else {
    status.response_code = reply_data[0];
  }
  status.device_status = reply_data[1];
  return status;
}

std::span<const std::uint8_t> ReplyPayload(std::span<const std::uint8_t> reply_data) {
  if (reply_data.size() <= kReplyStatusBytes) return {};
  return reply_data.subspan(kReplyStatusBytes);
}

std::string DescribeCommStatus(std::uint8_t bits) { return DescribeBits(bits, kCommStatusTexts); }

std::string DescribeDeviceStatus(std::uint8_t bits) { return DescribeBits(bits, kDeviceStatusTexts); }

std::optional<std::string_view> CommonResponseCodeText(std::uint8_t code) {
  for (const BitText& row : kResponseCodeTexts) {
    if (row.mask == code) return row.text;
  }
  return std::nullopt;
}

std::string DescribeResponseCode(std::uint8_t code) {
  if (auto text = CommonResponseCodeText(code)) return std::string(*text);
  return "response code " + std::to_string(code);
}

std::string DescribeReplyStatus(const ReplyStatus& status) {
  std::string text;
  if (status.comm_error) {
    text = "communication error " + Hex(status.FirstByte());
    const std::string bits = DescribeCommStatus(status.comm_status);
    if (!bits.empty()) text += " (" + bits + ")";
  } else {
    text = "response code " + std::to_string(status.response_code);
  }
  text += ", device status " + Hex(status.device_status);
  const std::string device = DescribeDeviceStatus(status.device_status);
  if (!device.empty()) text += " (" + device + ")";
  return text;
}

}  // namespace hart
