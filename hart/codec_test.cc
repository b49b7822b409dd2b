#include "hart/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "hart/error.h"
#include "testing/hart_golden_rows.h"

namespace hart {
namespace {

using golden::Bytes;
using ::testing::HasSubstr;

// Runs `f` and checks that it throws hart::Error with `code` and a message holding `text`.
template <typename F>
void ExpectError(F&& f, ErrorCode code, const std::string& text = "") {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    EXPECT_THAT(e.what(), HasSubstr(text));
  }
}

TEST(IntegerCodec, GoldenRowsBothWays) {
  for (const auto& row : golden::IntegerRows()) {
    SCOPED_TRACE(row.meaning);
    const int size = static_cast<int>(row.bytes.size());
    Bytes out;
    if (row.is_signed) {
      AppendSigned(out, static_cast<std::int32_t>(row.value), size);
      EXPECT_EQ(DecodeSigned(row.bytes), row.value);
    } else {
      AppendUnsigned(out, static_cast<std::uint32_t>(row.value), size);
      EXPECT_EQ(DecodeUnsigned(row.bytes), row.value);
    }
    EXPECT_EQ(out, row.bytes);
  }
}

TEST(IntegerCodec, ValuesThatDoNotFitTheirWidth) {
  struct Case {
    const char* name;
    std::int64_t value;
    int size;
    bool is_signed;
  };
  const Case cases[] = {
      {"u8 256", 256, 1, false},          {"u16 65536", 65536, 2, false}, {"u24 2^24", 1 << 24, 3, false},
      {"s8 128", 128, 1, true},           {"s8 -129", -129, 1, true},     {"s16 32768", 32768, 2, true},
      {"s24 -2^23-1", -8388609, 3, true}, {"width 0", 0, 0, false},       {"width 5", 0, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ExpectError(
        [&] {
          if (c.is_signed) {
            AppendSigned(out, static_cast<std::int32_t>(c.value), c.size);
          } else {
            AppendUnsigned(out, static_cast<std::uint32_t>(c.value), c.size);
          }
        },
        ErrorCode::kOutOfRange);
    EXPECT_TRUE(out.empty());
  }
  ExpectError([] { DecodeUnsigned({}); }, ErrorCode::kOutOfRange, "width 0");
  ExpectError([] { DecodeSigned(Bytes(5)); }, ErrorCode::kOutOfRange, "width 5");
}

TEST(FloatCodec, GoldenRowsBothWays) {
  for (const auto& row : golden::FloatRows()) {
    SCOPED_TRACE(row.meaning);
    Bytes out;
    AppendFloat(out, row.value);
    EXPECT_EQ(out, Bytes(row.bytes.begin(), row.bytes.end()));
    const float decoded = DecodeFloat(row.bytes);
    if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(decoded));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded), std::bit_cast<std::uint32_t>(row.value));
    }
  }
}

TEST(FloatCodec, EveryNanEncodesAsTheDeviceNanAndDecodesQuiet) {
  for (std::uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FA00000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bits);
    const float nan = std::bit_cast<float>(bits);
    EXPECT_EQ(FloatBits(nan), kNotANumberBits);
    Bytes wire;
    AppendUnsigned(wire, bits, 4);
    const float decoded = DecodeFloat(wire);
    EXPECT_TRUE(std::isnan(decoded));
    // Quiet: the top mantissa bit is set.
    EXPECT_NE(std::bit_cast<std::uint32_t>(decoded) & 0x00400000u, 0u);
  }
}

TEST(FloatCodec, WrongLength) {
  ExpectError([] { DecodeFloat(Bytes(3)); }, ErrorCode::kTruncated, "needs 4 bytes, got 3");
  ExpectError([] { DecodeFloat(Bytes(5)); }, ErrorCode::kTooLong, "takes 4 bytes, got 5");
}

TEST(PackedAscii, GoldenRowsBothWays) {
  for (const auto& row : golden::PackedAsciiRows()) {
    SCOPED_TRACE(row.meaning);
    EXPECT_EQ(PackAscii(row.text, row.chars), row.bytes);
    EXPECT_EQ(UnpackAscii(row.bytes), row.unpacked);
    EXPECT_EQ(row.bytes.size(), PackedAsciiBytes(row.chars));
  }
}

