/*
 * Checks the HART-IP codec against hand-built byte strings. Each golden row must encode to its
 * exact bytes, decode back to the same header and body, and have every strict prefix rejected.
 * Further tests feed malformed headers, which must name the right HeaderError while still yielding
 * the header, and pass a set of raw HART frames to IsWholeFrame.
 */
#include "transport/hartip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace transport::hartip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One message given two ways: as wire bytes and as the fields EncodeMessage takes. The eight
// header bytes are version 1, type, id, status, a big-endian sequence number and a big-endian byte
// count that includes the header, so the first row's 5-byte body gives 0x000D = 13.
struct GoldenRow {
  const char* name;
  Bytes bytes;
  MessageType type;
  // Kept as a plain byte so it compares directly with the decoded header; the encode call casts it
  // to MessageId.
  std::uint8_t id;
  std::uint8_t status;
  std::uint16_t sequence;
  Bytes body;
};

// Built once and shared, so every test walks the same rows.
const std::vector<GoldenRow>& GoldenRows() {
  static const std::vector<GoldenRow> rows = {
      {.name = "session initiate, primary, 60 s",
       .bytes = {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0xEA, 0x60},
       .type = MessageType::kRequest,
       .id = 0,
       .status = 0,
       .sequence = 1,
       .body = {0x01, 0x00, 0x00, 0xEA, 0x60}},
      {.name = "keep-alive response",
       .bytes = {0x01, 0x01, 0x02, 0x00, 0xAB, 0xCD, 0x00, 0x08},
       .type = MessageType::kResponse,
       .id = 2,
       .status = 0,
       .sequence = 0xABCD,
       .body = {}},
      {.name = "command 0 to polling address 0",
       .bytes = {0x01, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x0D, 0x02, 0x80, 0x00, 0x00, 0x82},
       .type = MessageType::kRequest,
       .id = 3,
       .status = 0,
       .sequence = 0xFFFF,
       .body = {0x02, 0x80, 0x00, 0x00, 0x82}},
      {.name = "error, all sessions in use",
       .bytes = {0x01, 0x03, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x08},
       .type = MessageType::kError,
       .id = 0,
       .status = 15,
       .sequence = 2,
       .body = {}},
      {.name = "publish",
       .bytes = {0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x06, 0x01},
       .type = MessageType::kPublish,
       .id = 3,
       .status = 0,
       .sequence = 0,
       .body = {0x06, 0x01}},
  };
  return rows;
}

TEST(HartIpCodec, GoldenRowsEncodeAndDecode) {
  for (const GoldenRow& row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    // EncodeMessage computes the byte count itself, and the golden bytes hold it, so a wrong count
    // fails here.
    EXPECT_EQ(EncodeMessage(row.type, static_cast<MessageId>(row.id), row.status, row.sequence, row.body), row.bytes);
    std::string error;
    auto decoded = DecodeMessage(row.bytes, &error);
    ASSERT_TRUE(decoded) << error;
    // The decoded byte count must equal the whole message length, header included: 8 for the
    // keep-alive response with its empty body.
    EXPECT_EQ(decoded->header, (Header{.type = row.type,
                                       .id = row.id,
                                       .status = row.status,
                                       .sequence = row.sequence,
                                       .byte_count = static_cast<std::uint16_t>(row.bytes.size())}));
    EXPECT_EQ(decoded->body, row.body);
  }
}

TEST(HartIpCodec, SessionInitiateBody) {
  const Bytes golden = {0x01, 0x00, 0x00, 0xEA, 0x60};
  // 60000 ms is 0x0000EA60, written big-endian after the single master-type byte.
  auto encoded = EncodeSessionInitiate({.master_type = 1, .inactivity_ms = 60000});
  // The encoded body is copied into a vector only so it can be compared with the golden bytes.
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), golden);
  EXPECT_EQ(DecodeSessionInitiate(golden), (SessionInitiate{.master_type = 1, .inactivity_ms = 60000}));
  // A top byte of 0xFF shows that all four timeout bytes are read, most significant first: 0xFF,
  // 0, 0, 1 gives 0xFF000001.
  const Bytes secondary_long = {0x00, 0xFF, 0x00, 0x00, 0x01};
  EXPECT_EQ(DecodeSessionInitiate(secondary_long), (SessionInitiate{.master_type = 0, .inactivity_ms = 0xFF000001}));
  // Every body shorter than five bytes, down to empty, must give no value.
  for (std::size_t n = 0; n < golden.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecodeSessionInitiate(std::span(golden).first(n)));
  }
}

TEST(HartIpCodec, EveryTruncationIsRejected) {
  for (const GoldenRow& row : GoldenRows()) {
    for (std::size_t n = 0; n < row.bytes.size(); ++n) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(n) + " bytes");
      auto prefix = std::span(row.bytes).first(n);
      // A prefix of eight bytes or more holds a valid header whose byte count exceeds the prefix,
      // so this also covers the count mismatch.
      EXPECT_FALSE(DecodeMessage(prefix));
      // Only a prefix shorter than the header is reported as kTruncated with no header at all;
      // longer prefixes are checked only through DecodeMessage.
      if (n < kHeaderSize) {
        HeaderResult r = DecodeHeader(prefix);
        EXPECT_EQ(r.error, HeaderError::kTruncated);
        EXPECT_FALSE(r.header);
      }
    }
  }
}

