#include "hart/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hart/error.h"
#include "hart/identity.h"
#include "testing/hart_golden_rows.h"

namespace hart {
namespace {

using golden::Bytes;

TEST(ReplyStatus, GoldenRowsBothWays) {
  for (const auto& row : golden::StatusRows()) {
    SCOPED_TRACE(row.meaning);
    EXPECT_EQ(DecodeReplyStatus(row.bytes), row.status);
    EXPECT_EQ(row.status.FirstByte(), row.bytes[0]);
    EXPECT_EQ(DescribeReplyStatus(row.status), row.description);
  }
}

TEST(ReplyStatus, PayloadFollowsTheTwoStatusBytes) {
  const Bytes reply = golden::FrameRows()[6].frame.data;
  EXPECT_EQ(DecodeReplyStatus(reply), (ReplyStatus{.response_code = 0}));
  const auto payload = ReplyPayload(reply);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), (Bytes{0x07, 0x3F, 0x80, 0x00, 0x00}));
  EXPECT_TRUE(ReplyPayload(Bytes{0x88, 0x00}).empty());
  EXPECT_TRUE(ReplyPayload(Bytes{0x00}).empty());
}

TEST(ReplyStatus, FewerThanTwoBytesIsTruncated) {
  for (const Bytes& bytes : {Bytes{}, Bytes{0x00}}) {
    SCOPED_TRACE(bytes.size());
    try {
      DecodeReplyStatus(bytes);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kTruncated);
      EXPECT_THAT(e.what(), ::testing::HasSubstr("fewer than its two status bytes"));
    }
  }
}

TEST(ReplyStatus, ResponseCodeTexts) {
  EXPECT_EQ(DescribeResponseCode(response_code::kBusy), "busy");
  EXPECT_EQ(DescribeResponseCode(64), "command not implemented");
  EXPECT_EQ(DescribeResponseCode(9), "response code 9");
  EXPECT_EQ(CommonResponseCodeText(16), "access restricted");
  EXPECT_EQ(CommonResponseCodeText(9), std::nullopt);
  EXPECT_EQ(DescribeDeviceStatus(0xFF),
            "primary variable out of limits, non-primary variable out of limits, loop current saturated, loop current "
            "fixed, more status available, cold start, configuration changed, device malfunction");
  EXPECT_EQ(DescribeCommStatus(0), "");
}

TEST(Identity, GoldenRowsBothWays) {
  for (const auto& row : golden::IdentityRows()) {
    SCOPED_TRACE(row.meaning);
    EXPECT_EQ(DecodeIdentity(row.bytes), row.identity);
    Bytes out;
    AppendIdentity(out, row.identity);
    EXPECT_EQ(out, row.bytes);
  }
}

TEST(Identity, TheCommand0ReplyGivesTheLongAddressOfTheOtherRows) {
  const Frame& reply = golden::FrameRows()[5].frame;
  Bytes longer(ReplyPayload(reply.data).begin(), ReplyPayload(reply.data).end());
  const Identity identity = DecodeIdentity(longer);
  EXPECT_EQ(identity.LongAddress(), golden::Device());
  EXPECT_EQ(identity.LongAddress(MasterRole::kSecondary), golden::FrameRows()[2].frame.address);
  longer.insert(longer.end(), {0x05, 0x07});  // a newer device sends more; it is ignored
  EXPECT_EQ(DecodeIdentity(longer), identity);
}

TEST(Identity, BadIdentities) {
  Bytes bytes = golden::IdentityRows()[0].bytes;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(DecodeIdentity(std::span(bytes).first(n)), Error);
  }
  bytes[0] = 0xFD;
  try {
    DecodeIdentity(bytes);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kOutOfRange);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("begins with 253, not 254"));
  }
  Identity too_big = golden::IdentityRows()[0].identity;
  too_big.hardware_revision = 32;
  Bytes out;
  EXPECT_THROW(AppendIdentity(out, too_big), Error);
  too_big = golden::IdentityRows()[0].identity;
  too_big.physical_signaling_code = 8;
  EXPECT_THROW(AppendIdentity(out, too_big), Error);
  too_big = golden::IdentityRows()[0].identity;
  too_big.device_id = 0x1000000;
  EXPECT_THROW(AppendIdentity(out, too_big), Error);
}

}  // namespace
}  // namespace hart
