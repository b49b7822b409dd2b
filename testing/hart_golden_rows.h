// Golden byte rows: byte strings whose meaning is known, shared by the encoder and the
// decoder tests (and by anyone who wants to check a codec against them). Every frame row
// decodes to its `frame`, and encoding that `frame` gives its `bytes` again.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/status.h"

namespace hart::golden {

using Bytes = std::vector<std::uint8_t>;

struct FrameRow {
  const char* meaning;
  Bytes bytes;  // delimiter through checksum
  Frame frame;
};

// The transmitter these rows talk to: manufacturer bits 0x3C, device type 0x7B, id 0x1231E1.
inline Address Device(MasterRole master = MasterRole::kPrimary) { return Address::Long(0x3C, 0x7B, 0x1231E1, master); }

inline const std::vector<FrameRow>& FrameRows() {
  static const std::vector<FrameRow> rows = [] {
    Address burst = Device();
    burst.burst = true;
    return std::vector<FrameRow>{
        {.meaning = "command 0 to polling address 0 from a primary master",
         .bytes = {0x02, 0x80, 0x00, 0x00, 0x82},
         .frame = {.type = FrameType::kStx, .address = Address::Short(0), .command = 0}},
        {.meaning = "command 0 to polling address 0 from a secondary master",
         .bytes = {0x02, 0x00, 0x00, 0x00, 0x02},
         .frame = {.type = FrameType::kStx, .address = Address::Short(0, MasterRole::kSecondary), .command = 0}},
        {.meaning = "long-frame command 0 from a secondary master",
         .bytes = {0x82, 0x3C, 0x7B, 0x12, 0x31, 0xE1, 0x00, 0x00, 0x07},
         .frame = {.type = FrameType::kStx, .address = Device(MasterRole::kSecondary), .command = 0}},
        {.meaning = "command 0 to polling address 63",
         .bytes = {0x02, 0xBF, 0x00, 0x00, 0xBD},
         .frame = {.type = FrameType::kStx, .address = Address::Short(63), .command = 0}},
        {.meaning = "long-frame command 1 from a primary master",
         .bytes = {0x82, 0xBC, 0x7B, 0x12, 0x31, 0xE1, 0x01, 0x00, 0x86},
         .frame = {.type = FrameType::kStx, .address = Device(), .command = 1}},
        {.meaning = "command 0 reply: success, identity of the transmitter",
         .bytes = {0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE, 0x3C, 0x7B, 0x05, 0x05, 0x01, 0x03, 0x08, 0x00, 0x12, 0x31,
                   0xE1, 0xF9},
         .frame = {.type = FrameType::kAck,
                   .address = Address::Short(0),
                   .command = 0,
                   .data = {0x00, 0x00, 0xFE, 0x3C, 0x7B, 0x05, 0x05, 0x01, 0x03, 0x08, 0x00, 0x12, 0x31, 0xE1}}},
        {.meaning = "command 1 reply: success, unit code 7, value 1.0",
         .bytes = {0x86, 0xBC, 0x7B, 0x12, 0x31, 0xE1, 0x01, 0x07, 0x00, 0x00, 0x07, 0x3F, 0x80, 0x00, 0x00, 0x3D},
         .frame = {.type = FrameType::kAck,
                   .address = Device(),
                   .command = 1,
                   .data = {0x00, 0x00, 0x07, 0x3F, 0x80, 0x00, 0x00}}},
        {.meaning = "command 0 reply: communication error, longitudinal parity",
         .bytes = {0x06, 0x80, 0x00, 0x02, 0x88, 0x00, 0x0C},
         .frame = {.type = FrameType::kAck, .address = Address::Short(0), .command = 0, .data = {0x88, 0x00}}},
        {.meaning = "burst frame of command 1 from a device in burst mode",
         .bytes = {0x81, 0xFC, 0x7B, 0x12, 0x31, 0xE1, 0x01, 0x07, 0x00, 0x00, 0x07, 0x3F, 0x80, 0x00, 0x00, 0x7A},
         .frame = {.type = FrameType::kBack,
                   .address = burst,
                   .command = 1,
                   .data = {0x00, 0x00, 0x07, 0x3F, 0x80, 0x00, 0x00}}},
        {.meaning = "command 144 request, one expansion byte, index 152",
         .bytes = {0xA2, 0xBC, 0x7B, 0x12, 0x31, 0xE1, 0x5A, 0x90, 0x01, 0x98, 0xF4},
         .frame = {.type = FrameType::kStx, .address = Device(), .expansion = {0x5A}, .command = 144, .data = {0x98}}},
        {.meaning = "short frame with three expansion bytes",
         .bytes = {0x62, 0x80, 0x01, 0x02, 0x03, 0x00, 0x00, 0xE2},
         .frame = {.type = FrameType::kStx, .address = Address::Short(0), .expansion = {0x01, 0x02, 0x03}}},
        {.meaning = "command 18: tag \"TAG\", descriptor \"PRESSURE\", date 12.11.2020",
         .bytes = {0x82, 0xBC, 0x7B, 0x12, 0x31, 0xE1, 0x12, 0x15, 0x50, 0x11, 0xE0, 0x82, 0x08, 0x20, 0x41,
                   0x21, 0x53, 0x4D, 0x54, 0x85, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x0C, 0x0B, 0x78, 0x5B},
         .frame = {.type = FrameType::kStx,
                   .address = Device(),
                   .command = 18,
                   .data = {0x50, 0x11, 0xE0, 0x82, 0x08, 0x20, 0x41, 0x21, 0x53, 0x4D, 0x54,
                            0x85, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x0C, 0x0B, 0x78}}},
    };
  }();
  return rows;
}

struct IntegerRow {
  const char* meaning;
  bool is_signed;
  std::int64_t value;
  Bytes bytes;  // its size is the field width
};

inline const std::vector<IntegerRow>& IntegerRows() {
  static const std::vector<IntegerRow> rows = {
      {.meaning = "u8 0", .is_signed = false, .value = 0, .bytes = {0x00}},
      {.meaning = "u8 255", .is_signed = false, .value = 255, .bytes = {0xFF}},
      {.meaning = "u16 0x1234", .is_signed = false, .value = 0x1234, .bytes = {0x12, 0x34}},
      {.meaning = "u24 device id", .is_signed = false, .value = 0x1231E1, .bytes = {0x12, 0x31, 0xE1}},
      {.meaning = "u32 max", .is_signed = false, .value = 0xFFFFFFFF, .bytes = {0xFF, 0xFF, 0xFF, 0xFF}},
      {.meaning = "s8 -1", .is_signed = true, .value = -1, .bytes = {0xFF}},
      {.meaning = "s8 min", .is_signed = true, .value = -128, .bytes = {0x80}},
      {.meaning = "s8 max", .is_signed = true, .value = 127, .bytes = {0x7F}},
      {.meaning = "s16 -2", .is_signed = true, .value = -2, .bytes = {0xFF, 0xFE}},
      {.meaning = "s24 min", .is_signed = true, .value = -8388608, .bytes = {0x80, 0x00, 0x00}},
      {.meaning = "s32 min", .is_signed = true, .value = -2147483648LL, .bytes = {0x80, 0x00, 0x00, 0x00}},
      {.meaning = "s32 1000", .is_signed = true, .value = 1000, .bytes = {0x00, 0x00, 0x03, 0xE8}},
  };
  return rows;
}

struct FloatRow {
  const char* meaning;
  float value;  // NaN rows: decoding gives a NaN
  std::array<std::uint8_t, 4> bytes;
};

inline const std::vector<FloatRow>& FloatRows() {
  static const std::vector<FloatRow> rows = {
      {.meaning = "1.0", .value = 1.0f, .bytes = {0x3F, 0x80, 0x00, 0x00}},
      {.meaning = "-2.5", .value = -2.5f, .bytes = {0xC0, 0x20, 0x00, 0x00}},
      {.meaning = "0.0", .value = 0.0f, .bytes = {0x00, 0x00, 0x00, 0x00}},
      {.meaning = "-0.0", .value = -0.0f, .bytes = {0x80, 0x00, 0x00, 0x00}},
      {.meaning = "20.0 mA", .value = 20.0f, .bytes = {0x41, 0xA0, 0x00, 0x00}},
      {.meaning = "0.0123", .value = 0.0123f, .bytes = {0x3C, 0x49, 0x85, 0xF0}},
      {.meaning = "+infinity", .value = std::numeric_limits<float>::infinity(), .bytes = {0x7F, 0x80, 0x00, 0x00}},
      {.meaning = "-infinity", .value = -std::numeric_limits<float>::infinity(), .bytes = {0xFF, 0x80, 0x00, 0x00}},
      {.meaning = "not a number", .value = std::numeric_limits<float>::quiet_NaN(), .bytes = {0x7F, 0xA0, 0x00, 0x00}},
  };
  return rows;
}

struct PackedAsciiRow {
  const char* meaning;
  std::string text;
  std::size_t chars;
  Bytes bytes;
  std::string unpacked;  // what the bytes unpack to
};

inline const std::vector<PackedAsciiRow>& PackedAsciiRows() {
  static const std::vector<PackedAsciiRow> rows = {
      {.meaning = "tag padded with spaces",
       .text = "TAG",
       .chars = 8,
       .bytes = {0x50, 0x11, 0xE0, 0x82, 0x08, 0x20},
       .unpacked = "TAG     "},
      {.meaning = "full tag",
       .text = "TAG     ",
       .chars = 8,
       .bytes = {0x50, 0x11, 0xE0, 0x82, 0x08, 0x20},
       .unpacked = "TAG     "},
      {.meaning = "lower case packs as upper case",
       .text = "pressure",
       .chars = 16,
       .bytes = {0x41, 0x21, 0x53, 0x4D, 0x54, 0x85, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20},
       .unpacked = "PRESSURE        "},
      {.meaning = "the edges of the set",
       .text = "@AZ[\\]^_ !?09",
       .chars = 16,
       .bytes = {0x00, 0x16, 0x9B, 0x71, 0xD7, 0x9F, 0x82, 0x1F, 0xF0, 0xE6, 0x08, 0x20},
       .unpacked = "@AZ[\\]^_ !?09   "},
      {.meaning = "empty text, empty field", .text = "", .chars = 0, .bytes = {}, .unpacked = ""},
  };
  return rows;
}

struct Latin1Row {
  const char* meaning;
  std::string utf8;
  std::size_t width;
  Bytes bytes;
  std::string decoded;
};

inline const std::vector<Latin1Row>& Latin1Rows() {
  static const std::vector<Latin1Row> rows = {
      {.meaning = "ASCII padded",
       .utf8 = "Tag",
       .width = 5,
       .bytes = {0x54, 0x61, 0x67, 0x20, 0x20},
       .decoded = "Tag  "},
      {.meaning = "umlaut", .utf8 = "Gerät", .width = 5, .bytes = {0x47, 0x65, 0x72, 0xE4, 0x74}, .decoded = "Gerät"},
      {.meaning = "the ends of Latin-1",
       .utf8 = "\xC2\x80\xC3\xBF",
       .width = 2,
       .bytes = {0x80, 0xFF},
       .decoded = "\xC2\x80\xC3\xBF"},
      {.meaning = "degree sign", .utf8 = "°C", .width = 2, .bytes = {0xB0, 0x43}, .decoded = "°C"},
  };
  return rows;
}

struct DateRow {
  const char* meaning;
  Date date;
  std::array<std::uint8_t, 3> bytes;
};

inline const std::vector<DateRow>& DateRows() {
  static const std::vector<DateRow> rows = {
      {.meaning = "12 November 2020", .date = {.day = 12, .month = 11, .year = 2020}, .bytes = {0x0C, 0x0B, 0x78}},
      {.meaning = "first day", .date = {.day = 1, .month = 1, .year = 1900}, .bytes = {0x01, 0x01, 0x00}},
      {.meaning = "last day", .date = {.day = 31, .month = 12, .year = 2155}, .bytes = {0x1F, 0x0C, 0xFF}},
      {.meaning = "leap day", .date = {.day = 29, .month = 2, .year = 2000}, .bytes = {0x1D, 0x02, 0x64}},
  };
  return rows;
}

struct StatusRow {
  const char* meaning;
  std::array<std::uint8_t, 2> bytes;
  ReplyStatus status;
  const char* description;
};

inline const std::vector<StatusRow>& StatusRows() {
  static const std::vector<StatusRow> rows = {
      {.meaning = "success",
       .bytes = {0x00, 0x00},
       .status = {.response_code = 0},
       .description = "response code 0, device status 0x00"},
      {.meaning = "busy, configuration changed",
       .bytes = {0x20, 0x40},
       .status = {.response_code = 32, .device_status = 0x40},
       .description = "response code 32, device status 0x40 (configuration changed)"},
      {.meaning = "highest response code",
       .bytes = {0x7F, 0x00},
       .status = {.response_code = 127},
       .description = "response code 127, device status 0x00"},
      {.meaning = "communication error: framing and overrun",
       .bytes = {0xB0, 0x00},
       .status = {.comm_error = true, .comm_status = 0x30},
       .description = "communication error 0xB0 (framing error, overrun error), device status 0x00"},
      {.meaning = "communication error without bits, malfunction and cold start",
       .bytes = {0x80, 0xA0},
       .status = {.comm_error = true, .comm_status = 0x00, .device_status = 0xA0},
       .description = "communication error 0x80, device status 0xA0 (cold start, device malfunction)"},
      {.meaning = "communication error with an unnamed bit",
       .bytes = {0xC3, 0x01},
       .status = {.comm_error = true, .comm_status = 0x43, .device_status = 0x01},
       .description = "communication error 0xC3 (bit 0x01, buffer overflow, vertical parity error), device status "
                      "0x01 (primary variable out of limits)"},
  };
  return rows;
}

struct IdentityRow {
  const char* meaning;
  Bytes bytes;  // after the status bytes
  Identity identity;
};

inline const std::vector<IdentityRow>& IdentityRows() {
  static const std::vector<IdentityRow> rows = {
      {.meaning = "the transmitter",
       .bytes = {0xFE, 0x3C, 0x7B, 0x05, 0x05, 0x01, 0x03, 0x08, 0x00, 0x12, 0x31, 0xE1},
       .identity = {.manufacturer_id = 0x3C,
                    .device_type = 0x7B,
                    .request_preambles = 5,
                    .universal_revision = 5,
                    .transmitter_revision = 1,
                    .software_revision = 3,
                    .hardware_revision = 1,
                    .physical_signaling_code = 0,
                    .flags = 0,
                    .device_id = 0x1231E1}},
      {.meaning = "every field at its top",
       .bytes = {0xFE, 0xFF, 0xFF, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       .identity = {.manufacturer_id = 0xFF,
                    .device_type = 0xFF,
                    .request_preambles = 20,
                    .universal_revision = 0xFF,
                    .transmitter_revision = 0xFF,
                    .software_revision = 0xFF,
                    .hardware_revision = 0x1F,
                    .physical_signaling_code = 0x07,
                    .flags = 0xFF,
                    .device_id = 0xFFFFFF}},
  };
  return rows;
}

}  // namespace hart::golden
