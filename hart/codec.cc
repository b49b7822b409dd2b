#include "hart/codec.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "hart/error.h"

namespace hart {
namespace {

void CheckSize(int size) {
  if (size < 1 || size > 4) {
    throw Error(ErrorCode::kOutOfRange, "integer width " + std::to_string(size) + " is not 1 to 4 bytes");
  }
}

void CheckSpan(std::span<const std::uint8_t> bytes, std::size_t need, const char* what) {
  if (bytes.size() < need) {
    throw Error(ErrorCode::kTruncated,
                std::string(what) + " needs " + std::to_string(need) + " bytes, got " + std::to_string(bytes.size()));
  }
  if (bytes.size() > need) {
    throw Error(ErrorCode::kTooLong,
                std::string(what) + " takes " + std::to_string(need) + " bytes, got " + std::to_string(bytes.size()));
  }
}

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Packable(char c) {
  const auto u = static_cast<unsigned char>(ToUpper(c));
  return u >= 0x20 && u <= 0x5F;
}

std::string ShowChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  char text[16];
  if (u >= 0x20 && u < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(u));
  }
  return text;
}

int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

constexpr std::uint32_t kInvalidUtf8 = 0xFFFFFFFF;

// Bytes of the UTF-8 sequence a lead byte opens; 0 for a byte that opens none.
std::size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point that starts at `at`, or kInvalidUtf8 for a sequence that is cut, overlong,
// a surrogate or above U+10FFFF.
std::uint32_t NextCodePoint(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = Utf8Length(lead);
  if (length == 0 || at + length > text.size()) return kInvalidUtf8;
  if (length == 1) return lead;
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return kInvalidUtf8;
    code = (code << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return kInvalidUtf8;
  return code;
}

std::string DateText(int day, int month, int year) {
  return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

}  // namespace

void AppendUnsigned(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
  CheckSize(size);
  if (size < 4 && value >> (8 * size) != 0) {
    throw Error(ErrorCode::kOutOfRange,
                "value " + std::to_string(value) + " does not fit " + std::to_string(size) + " unsigned bytes");
  }
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendSigned(std::vector<std::uint8_t>& out, std::int32_t value, int size) {
  CheckSize(size);
  if (size < 4) {
    const std::int32_t high = (std::int32_t{1} << (8 * size - 1)) - 1;
    const std::int32_t low = -high - 1;
    if (value < low || value > high) {
      throw Error(ErrorCode::kOutOfRange,
                  "value " + std::to_string(value) + " does not fit " + std::to_string(size) + " signed bytes");
    }
  }
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint32_t DecodeUnsigned(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > 4) {
    throw Error(ErrorCode::kOutOfRange, "integer width " + std::to_string(bytes.size()) + " is not 1 to 4 bytes");
  }
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::int32_t DecodeSigned(std::span<const std::uint8_t> bytes) {
  const std::uint32_t raw = DecodeUnsigned(bytes);
  const int bits = static_cast<int>(bytes.size()) * 8;
  if (bits == 32) return static_cast<std::int32_t>(raw);
  const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
  // Sign-extend without shifting a negative number.
  return static_cast<std::int32_t>(raw ^ sign) - static_cast<std::int32_t>(sign);
}

std::uint32_t FloatBits(float value) {
  if (std::isnan(value)) return kNotANumberBits;
  return std::bit_cast<std::uint32_t>(value);
}

void AppendFloat(std::vector<std::uint8_t>& out, float value) { AppendUnsigned(out, FloatBits(value), 4); }

float DecodeFloat(std::span<const std::uint8_t> bytes) {
  CheckSpan(bytes, 4, "a float");
  const std::uint32_t bits = DecodeUnsigned(bytes);
  // 0x7FA00000 and every other NaN pattern come back as a quiet NaN: a signalling one must
  // not travel further into the host.
  const float value = std::bit_cast<float>(bits);
  if (bits == kNotANumberBits || std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  return value;
}

bool IsPackedAscii(std::string_view text) {
  for (char c : text) {
    if (!Packable(c)) return false;
  }
  return true;
}

void AppendPackedAscii(std::vector<std::uint8_t>& out, std::string_view text, std::size_t chars) {
  if (chars % 4 != 0) {
    throw Error(ErrorCode::kNotPackedAscii,
                "a packed-ASCII field of " + std::to_string(chars) + " characters is not a multiple of 4");
  }
  if (text.size() > chars) {
    throw Error(ErrorCode::kTooLong, "text of " + std::to_string(text.size()) + " characters is longer than the " +
                                         std::to_string(chars) + " of its field");
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!Packable(text[i])) {
      throw Error(ErrorCode::kNotPackedAscii,
                  "character " + ShowChar(text[i]) + " at position " + std::to_string(i) + " is not packed ASCII");
    }
  }
  for (std::size_t i = 0; i < chars; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = i + k < text.size() ? ToUpper(text[i + k]) : ' ';
      group = (group << 6) | (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) & 0x3F);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
}

std::vector<std::uint8_t> PackAscii(std::string_view text, std::size_t chars) {
  std::vector<std::uint8_t> out;
  out.reserve(PackedAsciiBytes(chars));
  AppendPackedAscii(out, text, chars);
  return out;
}

std::string UnpackAscii(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 3 != 0) {
    throw Error(ErrorCode::kNotPackedAscii,
                "packed ASCII of " + std::to_string(bytes.size()) + " bytes is not a multiple of 3");
  }
  std::string text;
  text.reserve(bytes.size() / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int k = 3; k >= 0; --k) {
      std::uint32_t six = (group >> (6 * k)) & 0x3F;
      if (six < 0x20) six += 0x40;
      text.push_back(static_cast<char>(six));
    }
  }
  return text;
}

void AppendLatin1(std::vector<std::uint8_t>& out, std::string_view utf8, std::size_t width, char pad) {
  std::vector<std::uint8_t> text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::uint32_t code = NextCodePoint(utf8, i);
    if (code == kInvalidUtf8) {
      throw Error(ErrorCode::kNotLatin1,
                  "byte " + std::to_string(i) + " (" + ShowChar(utf8[i]) + ") is not valid UTF-8");
    }
    if (code > 0xFF) {
      throw Error(ErrorCode::kNotLatin1, "character at byte " + std::to_string(i) + " is above U+00FF");
    }
    text.push_back(static_cast<std::uint8_t>(code));
    i += Utf8Length(static_cast<unsigned char>(utf8[i]));
  }
  if (text.size() > width) {
    throw Error(ErrorCode::kTooLong, "text of " + std::to_string(text.size()) + " characters is longer than the " +
                                         std::to_string(width) + " of its field");
  }
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), width - text.size(), static_cast<std::uint8_t>(pad));
}

