// HART-IP version 1 messages: the 8-byte header, the session initiate body, and a whole
// message's bytes. Pure byte work, shared by the client, the server and the capture writer.
//
// Header: version, message type, message id, status, sequence number (u16 big-endian), byte
// count (u16 big-endian, the whole message including the header).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transport::hartip {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint16_t kDefaultPort = 5094;
// The longest message either side accepts: a header and the longest token-passing frame
// (long address, three expansion bytes, 255 data bytes) with room to spare.
inline constexpr std::size_t kMaxMessageSize = 512;

enum class MessageType : std::uint8_t {
  kRequest = 0,
  kResponse = 1,
  kPublish = 2,
  kError = 3,
  kNak = 15,
};

enum class MessageId : std::uint8_t {
  kSessionInitiate = 0,
  kSessionClose = 1,
  kKeepAlive = 2,
  kTokenPassingPdu = 3,
};

// Status codes of responses and error messages.
namespace status {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kInvalidSelection = 2;  // e.g. a master type other than 0 or 1
inline constexpr std::uint8_t kTooManyDataBytes = 3;  // a byte count beyond the size limit
inline constexpr std::uint8_t kTooFewDataBytes = 5;
inline constexpr std::uint8_t kTimerAdjusted = 8;  // inactivity timer set to the nearest possible value
inline constexpr std::uint8_t kVersionNotSupported = 14;
inline constexpr std::uint8_t kAllSessionsInUse = 15;
inline constexpr std::uint8_t kSessionAlreadyEstablished = 16;
inline constexpr std::uint8_t kNoSession = 17;         // a message other than session initiate before one
inline constexpr std::uint8_t kUnknownMessageId = 64;  // as "command not implemented"
// A token-passing frame that is cut short or fails its checksum; it was not executed. The
// value is the HART communication-error byte for a longitudinal parity (checksum) error.
inline constexpr std::uint8_t kBadPdu = 0x88;
}  // namespace status

struct Header {
  std::uint8_t version = kVersion;
  MessageType type = MessageType::kRequest;
  std::uint8_t id = 0;  // a MessageId, kept raw so that unknown ids survive decoding
  std::uint8_t status = 0;
  std::uint16_t sequence = 0;
  std::uint16_t byte_count = kHeaderSize;

  friend bool operator==(const Header&, const Header&) = default;
};

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header);

enum class HeaderError {
  kNone,
  kTruncated,          // fewer than 8 bytes
  kBadVersion,         // version other than 1
  kBadMessageType,     // a type none of the above
  kByteCountTooSmall,  // below the header's own 8 bytes
  kByteCountTooLarge,  // beyond kMaxMessageSize
};

struct HeaderResult {
  std::optional<Header> header;  // set also for kBadVersion / kBadMessageType, for an error reply
  HeaderError error = HeaderError::kNone;
};

// Decodes and checks the first 8 bytes of `bytes`.
HeaderResult DecodeHeader(std::span<const std::uint8_t> bytes);
std::string_view Describe(HeaderError error);

// One whole message: header followed by `body`; the byte count is filled in.
std::vector<std::uint8_t> EncodeMessage(MessageType type, MessageId id, std::uint8_t status, std::uint16_t sequence,
                                        std::span<const std::uint8_t> body = {});

struct Message {
  Header header;
  std::vector<std::uint8_t> body;
};

// Decodes one whole message: a valid header whose byte count equals bytes.size().
std::optional<Message> DecodeMessage(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// Session initiate body: master type (1 primary, 0 secondary) and inactivity close timer.
struct SessionInitiate {
  std::uint8_t master_type = 1;
  std::uint32_t inactivity_ms = 60000;

  friend bool operator==(const SessionInitiate&, const SessionInitiate&) = default;
};
inline constexpr std::size_t kSessionInitiateSize = 5;

std::array<std::uint8_t, kSessionInitiateSize> EncodeSessionInitiate(const SessionInitiate& body);
std::optional<SessionInitiate> DecodeSessionInitiate(std::span<const std::uint8_t> body);

std::string_view MessageTypeName(MessageType type);
std::string_view MessageIdName(std::uint8_t id);

// True when `pdu` is one whole token-passing frame: delimiter of a request or reply, address,
// expansion bytes, command, byte count, exactly that many data bytes, and a checksum that
// matches. A frame failing this is never handed to a device.
bool IsWholeFrame(std::span<const std::uint8_t> pdu);

}  // namespace transport::hartip
