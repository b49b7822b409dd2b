/*
 * Tests frame encoding and decoding against the golden rows in both directions, then the decoding
 * errors: every truncation, a table of malformed inputs with their error codes and message
 * fragments, and random bytes that must either decode to a frame that encodes back to the same
 * bytes or throw a hart::Error. Further tests cover the largest frame, and the frames and preamble
 * counts that encoding rejects without touching its output. Others cover the address helpers
 * (six-bit manufacturer, SameDevice, unique ids, Describe), replies built from requests, and the
 * table of valid delimiter bytes.
 */
#include "hart/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "hart/error.h"
#include "testing/hart_golden_rows.h"

namespace hart {
namespace {

using golden::Bytes;
using ::testing::HasSubstr;

TEST(FrameGolden, EncodesEveryRowToItsBytes) {
  for (const auto& row : golden::FrameRows()) {
    SCOPED_TRACE(row.meaning);
    EXPECT_EQ(EncodeFrame(row.frame), row.bytes);
    // EncodedSize must agree with the bytes actually produced.
    EXPECT_EQ(EncodedSize(row.frame), row.bytes.size());
  }
}

TEST(FrameGolden, DecodesEveryRowToItsFrame) {
  for (const auto& row : golden::FrameRows()) {
    SCOPED_TRACE(row.meaning);
    EXPECT_EQ(DecodeFrame(row.bytes), row.frame);
  }
}

TEST(FrameGolden, PreamblesComeFirstAndOnlyOnRequest) {
  const auto& row = golden::FrameRows().front();
  // 5 and 20 are the ends of the accepted range; 4 and 21 are rejected in RejectsWhatCannotBeSent.
  for (int preambles : {5, 12, 20}) {
    SCOPED_TRACE(preambles);
    const Bytes wire = EncodeFrame(row.frame, preambles);
    // A preamble count makes EncodeFrame prepend that many 0xFF bytes and change nothing else.
    ASSERT_EQ(wire.size(), row.bytes.size() + static_cast<std::size_t>(preambles));
    EXPECT_TRUE(std::all_of(wire.begin(), wire.begin() + preambles, [](auto b) { return b == kPreamble; }));
    EXPECT_TRUE(std::equal(row.bytes.begin(), row.bytes.end(), wire.begin() + preambles));
  }
}

// Every prefix of every golden frame is short of its checksum.
TEST(FrameDecode, EveryTruncationIsReportedAsTruncated) {
  for (const auto& row : golden::FrameRows()) {
    // Lengths run from 0, the empty input, to one byte short of the whole frame.
    for (std::size_t length = 0; length < row.bytes.size(); ++length) {
      SCOPED_TRACE(std::string(row.meaning) + ", " + std::to_string(length) + " bytes");
      try {
        DecodeFrame(std::span(row.bytes).first(length));
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::kTruncated) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("truncated"));
      }
    }
  }
}