TEST(PackedAscii, EverySixBitCodeRoundTrips) {
  for (std::uint8_t code = 0; code < 64; ++code) {
    // Four copies of one code in one group of three bytes.
    const std::uint32_t group = code * 0x041041u;
    const Bytes bytes = {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                         static_cast<std::uint8_t>(group)};
    const std::string text = UnpackAscii(bytes);
    ASSERT_EQ(text.size(), 4u);
    EXPECT_TRUE(IsPackedAscii(text)) << text;
    EXPECT_EQ(PackAscii(text, 4), bytes) << "code " << int{code};
  }
}

TEST(PackedAscii, TextOutsideTheSetIsAClearError) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t chars;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"backquote", "AB`", 8, ErrorCode::kNotPackedAscii, "character '`' at position 2 is not packed ASCII"},
      {"brace", "{", 4, ErrorCode::kNotPackedAscii, "character '{' at position 0"},
      {"tilde", "A~", 4, ErrorCode::kNotPackedAscii, "'~' at position 1"},
      {"umlaut in UTF-8", "\xC3\xA4", 4, ErrorCode::kNotPackedAscii, "byte 0xC3 at position 0"},
      {"control character", "A\tB", 4, ErrorCode::kNotPackedAscii, "byte 0x09 at position 1"},
      {"DEL", "\x7F", 4, ErrorCode::kNotPackedAscii, "byte 0x7F"},
      {"text longer than the field", "NINECHARS", 8, ErrorCode::kTooLong, "9 characters is longer than the 8"},
      {"field not a multiple of 4", "A", 6, ErrorCode::kNotPackedAscii, "6 characters is not a multiple of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ExpectError([&] { AppendPackedAscii(out, c.text, c.chars); }, c.code, c.message);
    EXPECT_TRUE(out.empty());
    if (c.code == ErrorCode::kNotPackedAscii && c.chars % 4 == 0) {
      EXPECT_FALSE(IsPackedAscii(c.text));
    }
  }
  ExpectError([] { UnpackAscii(Bytes(4)); }, ErrorCode::kNotPackedAscii, "4 bytes is not a multiple of 3");
}

TEST(Latin1, GoldenRowsBothWays) {
  for (const auto& row : golden::Latin1Rows()) {
    SCOPED_TRACE(row.meaning);
    Bytes out;
    AppendLatin1(out, row.utf8, row.width);
    EXPECT_EQ(out, row.bytes);
    EXPECT_EQ(DecodeLatin1(row.bytes), row.decoded);
  }
}

TEST(Latin1, PaddingAndTrailingNuls) {
  Bytes out;
  AppendLatin1(out, "AB", 4, '\0');
  EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x00, 0x00}));
  EXPECT_EQ(DecodeLatin1(out), "AB");
  EXPECT_EQ(DecodeLatin1(Bytes{0x00, 0x41, 0x00}), std::string("\0A", 2)) << "only trailing NULs are dropped";
}

TEST(Latin1, TextThatIsNotLatin1) {
  struct Case {
    const char* name;
    std::string utf8;
    std::size_t width;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"euro sign", "5\xE2\x82\xAC", 4, ErrorCode::kNotLatin1, "character at byte 1 is above U+00FF"},
      {"lone Latin-1 byte", "Ger\xE4t", 8, ErrorCode::kNotLatin1, "byte 3 (byte 0xE4) is not valid UTF-8"},
      {"sequence cut at the end", "A\xC3", 8, ErrorCode::kNotLatin1, "byte 1"},
      {"lead byte without continuation",
       "\xC3"
       "A",
       8, ErrorCode::kNotLatin1, "byte 0"},
      {"continuation byte alone", "\x80", 8, ErrorCode::kNotLatin1, "byte 0"},
      {"overlong form of 'A'", "\xC1\x81", 8, ErrorCode::kNotLatin1, "byte 0"},
      {"too long for the field", "ABCDE", 4, ErrorCode::kTooLong, "5 characters is longer than the 4"},
      {"two-byte characters counted once", "\xC3\xA4\xC3\xA4\xC3\xA4", 2, ErrorCode::kTooLong, "3 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ExpectError([&] { AppendLatin1(out, c.utf8, c.width); }, c.code, c.message);
    EXPECT_TRUE(out.empty());
  }
}

