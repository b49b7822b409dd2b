// Data codecs for the fields of HART commands: big-endian integers of 1–4 bytes, IEEE 754
// single floats, packed ASCII, Latin-1 text and dates.
//
// Encoders append to a byte vector; decoders read from a span of exactly the field's bytes,
// or from a ByteReader that walks a reply field by field. Both throw hart::Error naming what
// is wrong; no input is undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hart {

// The bit pattern a device sends for a value it does not have. It decodes as NaN, and any NaN
// encodes as it.
inline constexpr std::uint32_t kNotANumberBits = 0x7FA00000;

// --- Integers, big-endian; `size` is 1–4 ---
void AppendUnsigned(std::vector<std::uint8_t>& out, std::uint32_t value, int size);  // kOutOfRange if it does not fit
void AppendSigned(std::vector<std::uint8_t>& out, std::int32_t value, int size);     // two's complement
std::uint32_t DecodeUnsigned(std::span<const std::uint8_t> bytes);                   // 1–4 bytes, all of them
std::int32_t DecodeSigned(std::span<const std::uint8_t> bytes);                      // sign-extended from the top bit

// --- IEEE 754 single precision, big-endian ---
void AppendFloat(std::vector<std::uint8_t>& out, float value);
float DecodeFloat(std::span<const std::uint8_t> bytes);  // exactly 4 bytes
std::uint32_t FloatBits(float value);                    // what AppendFloat writes, as one word

// --- Packed ASCII: 4 characters in 3 bytes, 6 bits each, first character in the high bits ---
// Packs `text` into a field of `chars` characters (a multiple of 4), padded with spaces.
// Lower case is packed as upper case. kNotPackedAscii names a character outside 0x20–0x5F
// (after upper-casing) and its position; kTooLong a text longer than the field.
void AppendPackedAscii(std::vector<std::uint8_t>& out, std::string_view text, std::size_t chars);
std::vector<std::uint8_t> PackAscii(std::string_view text, std::size_t chars);
// All 4/3 × size characters, trailing spaces kept. kNotPackedAscii for a size not a multiple of 3.
std::string UnpackAscii(std::span<const std::uint8_t> bytes);
// True when every character of `text` (after upper-casing) can be packed.
bool IsPackedAscii(std::string_view text);
// Bytes a field of `chars` packed characters takes: 3 × chars / 4.
constexpr std::size_t PackedAsciiBytes(std::size_t chars) { return chars * 3 / 4; }
// Characters a field of `bytes` packed bytes holds: 4 × bytes / 3.
constexpr std::size_t PackedAsciiChars(std::size_t bytes) { return bytes * 4 / 3; }

// --- Latin-1 text; our strings are UTF-8 ---
// Converts `utf8` to ISO 8859-1 and pads it to `width` bytes with `pad`. kNotLatin1 for
// invalid UTF-8 or a character above U+00FF; kTooLong for text longer than `width`.
void AppendLatin1(std::vector<std::uint8_t>& out, std::string_view utf8, std::size_t width, char pad = ' ');
// Converts to UTF-8; trailing NUL bytes are dropped.
std::string DecodeLatin1(std::span<const std::uint8_t> bytes);

// --- Date: day, month, year − 1900, one byte each ---
struct Date {
  int day = 1;      // 1–31, within the month
  int month = 1;    // 1–12
  int year = 1900;  // 1900–2155

  bool operator==(const Date&) const = default;
};
inline constexpr std::size_t kDateBytes = 3;
bool IsValidDate(const Date& date);
void AppendDate(std::vector<std::uint8_t>& out, const Date& date);  // kBadDate
Date DecodeDate(std::span<const std::uint8_t> bytes);               // exactly 3 bytes; kBadDate
// The same without kBadDate: nothing when the bytes are no calendar date, as a device sends
// them for a date never set (00 00 00). Exactly 3 bytes (kTruncated).
std::optional<Date> DecodeCalendarDate(std::span<const std::uint8_t> bytes);

// Walks a byte span field by field. Every read names its offset in the error when the bytes
// run out ("field at byte 5 needs 4 bytes, 2 left").
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte();
  std::uint32_t Unsigned(int size);
  std::int32_t Signed(int size);
  float Float();
  std::string PackedAscii(std::size_t chars);  // chars a multiple of 4
  std::string Latin1(std::size_t bytes);
  hart::Date Date();
  std::span<const std::uint8_t> Bytes(std::size_t count);

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(offset_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace hart
