#include "hart/frame.h"

#include <cstdio>
#include <string>

#include "hart/error.h"
#include "hart/status.h"

namespace hart {
namespace {

constexpr std::uint8_t kLongAddressBit = 0x80;
constexpr std::uint8_t kExpansionShift = 5;
constexpr std::uint8_t kExpansionMask = 0x60;
constexpr std::uint8_t kPhysicalLayerMask = 0x18;
constexpr std::uint8_t kFrameTypeMask = 0x07;
constexpr std::uint8_t kMasterBit = 0x80;
constexpr std::uint8_t kBurstBit = 0x40;
constexpr std::uint8_t kLowSixBits = 0x3F;

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

void CheckSendable(const Frame& frame) {
  const Address& a = frame.address;
  if (a.is_long) {
    if (a.manufacturer > kMaxManufacturerBits) {
      throw Error(ErrorCode::kBadAddress,
                  "long address: manufacturer bits " + Hex(a.manufacturer) + " do not fit six bits");
    }
    if (a.device_id > kMaxDeviceId) {
      throw Error(ErrorCode::kBadAddress,
                  "long address: device id " + std::to_string(a.device_id) + " does not fit three bytes");
    }
  } else if (a.polling_address > kMaxPollingAddress) {
    throw Error(ErrorCode::kBadAddress,
                "short address: polling address " + std::to_string(a.polling_address) + " is above 63");
  }
  if (frame.expansion.size() > kMaxExpansionBytes) {
    throw Error(ErrorCode::kTooLong,
                "frame has " + std::to_string(frame.expansion.size()) + " expansion bytes, at most 3");
  }
  if (frame.data.size() > kMaxDataBytes) {
    throw Error(ErrorCode::kTooLong, "frame has " + std::to_string(frame.data.size()) + " data bytes, at most 255");
  }
  if (frame.type != FrameType::kStx && frame.type != FrameType::kAck && frame.type != FrameType::kBack) {
    throw Error(ErrorCode::kBadDelimiter,
                "frame type " + std::to_string(static_cast<int>(frame.type)) + " is not STX, ACK or BACK");
  }
}

}  // namespace

const char* FrameTypeName(FrameType type) {
  switch (type) {
    case FrameType::kBack:
      return "BACK";
    case FrameType::kStx:
      return "STX";
    case FrameType::kAck:
      return "ACK";
  }
  return "?";
}

Address Address::Short(std::uint8_t polling_address, MasterRole master) {
  Address a;
  a.is_long = false;
  a.primary_master = master == MasterRole::kPrimary;
  a.polling_address = polling_address;
  return a;
}

Address Address::Long(std::uint8_t manufacturer, std::uint8_t device_type, std::uint32_t device_id, MasterRole master) {
  Address a;
  a.is_long = true;
  a.primary_master = master == MasterRole::kPrimary;
  a.manufacturer = manufacturer & kLowSixBits;
  a.device_type = device_type;
  a.device_id = device_id;
  return a;
}

Address Address::Broadcast(MasterRole master) { return Long(0, 0, 0, master); }

Address Address::FromUniqueId(std::uint64_t unique_id, MasterRole master) {
  if (unique_id > kMaxUniqueId) {
    throw Error(ErrorCode::kBadAddress, "unique id " + std::to_string(unique_id) + " is wider than 38 bits");
  }
  return Long(static_cast<std::uint8_t>(unique_id >> 32), static_cast<std::uint8_t>(unique_id >> 24),
              static_cast<std::uint32_t>(unique_id & kMaxDeviceId), master);
}

std::string UniqueIdText(std::uint64_t unique_id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%010llX", static_cast<unsigned long long>(unique_id));
  return text;
}

std::uint64_t Address::UniqueId() const {
  const std::uint64_t maker = manufacturer & kLowSixBits;
  return (maker << 32) | (std::uint64_t{device_type} << 24) | (device_id & kMaxDeviceId);
}

bool Address::SameDevice(const Address& other) const {
  if (is_long != other.is_long) return false;
  if (!is_long) return polling_address == other.polling_address;
  return manufacturer == other.manufacturer && device_type == other.device_type && device_id == other.device_id;
}

bool Address::IsBroadcast() const { return is_long && manufacturer == 0 && device_type == 0 && device_id == 0; }

std::string Address::Describe() const {
  std::string text;
  if (is_long) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "long %02X:%02X:%06X", static_cast<unsigned>(manufacturer),
                  static_cast<unsigned>(device_type), static_cast<unsigned>(device_id));
    text = buffer;
  } else {
    text = "poll " + std::to_string(polling_address);
  }
  if (!primary_master || burst) {
    text += " (";
    text += primary_master ? "primary" : "secondary";
    if (burst) text += ", burst";
    text += ")";
  }
  return text;
}

