/*
 * Encodes and decodes the HART-IP byte layouts: the 8-byte header, whole messages and the session
 * initiate body, all multi-byte fields big-endian. DecodeHeader checks version, type and byte
 * count in that order. It still returns the parsed header on a bad version or type, so a caller
 * can build an error reply. DecodeMessage builds on DecodeHeader and also requires the byte count
 * to equal the buffer's length. The name functions turn enum values into text for messages, and
 * IsWholeFrame defers to hart::DecodeFrame, turning its exception into false.
 */
#include "transport/hartip.h"

#include "hart/error.h"
#include "hart/frame.h"

namespace transport::hartip {
namespace {

// Reads a big-endian 16-bit value. The caller must ensure that at + 1 is in range, which
// DecodeHeader does with its size check first.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Decides on the raw byte through the enum switch. Values 4 to 14 and above 15 match no case and
// return false.
bool KnownType(std::uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::kRequest:
    case MessageType::kResponse:
    case MessageType::kPublish:
    case MessageType::kError:
    case MessageType::kNak:
      return true;
  }
  return false;
}

}  // namespace

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  return {h.version,
          static_cast<std::uint8_t>(h.type),
          h.id,
          h.status,
          static_cast<std::uint8_t>(h.sequence >> 8),
          static_cast<std::uint8_t>(h.sequence),
          static_cast<std::uint8_t>(h.byte_count >> 8),
          static_cast<std::uint8_t>(h.byte_count)};
}

HeaderResult DecodeHeader(std::span<const std::uint8_t> b) {
  // A truncated buffer returns no header at all, because its fields cannot be read.
  if (b.size() < kHeaderSize) return {.error = HeaderError::kTruncated};
  Header h{.version = b[0],
           .type = static_cast<MessageType>(b[1]),
           .id = b[2],
           .status = b[3],
           .sequence = Get16(b, 4),
           .byte_count = Get16(b, 6)};
  HeaderError error = HeaderError::kNone;
  // Only the first failing check is reported; e.g. a header with version 2 and type 9 gives
  // kBadVersion.
  if (h.version != kVersion) {
    error = HeaderError::kBadVersion;
  } else if (!KnownType(b[1])) {
    error = HeaderError::kBadMessageType;
  } else if (h.byte_count < kHeaderSize) {
    error = HeaderError::kByteCountTooSmall;
  } else if (h.byte_count > kMaxMessageSize) {
    error = HeaderError::kByteCountTooLarge;
  }
  return {.header = h, .error = error};
}

std::string_view Describe(HeaderError error) {
  switch (error) {
    case HeaderError::kNone:
      return "no error";
    case HeaderError::kTruncated:
      return "header shorter than 8 bytes";
    case HeaderError::kBadVersion:
      return "HART-IP version not supported";
    case HeaderError::kBadMessageType:
      return "unknown message type";
    case HeaderError::kByteCountTooSmall:
      return "byte count smaller than the header";
    case HeaderError::kByteCountTooLarge:
      return "byte count beyond the message size limit";
  }
  return "unknown header error";
}

std::vector<std::uint8_t> EncodeMessage(MessageType type, MessageId id, std::uint8_t status, std::uint16_t sequence,
                                        std::span<const std::uint8_t> body) {
  // Version comes from Header's default, and byte_count covers header plus body; e.g. a 5-byte
  // body gives 13.
  Header h{.type = type,
           .id = static_cast<std::uint8_t>(id),
           .status = status,
           .sequence = sequence,
           .byte_count = static_cast<std::uint16_t>(kHeaderSize + body.size())};
  auto head = EncodeHeader(h);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Message> DecodeMessage(std::span<const std::uint8_t> bytes, std::string* error) {
  auto set_error = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  HeaderResult r = DecodeHeader(bytes);
  if (r.error != HeaderError::kNone) return set_error(std::string(Describe(r.error)));
  // A shorter or longer buffer is rejected; e.g. a header saying 13 over 12 bytes gives "byte
  // count 13 but 12 bytes in the message".
  if (r.header->byte_count != bytes.size()) {
    return set_error("byte count " + std::to_string(r.header->byte_count) + " but " + std::to_string(bytes.size()) +
                     " bytes in the message");
  }
  return Message{.header = *r.header, .body = {bytes.begin() + kHeaderSize, bytes.end()}};
}

std::array<std::uint8_t, kSessionInitiateSize> EncodeSessionInitiate(const SessionInitiate& b) {
  // The timer is written big-endian after the master type, so 60000 (0x0000EA60) becomes 00 00 EA
  // 60.
  return {b.master_type, static_cast<std::uint8_t>(b.inactivity_ms >> 24),
          static_cast<std::uint8_t>(b.inactivity_ms >> 16), static_cast<std::uint8_t>(b.inactivity_ms >> 8),
          static_cast<std::uint8_t>(b.inactivity_ms)};
}

std::optional<SessionInitiate> DecodeSessionInitiate(std::span<const std::uint8_t> b) {
  // Only the first five bytes are read, and any bytes after them are ignored.
  if (b.size() < kSessionInitiateSize) return std::nullopt;
  return SessionInitiate{.master_type = b[0],
                         .inactivity_ms = (std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) |
                                          (std::uint32_t{b[3]} << 8) | std::uint32_t{b[4]}};
}

std::string_view MessageTypeName(MessageType type) {
  switch (type) {
    case MessageType::kRequest:
      return "request";
    case MessageType::kResponse:
      return "response";
    case MessageType::kPublish:
      return "publish";
    case MessageType::kError:
      return "error";
    case MessageType::kNak:
      return "NAK";
  }
  return "unknown";
}

// Takes the raw byte because Header keeps ids raw, so an unknown id still gets a name.
std::string_view MessageIdName(std::uint8_t id) {
  switch (static_cast<MessageId>(id)) {
    case MessageId::kSessionInitiate:
      return "session initiate";
    case MessageId::kSessionClose:
      return "session close";
    case MessageId::kKeepAlive:
      return "keep alive";
    case MessageId::kTokenPassingPdu:
      return "token-passing PDU";
  }
  return "unknown message id";
}

bool IsWholeFrame(std::span<const std::uint8_t> pdu) {
  // Uses the frame decoder as the validator; any hart::Error it throws for a short or bad frame
  // becomes false.
  try {
    hart::DecodeFrame(pdu);
    return true;
  } catch (const hart::Error&) {
    return false;
  }
}

}  // namespace transport::hartip