TEST(FrameDecode, GarbageTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    ErrorCode code;
    const char* message;
  };
  // Each message is a fragment matched with HasSubstr, so it pins only part of the wording. A
  // leading 0xFF is rejected because DecodeFrame expects its input to start at the delimiter.
  const Case cases[] = {
      {"zero delimiter", {0x00, 0x80, 0x00, 0x00, 0x80}, ErrorCode::kBadDelimiter, "0x00 is not a frame delimiter"},
      {"frame type 3", {0x03, 0x80, 0x00, 0x00, 0x83}, ErrorCode::kBadDelimiter, "0x03"},
      {"frame type 7", {0x07, 0x80, 0x00, 0x00, 0x87}, ErrorCode::kBadDelimiter, "0x07"},
      {"synchronous physical layer", {0x0A, 0x80, 0x00, 0x00, 0x8A}, ErrorCode::kBadDelimiter, "0x0A"},
      {"a preamble is no delimiter", {0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}, ErrorCode::kBadDelimiter, "0xFF"},
      {"checksum off by one bit",
       {0x02, 0x80, 0x00, 0x00, 0x83},
       ErrorCode::kBadChecksum,
       "frame has 0x83, its bytes give 0x82"},
      {"data byte flipped",
       {0x82, 0xBC, 0x7B, 0x12, 0x31, 0xE1, 0x90, 0x01, 0x99, 0x7D},
       ErrorCode::kBadChecksum,
       "bad checksum"},
      {"one byte after the frame", {0x02, 0x80, 0x00, 0x00, 0x82, 0xFF}, ErrorCode::kTrailingBytes, "1 bytes after"},
      {"byte count beyond the bytes", {0x02, 0x80, 0x00, 0xFF, 0x7D}, ErrorCode::kTruncated, "5 of 260"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecodeFrame(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(FrameDecode, RandomBytesThrowOnlyHartErrors) {
  // A fixed seed keeps the 20000 inputs the same on every run.
  std::mt19937 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    // Each input is 0 to 23 bytes long, the empty input included.
    Bytes bytes(random() % 24);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Half the time give it a valid checksum, so that more inputs reach the field decoding.
    if (!bytes.empty() && random() % 2 == 0) {
      bytes.back() = Checksum(std::span(bytes).first(bytes.size() - 1));
    }
    // A hart::Error is an accepted outcome; any other exception escapes the catch and fails the
    // test.
    try {
      const Frame frame = DecodeFrame(bytes);
      // Only byte-for-byte round trips pass, so decoding accepts no input that encoding would
      // write differently.
      EXPECT_EQ(EncodeFrame(frame), bytes);  // what decodes, encodes back to the same bytes
    } catch (const Error&) {
    }
  }
}

TEST(FrameDecode, LargestFrameRoundTrips) {
  // Command 255, kMaxDataBytes of data and three expansion bytes, the most encoding accepts (four
  // expansion bytes are rejected below), with kMaxPreambles before it.
  Frame frame = MakeRequest(golden::Device(), 255, Bytes(kMaxDataBytes, 0xA5));
  frame.expansion = {1, 2, 3};
  const Bytes bytes = EncodeFrame(frame, kMaxPreambles);
  // So kMaxFrameBytes is the size of this frame without its preambles.
  EXPECT_EQ(bytes.size(), kMaxFrameBytes + kMaxPreambles);
  // DecodeFrame takes the bytes from the delimiter on, hence the subspan past the preambles.
  EXPECT_EQ(DecodeFrame(std::span(bytes).subspan(kMaxPreambles)), frame);
}

TEST(FrameEncode, RejectsWhatCannotBeSent) {
  struct Case {
    const char* name;
    Frame frame;
    int preambles;
    ErrorCode code;
  };
  // Short addresses stop at 63, so 64 is rejected.
  Frame poll64 = MakeRequest(Address::Short(64), 0);
  Frame manufacturer = MakeRequest(golden::Device(), 1);
  manufacturer.address.manufacturer = 0x40;
  // 0x1000000 needs 25 bits, one more than three bytes hold.
  Frame device_id = MakeRequest(Address::Long(1, 2, 0x1000000), 1);
  Frame expansion = MakeRequest(Address::Short(0), 0);
  expansion.expansion = {0, 0, 0, 0};
  Frame data = MakeRequest(golden::Device(), 1, Bytes(256));
  Frame type = MakeRequest(Address::Short(0), 0);
  // A frame type with no delimiter encoding.
  type.type = static_cast<FrameType>(3);
  const Frame good = MakeRequest(Address::Short(0), 0);
  const Case cases[] = {
      {"polling address 64", poll64, 0, ErrorCode::kBadAddress},
      {"manufacturer beyond six bits", manufacturer, 0, ErrorCode::kBadAddress},
      {"device id beyond three bytes", device_id, 0, ErrorCode::kBadAddress},
      {"four expansion bytes", expansion, 0, ErrorCode::kTooLong},
      {"256 data bytes", data, 0, ErrorCode::kTooLong},
      {"frame type 3", type, 0, ErrorCode::kBadDelimiter},
      {"4 preambles", good, 4, ErrorCode::kOutOfRange},
      {"21 preambles", good, 21, ErrorCode::kOutOfRange},
      {"negative preambles", good, -1, ErrorCode::kOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts with one byte so that a partial append would show up; AppendFrame must check
    // everything before it writes.
    Bytes out = {0x11};
    try {
      AppendFrame(c.frame, out, c.preambles);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
    EXPECT_EQ(out, Bytes{0x11}) << "a rejected frame leaves nothing behind";
  }
}

TEST(Address, LongKeepsSixManufacturerBitsAndDevicesCompareWithoutMasterAndBurst) {
  // The manufacturer is masked to six bits: 0x7C & 0x3F is 0x3C.
  EXPECT_EQ(Address::Long(0x7C, 0x7B, 0x1231E1).manufacturer, 0x3C);
  Address a = golden::Device(MasterRole::kPrimary);
  Address b = golden::Device(MasterRole::kSecondary);
  b.burst = true;
  EXPECT_TRUE(a.SameDevice(b));
  // == still compares the master role and the burst bit, both of which SameDevice leaves out.
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.SameDevice(Address::Long(0x3C, 0x7B, 0x1231E2)));
  EXPECT_FALSE(a.SameDevice(Address::Short(0)));
  EXPECT_TRUE(Address::Short(3).SameDevice(Address::Short(3, MasterRole::kSecondary)));
  EXPECT_FALSE(Address::Short(3).SameDevice(Address::Short(4)));
  EXPECT_TRUE(Address::Broadcast(MasterRole::kSecondary).IsBroadcast());
  EXPECT_FALSE(a.IsBroadcast());
  EXPECT_FALSE(Address::Short(0).IsBroadcast());
}

// The unique id is the five address bytes read as one number, master and burst bits left out.
TEST(Address, UniqueIdIsTheLongAddressAsOneNumber) {
  struct Case {
    std::uint64_t id;
    std::uint8_t manufacturer;
    std::uint8_t device_type;
    std::uint32_t device_id;
  };
  // The id is manufacturer << 32 | device_type << 24 | device_id: 0x1A, 0xB2 and 0x0A1B2C give
  // 0x1AB20A1B2C. kMaxUniqueId has all 38 of those bits set.
  const Case cases[] = {
      {0x1AB20A1B2C, 0x1A, 0xB2, 0x0A1B2C},
      {kMaxUniqueId, 0x3F, 0xFF, 0xFFFFFF},
      {0x0000000001, 0, 0, 1},
      {0x3C7B1231E1, 0x3C, 0x7B, 0x1231E1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Address a = Address::FromUniqueId(c.id, MasterRole::kSecondary);
    EXPECT_TRUE(a.is_long);
    EXPECT_FALSE(a.primary_master);
    EXPECT_EQ(a.manufacturer, c.manufacturer);
    EXPECT_EQ(a.device_type, c.device_type);
    EXPECT_EQ(a.device_id, c.device_id);
    EXPECT_EQ(a.UniqueId(), c.id);
    Address burst = Address::Long(c.manufacturer, c.device_type, c.device_id);
    burst.burst = true;
    EXPECT_EQ(burst.UniqueId(), c.id);
    // On the wire: the delimiter, then the five address bytes, the top two carrying the bits.
    const Bytes bytes = EncodeFrame(MakeRequest(Address::FromUniqueId(c.id), 0));
    // The mask drops the top two bits of the first address byte, and the four address bytes after
    // it are shifted in below it, giving 38 bits in all.
    std::uint64_t wire = bytes[1] & 0x3F;
    for (int i = 2; i <= 5; ++i) wire = (wire << 8) | bytes[i];
    EXPECT_EQ(wire, c.id);
  }
  EXPECT_EQ(golden::Device().UniqueId(), 0x3C7B1231E1u);
  try {
    // One past the largest id needs a 39th bit and must throw kBadAddress.
    Address::FromUniqueId(kMaxUniqueId + 1);
    ADD_FAILURE() << "accepted 39 bits";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kBadAddress);
  }
}

TEST(Address, DescribeNamesTheAddressAndItsBits) {
  Address burst = golden::Device(MasterRole::kSecondary);
  burst.burst = true;
  EXPECT_EQ(Address::Short(7).Describe(), "poll 7");
  EXPECT_EQ(golden::Device().Describe(), "long 3C:7B:1231E1");
  EXPECT_EQ(burst.Describe(), "long 3C:7B:1231E1 (secondary, burst)");
  EXPECT_EQ(DescribeFrame(golden::FrameRows()[6].frame), "ACK long 3C:7B:1231E1 cmd 1 bc 7");
}

TEST(Frame, ReplyAnswersItsRequest) {
  Frame request = MakeRequest(golden::Device(MasterRole::kSecondary), 144, {0x98});
  request.expansion = {0x5A};
  const Bytes payload = {0x98, 0x07};
  // MakeReply puts its two byte arguments ahead of the payload in data, so 0 and 0x40 followed by
  // 0x98 and 0x07 give four bytes. The type becomes kAck, and the address and expansion are copied
  // from the request.
  const Frame reply = MakeReply(request, 0, 0x40, payload);
  EXPECT_EQ(reply.type, FrameType::kAck);
  EXPECT_EQ(reply.address, request.address);
  EXPECT_EQ(reply.expansion, request.expansion);
  EXPECT_EQ(reply.command, 144);
  EXPECT_EQ(reply.data, (Bytes{0x00, 0x40, 0x98, 0x07}));
  // The burst flag sets the burst bit and keeps the request's master role, here secondary.
  const Frame burst = MakeReply(request, 0x88, 0, {}, /*burst=*/true);
  EXPECT_TRUE(burst.address.burst);
  EXPECT_FALSE(burst.address.primary_master);
  EXPECT_EQ(burst.data, (Bytes{0x88, 0x00}));
}

TEST(Delimiter, DecodesEveryValidByteAndRejectsTheRest) {
  int valid = 0;
  // Tries all 256 byte values; each one that Decode accepts must encode back to itself.
  for (int byte = 0; byte < 256; ++byte) {
    const auto d = Delimiter::Decode(static_cast<std::uint8_t>(byte));
    if (!d) continue;
    ++valid;
    EXPECT_EQ(d->Encode(), byte);
  }
  // 3 frame types × short/long × 0–3 expansion bytes.
  EXPECT_EQ(valid, 3 * 2 * 4);
}

}  // namespace
}  // namespace hart