std::uint8_t Delimiter::Encode() const {
  return static_cast<std::uint8_t>((long_address ? kLongAddressBit : 0) |
                                   ((expansion_bytes << kExpansionShift) & kExpansionMask) |
                                   static_cast<std::uint8_t>(type));
}

std::optional<Delimiter> Delimiter::Decode(std::uint8_t byte) {
  if ((byte & kPhysicalLayerMask) != 0) return std::nullopt;
  const auto type = static_cast<FrameType>(byte & kFrameTypeMask);
  if (type != FrameType::kStx && type != FrameType::kAck && type != FrameType::kBack) return std::nullopt;
  Delimiter d;
  d.type = type;
  d.long_address = (byte & kLongAddressBit) != 0;
  d.expansion_bytes = (byte & kExpansionMask) >> kExpansionShift;
  return d;
}

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum ^= b;
  return sum;
}

std::size_t EncodedSize(const Frame& frame) {
  return 1 + frame.address.Size() + frame.expansion.size() + 2 + frame.data.size() + 1;
}

void AppendFrame(const Frame& frame, std::vector<std::uint8_t>& out, int preambles) {
  CheckSendable(frame);
  if (preambles != 0 && (preambles < kMinPreambles || preambles > kMaxPreambles)) {
    throw Error(ErrorCode::kOutOfRange, "preamble count " + std::to_string(preambles) + " is not 0 or 5 to 20");
  }
  out.insert(out.end(), static_cast<std::size_t>(preambles), kPreamble);
  const std::size_t start = out.size();
  const Address& a = frame.address;
  Delimiter d{.type = frame.type, .long_address = a.is_long, .expansion_bytes = frame.expansion.size()};
  out.push_back(d.Encode());
  const std::uint8_t bits = static_cast<std::uint8_t>((a.primary_master ? kMasterBit : 0) | (a.burst ? kBurstBit : 0));
  if (a.is_long) {
    out.push_back(static_cast<std::uint8_t>(bits | (a.manufacturer & kLowSixBits)));
    out.push_back(a.device_type);
    out.push_back(static_cast<std::uint8_t>(a.device_id >> 16));
    out.push_back(static_cast<std::uint8_t>(a.device_id >> 8));
    out.push_back(static_cast<std::uint8_t>(a.device_id));
  } else {
    out.push_back(static_cast<std::uint8_t>(bits | (a.polling_address & kLowSixBits)));
  }
  out.insert(out.end(), frame.expansion.begin(), frame.expansion.end());
  out.push_back(frame.command);
  out.push_back(static_cast<std::uint8_t>(frame.data.size()));
  out.insert(out.end(), frame.data.begin(), frame.data.end());
  out.push_back(Checksum(std::span<const std::uint8_t>(out).subspan(start)));
}

std::vector<std::uint8_t> EncodeFrame(const Frame& frame, int preambles) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(preambles > 0 ? preambles : 0) + EncodedSize(frame));
  AppendFrame(frame, out, preambles);
  return out;
}

