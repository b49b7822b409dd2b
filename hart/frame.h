// Token-passing frames: building and parsing one frame, as both a serial line and a HART-IP
// PDU carry it.
//
//   [preambles] delimiter address [expansion bytes] command byte-count data... checksum
//
// A `Frame` holds the decoded fields; `EncodeFrame` and `DecodeFrame` turn it into bytes
// and back. The encoded form runs from the delimiter through the checksum; preambles are
// added only on request (a serial line sends them, a HART-IP PDU never does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hart {

inline constexpr std::uint8_t kPreamble = 0xFF;
inline constexpr int kMinPreambles = 5;  // the fewest a sender puts on the line
inline constexpr int kMaxPreambles = 20;
inline constexpr int kDefaultPreambles = 5;
inline constexpr std::size_t kMaxExpansionBytes = 3;
inline constexpr std::size_t kMaxDataBytes = 255;  // the byte count is one byte
inline constexpr std::uint8_t kMaxPollingAddress = 63;
inline constexpr std::uint8_t kMaxManufacturerBits = 0x3F;  // six bits in a long address
inline constexpr std::uint32_t kMaxDeviceId = 0xFFFFFF;     // three bytes
// A long address as one number: the manufacturer bits, the device type, the device id.
inline constexpr std::uint64_t kMaxUniqueId = (std::uint64_t{kMaxManufacturerBits} << 32) | 0xFFFFFFFF;
// Delimiter + long address + expansion + command + byte count + data + checksum.
inline constexpr std::size_t kMaxFrameBytes = 1 + 5 + kMaxExpansionBytes + 1 + 1 + kMaxDataBytes + 1;

// Bits 2–0 of the delimiter.
enum class FrameType : std::uint8_t {
  kBack = 1,  // burst frame, device to every master
  kStx = 2,   // request, master to device
  kAck = 6,   // reply, device to master
};

const char* FrameTypeName(FrameType type);  // "STX", "ACK", "BACK"

enum class MasterRole : std::uint8_t { kSecondary = 0, kPrimary = 1 };

// A short (1 byte) or long (5 byte) address with its master and burst bits.
struct Address {
  bool is_long = false;
  bool primary_master = true;  // bit 7 of the first address byte
  bool burst = false;          // bit 6: set by a device in burst mode
  // Short address: bits 5–0, 0–63.
  std::uint8_t polling_address = 0;
  // Long address: the manufacturer code's low six bits, the device type, the 24-bit device id.
  std::uint8_t manufacturer = 0;
  std::uint8_t device_type = 0;
  std::uint32_t device_id = 0;

  static Address Short(std::uint8_t polling_address, MasterRole master = MasterRole::kPrimary);
  // `manufacturer` may be the full manufacturer code: only its low six bits are kept.
  static Address Long(std::uint8_t manufacturer, std::uint8_t device_type, std::uint32_t device_id,
                      MasterRole master = MasterRole::kPrimary);
  // All five bytes zero apart from the master bit (command 11).
  static Address Broadcast(MasterRole master = MasterRole::kPrimary);
  // The long address of a 38-bit unique id (0x1AB20A1B2C: manufacturer bits 0x1A, device type
  // 0xB2, device id 0x0A1B2C). Throws hart::Error(kBadAddress) above kMaxUniqueId.
  static Address FromUniqueId(std::uint64_t unique_id, MasterRole master = MasterRole::kPrimary);

  // A long address's 38-bit unique id, the number FromUniqueId reads.
  std::uint64_t UniqueId() const;

  // True when both name the same device: compared with the master and burst bits masked off,
  // as a device compares them.
  bool SameDevice(const Address& other) const;
  bool IsBroadcast() const;
  std::size_t Size() const { return is_long ? 5 : 1; }
  // "poll 3" or "long 3C:7B:123145"; the master and burst bits as " (secondary, burst)".
  std::string Describe() const;

  bool operator==(const Address&) const = default;
};

// A unique id as addresses and lists write it: "0x" and ten upper-case hex digits.
std::string UniqueIdText(std::uint64_t unique_id);

struct Frame {
  FrameType type = FrameType::kStx;
  Address address;
  std::vector<std::uint8_t> expansion;  // 0–3 bytes
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;  // in a reply: the two status bytes first

  bool operator==(const Frame&) const = default;
};

// The delimiter's fields. Bits 4–3 (physical layer type) are always 0, asynchronous.
struct Delimiter {
  FrameType type = FrameType::kStx;
  bool long_address = false;
  std::size_t expansion_bytes = 0;

  std::uint8_t Encode() const;
  // nullopt for a byte that is no delimiter this library speaks: an unknown frame type or a
  // physical layer other than asynchronous.
  static std::optional<Delimiter> Decode(std::uint8_t byte);
  // Bytes from the delimiter through the byte count.
  std::size_t HeaderSize() const { return 1 + (long_address ? 5 : 1) + expansion_bytes + 1 + 1; }
};

// XOR of every byte.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

// Bytes of the encoded frame, preambles not counted.
std::size_t EncodedSize(const Frame& frame);

// Appends `preambles` 0xFF bytes (0 or 5–20) and the frame, checksum included. Throws
// hart::Error for a frame that cannot be sent: more than 255 data bytes, more than 3
// expansion bytes, an address field out of range, a preamble count outside 0 and 5–20.
void AppendFrame(const Frame& frame, std::vector<std::uint8_t>& out, int preambles = 0);
std::vector<std::uint8_t> EncodeFrame(const Frame& frame, int preambles = 0);

// Parses exactly one frame, delimiter through checksum, no preambles. Throws hart::Error:
// kTruncated, kTrailingBytes, kBadDelimiter, kBadChecksum.
Frame DecodeFrame(std::span<const std::uint8_t> bytes);

// A request from a master.
Frame MakeRequest(const Address& address, std::uint8_t command, std::vector<std::uint8_t> data = {});

// The device's reply to `request`: ACK, the request's address (master bit kept, burst bit as
// given), `first_byte` (a response code, or 0x80 | comm-status bits), the device status,
// then `payload`.
Frame MakeReply(const Frame& request, std::uint8_t first_byte, std::uint8_t device_status,
                std::span<const std::uint8_t> payload = {}, bool burst = false);

// What keeps `reply` from being the answer to `request`: "" when it is the answer, else the
// reason, to follow "the reply to ...": "is a BACK frame, not an ACK", "is for command 2",
// "comes from poll 3, not from poll 0", "has 1 data bytes, fewer than the two status bytes".
// A broadcast is answered under the long address of the device it concerns; any other request
// by the address it went to, master bit included.
std::string ReplyMismatch(const Frame& request, const Frame& reply);

// One line for traces: "STX poll 0 cmd 0 bc 0" / "ACK long 3C:7B:123145 cmd 144 bc 8".
std::string DescribeFrame(const Frame& frame);

}  // namespace hart
