// Values on the wire: a layout's fields encoded from current values into request bytes, and
// reply bytes decoded into values, by each variable's type code and size.
//
// Widths: FLOAT 4 bytes (IEEE 754 single, big-endian); INTEGER, UNSIGNED_INTEGER,
// ENUMERATED, BIT_ENUMERATED and INDEX their size in bytes; PACKED_ASCII of n characters
// 3n/4 bytes; DATE 3 bytes (day, month, year - 1900); a constant one byte. Consecutive
// masked fields share one byte, each holding the bits of its mask; a byte is complete when
// its masks cover all 8 bits or the next field is not masked.
//
// Decoded values carry the tag that holds every value of their field exactly:
//   FLOAT                          -> f32 (0x7FA00000 and every other NaN as NaN)
//   INTEGER of 1-2 bytes           -> i16;   of 3-4 bytes -> i32
//   UNSIGNED_INTEGER, ENUMERATED,  -> u8 for 1 byte (and a masked field), i32 for 2-3
//   BIT_ENUMERATED, INDEX             bytes, u32 for 4
//   PACKED_ASCII                   -> string, trailing blanks (the padding) dropped
//   DATE                           -> string "YYYY-MM-DD"; bytes that are no calendar date
//                                     (00 00 00: a date never set) -> string of the bytes
//                                     in hex, "00 00 00" (IsRawDate), which encodes back to
//                                     the same bytes
// Encoding takes any tag whose number fits the field (an empty value counts as 0, or as
// blanks for text); a value that does not fit, a fraction for an integer, a text that is not
// packed ASCII, a date that is no calendar date (the bytes form above aside), and a
// non-finite float for a variable whose range forbids it are errors naming the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gnx/value.h"
#include "platform/layout/layout.h"

namespace gnx::engine {

using ValueOf = std::function<Value(const std::string& variable)>;
using NamedValues = std::vector<std::pair<std::string, Value>>;

// Bytes a whole-byte field takes (a masked field shares a byte and is not counted alone);
// 0 for a reference with no type the wire knows.
std::size_t FieldWidth(const layout::Field& field);

// The request data of `layout`. `sent` receives the reference fields with the values
// encoded. Throws gnx::Error naming the command and the field: an empty reference, a
// variable without a wire type, a value that cannot be encoded.
std::vector<std::uint8_t> EncodeRequest(const layout::CommandLayout& layout, const ValueOf& value_of,
                                        NamedValues* sent);

// Decodes the reply data (status bytes first) by the reply layout. With `status_only`, only
// the fields in the two status bytes are decoded. Throws gnx::Error naming the command and
// the field when the data is shorter than the layout or a value is not acceptable; returns
// the number of bytes past the layout in `extra`.
NamedValues DecodeReply(const layout::CommandLayout& layout, std::span<const std::uint8_t> data, bool status_only,
                        std::size_t* extra);

// A DATE value that holds the bytes of a date that is no calendar date, as the device sent
// them: three hex pairs, "00 00 00" for a date never set.
bool IsRawDate(const Value& value);
inline constexpr const char* kUnsetDate = "00 00 00";

// One value by type and size, for tests and tools.
void EncodeValue(const layout::Field& field, const Value& value, std::vector<std::uint8_t>& out);
Value DecodeValue(const layout::Field& field, std::span<const std::uint8_t> bytes);

}  // namespace gnx::engine