Frame DecodeFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw Error(ErrorCode::kTruncated, "frame truncated: no bytes");
  const std::optional<Delimiter> d = Delimiter::Decode(bytes[0]);
  if (!d) throw Error(ErrorCode::kBadDelimiter, "byte " + Hex(bytes[0]) + " is not a frame delimiter");
  const std::size_t header = d->HeaderSize();
  if (bytes.size() < header) {
    throw Error(ErrorCode::kTruncated, "frame truncated: " + std::to_string(bytes.size()) +
                                           " bytes, its header needs " + std::to_string(header));
  }
  const std::size_t count = bytes[header - 1];
  const std::size_t total = header + count + 1;
  if (bytes.size() < total) {
    throw Error(ErrorCode::kTruncated,
                "frame truncated: " + std::to_string(bytes.size()) + " of " + std::to_string(total) + " bytes");
  }
  if (bytes.size() > total) {
    throw Error(ErrorCode::kTrailingBytes,
                std::to_string(bytes.size() - total) + " bytes after the frame's " + std::to_string(total));
  }
  const std::uint8_t expected = Checksum(bytes.first(total - 1));
  if (expected != bytes[total - 1]) {
    throw Error(ErrorCode::kBadChecksum,
                "bad checksum: frame has " + Hex(bytes[total - 1]) + ", its bytes give " + Hex(expected));
  }
  Frame frame;
  frame.type = d->type;
  std::size_t at = 1;
  const std::uint8_t first = bytes[at];
  frame.address.is_long = d->long_address;
  frame.address.primary_master = (first & kMasterBit) != 0;
  frame.address.burst = (first & kBurstBit) != 0;
  if (d->long_address) {
    frame.address.manufacturer = first & kLowSixBits;
    frame.address.device_type = bytes[at + 1];
    frame.address.device_id =
        (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 8) | std::uint32_t{bytes[at + 4]};
    at += 5;
  } else {
    frame.address.polling_address = first & kLowSixBits;
    at += 1;
  }
  frame.expansion.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + d->expansion_bytes));
  at += d->expansion_bytes;
  frame.command = bytes[at];
  at += 2;  // command, byte count
  frame.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  return frame;
}

Frame MakeRequest(const Address& address, std::uint8_t command, std::vector<std::uint8_t> data) {
  Frame frame;
  frame.type = FrameType::kStx;
  frame.address = address;
  frame.address.burst = false;
  frame.command = command;
  frame.data = std::move(data);
  return frame;
}

Frame MakeReply(const Frame& request, std::uint8_t first_byte, std::uint8_t device_status,
                std::span<const std::uint8_t> payload, bool burst) {
  Frame frame;
  frame.type = FrameType::kAck;
  frame.address = request.address;
  frame.address.burst = burst;
  frame.expansion = request.expansion;
  frame.command = request.command;
  frame.data.reserve(2 + payload.size());
  frame.data.push_back(first_byte);
  frame.data.push_back(device_status);
  frame.data.insert(frame.data.end(), payload.begin(), payload.end());
  return frame;
}

std::string ReplyMismatch(const Frame& request, const Frame& reply) {
  if (reply.type != FrameType::kAck) return std::string("is a ") + FrameTypeName(reply.type) + " frame, not an ACK";
  if (reply.command != request.command) return "is for command " + std::to_string(reply.command);
  const Address& to = request.address;
  const bool from_asked = to.IsBroadcast() ? reply.address.is_long
                                           : reply.address.is_long == to.is_long && reply.address.SameDevice(to) &&
                                                 reply.address.primary_master == to.primary_master;
  if (!from_asked) return "comes from " + reply.address.Describe() + ", not from " + to.Describe();
  if (reply.data.size() < kReplyStatusBytes) {
    return "has " + std::to_string(reply.data.size()) + " data bytes, fewer than the two status bytes";
  }
  return {};
}

std::string DescribeFrame(const Frame& frame) {
  return std::string(FrameTypeName(frame.type)) + " " + frame.address.Describe() + " cmd " +
         std::to_string(frame.command) + " bc " + std::to_string(frame.data.size());
}

}  // namespace hart