std::string DecodeLatin1(std::span<const std::uint8_t> bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text;
  text.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

bool IsValidDate(const Date& date) {
  if (date.year < 1900 || date.year > 1900 + 255) return false;
  if (date.month < 1 || date.month > 12) return false;
  return date.day >= 1 && date.day <= DaysInMonth(date.month, date.year);
}

void AppendDate(std::vector<std::uint8_t>& out, const Date& date) {
  if (!IsValidDate(date)) {
    throw Error(ErrorCode::kBadDate,
                "date " + DateText(date.day, date.month, date.year) + " is not a calendar date from 1900 to 2155");
  }
  out.push_back(static_cast<std::uint8_t>(date.day));
  out.push_back(static_cast<std::uint8_t>(date.month));
  out.push_back(static_cast<std::uint8_t>(date.year - 1900));
}

std::optional<Date> DecodeCalendarDate(std::span<const std::uint8_t> bytes) {
  CheckSpan(bytes, kDateBytes, "a date");
  const Date date{.day = bytes[0], .month = bytes[1], .year = 1900 + bytes[2]};
  if (!IsValidDate(date)) return std::nullopt;
  return date;
}

Date DecodeDate(std::span<const std::uint8_t> bytes) {
  if (std::optional<Date> date = DecodeCalendarDate(bytes)) return *date;
  throw Error(ErrorCode::kBadDate, "date bytes give day " + std::to_string(bytes[0]) + ", month " +
                                       std::to_string(bytes[1]) + ", year " + std::to_string(1900 + bytes[2]) +
                                       ": no calendar date");
}

std::span<const std::uint8_t> ByteReader::Bytes(std::size_t count) {
  if (count > remaining()) {
    throw Error(ErrorCode::kTruncated, "field at byte " + std::to_string(offset_) + " needs " + std::to_string(count) +
                                           " bytes, " + std::to_string(remaining()) + " left");
  }
  const auto field = bytes_.subspan(offset_, count);
  offset_ += count;
  return field;
}

std::uint8_t ByteReader::Byte() { return Bytes(1)[0]; }

std::uint32_t ByteReader::Unsigned(int size) {
  CheckSize(size);
  return DecodeUnsigned(Bytes(static_cast<std::size_t>(size)));
}

std::int32_t ByteReader::Signed(int size) {
  CheckSize(size);
  return DecodeSigned(Bytes(static_cast<std::size_t>(size)));
}

float ByteReader::Float() { return DecodeFloat(Bytes(4)); }

std::string ByteReader::PackedAscii(std::size_t chars) {
  if (chars % 4 != 0) {
    throw Error(ErrorCode::kNotPackedAscii,
                "a packed-ASCII field of " + std::to_string(chars) + " characters is not a multiple of 4");
  }
  return UnpackAscii(Bytes(PackedAsciiBytes(chars)));
}

std::string ByteReader::Latin1(std::size_t bytes) { return DecodeLatin1(Bytes(bytes)); }

hart::Date ByteReader::Date() { return DecodeDate(Bytes(kDateBytes)); }

}  // namespace hart