TEST(DateCodec, GoldenRowsBothWays) {
  for (const auto& row : golden::DateRows()) {
    SCOPED_TRACE(row.meaning);
    Bytes out;
    AppendDate(out, row.date);
    EXPECT_EQ(out, Bytes(row.bytes.begin(), row.bytes.end()));
    EXPECT_EQ(DecodeDate(row.bytes), row.date);
    EXPECT_EQ(DecodeCalendarDate(row.bytes), row.date);
  }
}

TEST(DateCodec, NoCalendarDate) {
  struct Case {
    const char* name;
    Date date;
  };
  const Case cases[] = {
      {"day 0", {.day = 0, .month = 1, .year = 2000}},
      {"month 0", {.day = 1, .month = 0, .year = 2000}},
      {"month 13", {.day = 1, .month = 13, .year = 2000}},
      {"31 April", {.day = 31, .month = 4, .year = 2000}},
      {"29 February 1900", {.day = 29, .month = 2, .year = 1900}},
      {"29 February 2023", {.day = 29, .month = 2, .year = 2023}},
      {"year 1899", {.day = 1, .month = 1, .year = 1899}},
      {"year 2156", {.day = 1, .month = 1, .year = 2156}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsValidDate(c.date));
    Bytes out;
    ExpectError([&] { AppendDate(out, c.date); }, ErrorCode::kBadDate);
    EXPECT_TRUE(out.empty());
    if (c.date.year >= 1900 && c.date.year <= 2155) {
      const Bytes wire = {static_cast<std::uint8_t>(c.date.day), static_cast<std::uint8_t>(c.date.month),
                          static_cast<std::uint8_t>(c.date.year - 1900)};
      ExpectError([&] { DecodeDate(wire); }, ErrorCode::kBadDate, "no calendar date");
      EXPECT_EQ(DecodeCalendarDate(wire), std::nullopt);
    }
  }
  // A date never set.
  EXPECT_EQ(DecodeCalendarDate(Bytes{0, 0, 0}), std::nullopt);
  ExpectError([] { DecodeDate(Bytes{0x0C, 0x0B}); }, ErrorCode::kTruncated);
  ExpectError([] { DecodeCalendarDate(Bytes{0x0C, 0x0B}); }, ErrorCode::kTruncated);
}

TEST(ByteReader, WalksAReplyFieldByField) {
  // Status bytes, a unit code, a float, a packed tag, a date, a signed 16-bit value.
  Bytes reply = {0x00, 0x40, 0x07, 0x3F, 0x80, 0x00, 0x00};
  const Bytes tag = golden::PackedAsciiRows()[0].bytes;
  reply.insert(reply.end(), tag.begin(), tag.end());
  reply.insert(reply.end(), {0x0C, 0x0B, 0x78, 0xFF, 0xFE});
  ByteReader reader(reply);
  EXPECT_EQ(reader.Byte(), 0x00);
  EXPECT_EQ(reader.Unsigned(1), 0x40u);
  EXPECT_EQ(reader.Unsigned(1), 7u);
  EXPECT_EQ(reader.Float(), 1.0f);
  EXPECT_EQ(reader.PackedAscii(8), "TAG     ");
  EXPECT_EQ(reader.Date(), (Date{.day = 12, .month = 11, .year = 2020}));
  EXPECT_EQ(reader.offset(), 16u);
  EXPECT_EQ(reader.Signed(2), -2);
  EXPECT_EQ(reader.remaining(), 0u);
  ExpectError([&] { reader.Byte(); }, ErrorCode::kTruncated, "field at byte 18 needs 1 bytes, 0 left");
}

TEST(ByteReader, ShortRepliesNameTheFieldAndKeepTheCursor) {
  const Bytes reply = {0x00, 0x00, 0x3F, 0x80};
  ByteReader reader(reply);
  reader.Bytes(2);
  ExpectError([&] { reader.Float(); }, ErrorCode::kTruncated, "field at byte 2 needs 4 bytes, 2 left");
  EXPECT_EQ(reader.offset(), 2u);
  ExpectError([&] { reader.PackedAscii(6); }, ErrorCode::kNotPackedAscii);
  ExpectError([&] { reader.Unsigned(0); }, ErrorCode::kOutOfRange);
  EXPECT_EQ(reader.Unsigned(2), 0x3F80u);
}

}  // namespace
}  // namespace hart