TEST(HartIpCodec, GarbageHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    HeaderError error;
  };
  // Apart from the field under test, each header is valid (version 1, type 0, byte count 8). The
  // "all 0xFF" case breaks every field and still expects kBadVersion, so the version is checked
  // before the type and the byte count.
  const Case cases[] = {
      {"version 0", {0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08}, HeaderError::kBadVersion},
      {"version 2", {0x02, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08}, HeaderError::kBadVersion},
      {"message type 4", {0x01, 0x04, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08}, HeaderError::kBadMessageType},
      {"message type 255", {0x01, 0xFF, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08}, HeaderError::kBadMessageType},
      {"byte count 0", {0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00}, HeaderError::kByteCountTooSmall},
      {"byte count 7", {0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x07}, HeaderError::kByteCountTooSmall},
      {"byte count 65535", {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF}, HeaderError::kByteCountTooLarge},
      {"byte count one past the limit",
       {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, static_cast<std::uint8_t>((kMaxMessageSize + 1) >> 8),
        static_cast<std::uint8_t>(kMaxMessageSize + 1)},
       HeaderError::kByteCountTooLarge},
      {"all 0xFF", Bytes(8, 0xFF), HeaderError::kBadVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderResult r = DecodeHeader(c.bytes);
    EXPECT_EQ(r.error, c.error);
    // The header is still there to answer with its id and sequence number.
    ASSERT_TRUE(r.header);
    // Bytes 4 and 5 hold the sequence number, most significant first.
    EXPECT_EQ(r.header->sequence, (c.bytes[4] << 8) | c.bytes[5]);
    std::string error;
    EXPECT_FALSE(DecodeMessage(c.bytes, &error));
    // DecodeMessage reports a header fault with the same text that Describe gives for its
    // HeaderError.
    EXPECT_EQ(error, Describe(c.error));
  }
  // A message at exactly the limit is fine; the unknown id survives decoding.
  Bytes at_limit(kMaxMessageSize, 0);
  // Sets version 1, id 77 and a byte count equal to the buffer length; every other byte, message
  // type and status included, stays zero.
  at_limit[0] = 1;
  at_limit[2] = 77;
  at_limit[6] = static_cast<std::uint8_t>(kMaxMessageSize >> 8);
  at_limit[7] = static_cast<std::uint8_t>(kMaxMessageSize);
  auto decoded = DecodeMessage(at_limit);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->header.id, 77);
}

TEST(HartIpCodec, ByteCountMustMatchTheMessage) {
  // The first golden row declares 13 bytes; one extra trailing byte makes 14, and the error text
  // quotes both numbers.
  Bytes longer = GoldenRows()[0].bytes;
  longer.push_back(0);
  std::string error;
  EXPECT_FALSE(DecodeMessage(longer, &error));
  EXPECT_EQ(error, "byte count 13 but 14 bytes in the message");
}

TEST(HartIpCodec, WholeFrameCheck) {
  struct Case {
    const char* name;
    Bytes frame;
    bool whole;
  };
  // Each frame ends with the XOR of every byte before it: 0x02 ^ 0x80 ^ 0x00 ^ 0x00 = 0x82 for
  // command 0, so 0x83 fails. The low three bits of the first byte give the frame type; 1, 2 and 6
  // pass here, while 0 and 3 do not. The byte count must match the data that follows, neither more
  // nor less.
  const Case cases[] = {
      {"command 0, primary master", {0x02, 0x80, 0x00, 0x00, 0x82}, true},
      {"command 0, secondary master", {0x02, 0x00, 0x00, 0x00, 0x02}, true},
      {"long-frame request", {0x82, 0x3C, 0x7B, 0x12, 0x31, 0xE1, 0x00, 0x00, 0x07}, true},
      {"reply with status bytes", {0x06, 0x80, 0x00, 0x02, 0x00, 0x00, 0x84}, true},
      {"burst frame", {0x01, 0xC0, 0x01, 0x00, 0xC0}, true},
      {"one expansion byte", {0x22, 0x80, 0x00, 0x00, 0x00, 0xA2}, true},
      {"checksum wrong", {0x02, 0x80, 0x00, 0x00, 0x83}, false},
      {"long frame checksum wrong", {0x82, 0x3C, 0x7B, 0x12, 0x31, 0xE1, 0x00, 0x00, 0x08}, false},
      {"cut before the checksum", {0x02, 0x80, 0x00, 0x00}, false},
      {"byte count promises data", {0x02, 0x80, 0x00, 0x02, 0x80}, false},
      {"a byte too many", {0x02, 0x80, 0x00, 0x00, 0x82, 0x00}, false},
      {"frame type 3", {0x03, 0x80, 0x00, 0x00, 0x83}, false},
      {"frame type 0 (all zero)", {0x00, 0x00, 0x00, 0x00, 0x00}, false},
      {"only a delimiter", {0x02}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsWholeFrame(c.frame), c.whole);
  }
}

}  // namespace
}  // namespace transport::hartip
