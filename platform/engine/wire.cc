/*
 * Converts between variable values and command bytes. EncodeRequest walks a layout's request
 * fields, packing consecutive masked fields into shared bytes and appending whole-byte fields
 * through EncodeValue. DecodeReply walks the reply fields over received data with the same
 * byte-sharing rule, decoding whole-byte fields through DecodeValue, and returns name/value pairs.
 * FieldWidth sizes fields for both directions, and byte formats are left to the hart codec. Errors
 * raised while handling a field are prefixed with the command, transaction and field by the two
 * walkers.
 */
#include "platform/engine/wire.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/error.h"
#include "hart/status.h"
#include "platform/error/fail.h"

namespace gnx::engine {
namespace {

// Fail(...) raises an error tagged "engine" and kErrInvalidArg; Fail.Again re-raises a caught
// error behind a prefix.
constexpr Failure Fail{"engine", kErrInvalidArg};

// Bit position of the mask's lowest set bit, the shift that aligns a masked value: mask 0x30 gives
// 4.
int Shift(std::uint8_t mask) { return mask == 0 ? 0 : std::countr_zero(mask); }

Value IntegerValue(const layout::Field& f, std::uint32_t raw) {
  if (f.type_code == kInteger) {
    // Sign-extends from the field's width: at size 2, raw 0xFFFE shifts up to 0xFFFE0000, then
    // arithmetically back down to -2.
    std::int32_t v = f.size >= 4 ? static_cast<std::int32_t>(raw)
                                 : static_cast<std::int32_t>(raw << (32 - 8 * f.size)) >> (32 - 8 * f.size);
    if (f.size <= 2) return Value(static_cast<std::int16_t>(v));
    return Value(v);
  }
  if (f.size <= 1 || f.mask != 0) return Value(static_cast<std::uint8_t>(raw));
  if (f.size <= 3) return Value(static_cast<std::int32_t>(raw));
  return Value(raw);
}

// The value as a number; a text that is no number is an error naming the field.
double Number(const layout::Field& f, const Value& v) {
  if (v.tag() != Value::Tag::kString) return v.AsDouble();
  const std::string s = v.AsString();
  double d = 0;
  // from_chars takes no leading blanks or '+', and the whole text must be consumed: "12.5" gives
  // 12.5, "12.5 " fails.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    Fail("`" + f.variable + "` holds \"" + s + "\", not a number");
  }
  return d;
}

// The value as a whole number in [lo, hi], else an error naming the field.
std::int64_t Whole(const layout::Field& f, const Value& v, std::int64_t lo, std::int64_t hi) {
  double d = Number(f, v);
  if (!std::isfinite(d) || d != std::floor(d))
    Fail("`" + f.variable + "` holds " + v.AsString() + ", not a whole number");
  if (d < static_cast<double>(lo) || d > static_cast<double>(hi)) {
    Fail("`" + f.variable + "` holds " + v.AsString() + ", which does not fit " +
         (f.mask ? "its bits" : std::to_string(f.size) + " byte" + (f.size == 1 ? "" : "s")));
  }
  return static_cast<std::int64_t>(d);
}

std::string DateText(const hart::Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Uppercase hex pairs joined by single spaces: bytes 00 00 00 give "00 00 00", the form IsRawDate
// accepts.
std::string RawDateText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
    text += (text.empty() ? "" : " ") + std::string(buf);
  }
  return text;
}

hart::Date ParseDate(const layout::Field& f, const Value& v) {
  if (v.empty()) return hart::Date{};
  const std::string s = v.AsString();
  hart::Date d;
  int used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &d.year, &d.month, &d.day, &used) != 3 ||
      static_cast<std::size_t>(used) != s.size() || !hart::IsValidDate(d)) {
    Fail("`" + f.variable + "` holds \"" + s + "\", not a date YYYY-MM-DD from 1900-01-01 to 2155-12-31");
  }
  return d;
}

// Runs a hart codec; its error becomes ours, naming the variable.
template <class F>
auto Codec(const layout::Field& f, F&& body) {
  try {
    return body();
  } catch (const hart::Error& e) {
    Fail("`" + f.variable + "`: " + e.what());
  }
}

}  // namespace

bool IsRawDate(const Value& v) {
  if (v.tag() != Value::Tag::kString) return false;
  const std::string s = v.AsString();
  // For a three-byte date the text is 8 characters: hex digits at positions 0, 1, 3, 4, 6 and 7,
  // and spaces at 2 and 5; lowercase hex passes too.
  if (s.size() != 3 * hart::kDateBytes - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool ok = i % 3 == 2 ? s[i] == ' ' : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

std::size_t FieldWidth(const layout::Field& f) {
  if (f.kind == layout::FieldKind::kConstant) return 1;
  if (f.mask != 0) return 0;
  switch (f.type_code) {
    case kFloat:
      return 4;
    case kInteger:
    case kUnsignedInteger:
    case kEnumerated:
    case kBitEnumerated:
    case kIndex:
      // Sizes outside 1..4 give 0, which EncodeValue and DecodeReply reject, so the shifts by 8 *
      // size further on never pass 32 bits.
      return f.size >= 1 && f.size <= 4 ? static_cast<std::size_t>(f.size) : 0;
    case kPackedAscii:
      // Packed ASCII needs a character count that is a multiple of 4; 8 characters take 6 bytes.
      return f.size > 0 && f.size % 4 == 0 ? hart::PackedAsciiBytes(static_cast<std::size_t>(f.size)) : 0;
    case kDate:
      return hart::kDateBytes;
    default:
      return 0;
  }
}

void EncodeValue(const layout::Field& f, const Value& v, std::vector<std::uint8_t>& out) {
  const std::size_t width = FieldWidth(f);
  if (width == 0) Fail("`" + f.variable + "` has no type the wire carries");
  switch (f.type_code) {
    case kFloat: {
      double d = Number(f, v);
      if (!std::isfinite(d) && f.finite_only)
        Fail("`" + f.variable + "` holds " + v.AsString() + ", which its range forbids");
      // A finite double beyond float range is rejected rather than cast to infinity; infinities
      // and NaN pass unless finite_only is set.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        Fail("`" + f.variable + "` holds " + v.AsString() + ", beyond a single float");
      }
      hart::AppendFloat(out, static_cast<float>(d));
      return;
    }
    case kInteger: {
      // Signed range of f.size bytes: size 2 gives half 32768, so -32768..32767 fit.
      const std::int64_t half = std::int64_t{1} << (8 * f.size - 1);
      hart::AppendSigned(out, static_cast<std::int32_t>(Whole(f, v, -half, half - 1)), f.size);
      return;
    }
    case kPackedAscii:
      Codec(f, [&] {
        hart::AppendPackedAscii(out, v.empty() ? std::string() : v.AsString(), static_cast<std::size_t>(f.size));
        return 0;
      });
      return;
    case kDate:
      if (IsRawDate(v)) {
        // Bytes as the device sent them: a write of the variables beside the date keeps it.
        const std::string s = v.AsString();
        // Each hex pair starts at offset 3 * i, so at 0, 3 and 6; IsRawDate has already checked
        // that they are hex.
        for (std::size_t i = 0; i < hart::kDateBytes; ++i) {
          out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(3 * i, 2), nullptr, 16)));
        }
        return;
      }
      Codec(f, [&] {
        hart::AppendDate(out, ParseDate(f, v));
        return 0;
      });
      return;
    default: {
      // Unsigned range: size 1 gives 0..255, and size 4 gives 0..4294967295, which still fits
      // int64.
      const std::int64_t top = (std::int64_t{1} << (8 * f.size)) - 1;
      hart::AppendUnsigned(out, static_cast<std::uint32_t>(Whole(f, v, 0, top)), f.size);
      return;
    }
  }
}

Value DecodeValue(const layout::Field& f, std::span<const std::uint8_t> bytes) {
  switch (f.type_code) {
    case kFloat: {
      float x = hart::DecodeFloat(bytes);
      if (!std::isfinite(x) && f.finite_only) {
        Fail("`" + f.variable + "` received " + Value(x).AsString() + ", which its range forbids");
      }
      return Value(x);
    }
    case kPackedAscii: {
      std::string text = Codec(f, [&] { return hart::UnpackAscii(bytes); });
      // Drops the padding blanks; an all-blank field gives npos + 1 = 0, so the text becomes
      // empty.
      text.erase(text.find_last_not_of(' ') + 1);
      return Value(std::move(text));
    }
    case kDate: {
      std::optional<hart::Date> date = Codec(f, [&] { return hart::DecodeCalendarDate(bytes); });
      // Bytes that are no calendar date are kept as their hex text, so a later write sends the
      // same bytes back.
      return date ? Value(DateText(*date)) : Value(RawDateText(bytes));
    }
    default:
      return IntegerValue(f, hart::DecodeUnsigned(bytes));
  }
}

std::vector<std::uint8_t> EncodeRequest(const layout::CommandLayout& layout, const ValueOf& value_of,
                                        NamedValues* sent) {
  std::vector<std::uint8_t> out;
  out.reserve(8);
  std::uint8_t shared_bits = 0;  // mask bits of the byte being shared, 0 when none is open
  for (std::size_t i = 0; i < layout.request.size(); ++i) {
    const layout::Field& f = layout.request[i];
    auto where = [&] {
      return "command " + std::to_string(layout.number) + " transaction " + std::to_string(layout.transaction) +
             ", request " + f.Describe(i) + ": ";
    };
    // A constant closes any shared byte and contributes only its low 8 bits.
    if (f.kind == layout::FieldKind::kConstant) {
      shared_bits = 0;
      out.push_back(static_cast<std::uint8_t>(f.constant & 0xFF));
      continue;
    }
    if (f.is_empty_reference()) {
      Fail(where() + "the reference evaluates to nothing; nothing was sent");
    }
    Value v = value_of(f.variable);
    try {
      if (f.mask != 0) {
        // A new byte opens when none is open, when this mask overlaps bits already used, or when
        // the byte is full: masks 0xF0 then 0x0F share one byte, and a second 0xF0 starts the
        // next.
        if (shared_bits == 0 || (shared_bits & f.mask) != 0 || shared_bits == 0xFF) {
          out.push_back(0);
          shared_bits = 0;
        }
        // The largest value the mask holds: 0x30 shifts down to 3, so 0..3 fit, and the value is
        // then shifted back up by 4.
        const std::int64_t top = f.mask >> Shift(f.mask);
        out.back() |= static_cast<std::uint8_t>((Whole(f, v, 0, top) << Shift(f.mask)) & f.mask);
        shared_bits |= f.mask;
      } else {
        shared_bits = 0;
        EncodeValue(f, v, out);
      }
    } catch (const Error& e) {
      Fail.Again(e, where());
    }
    // Records the value as looked up, only after encoding succeeded; constant fields are never
    // recorded.
    if (sent) sent->emplace_back(f.variable, std::move(v));
  }
  // Checked after encoding but before returning, so no request is produced whose reply could not
  // be decoded.
  for (std::size_t i = 0; i < layout.reply.size(); ++i) {
    if (layout.reply[i].is_empty_reference()) {
      Fail("command " + std::to_string(layout.number) + " transaction " + std::to_string(layout.transaction) +
           ", reply " + layout.reply[i].Describe(i) +
           ": the reference evaluates to nothing, so no reply could be read; nothing was sent");
    }
  }
  return out;
}

NamedValues DecodeReply(const layout::CommandLayout& layout, std::span<const std::uint8_t> data, bool status_only,
                        std::size_t* extra) {
  NamedValues values;
  values.reserve(layout.reply.size());
  std::size_t at = 0;            // the next byte not yet read
  std::uint8_t shared_bits = 0;  // masks taken from the shared byte at `shared_at`
  std::size_t shared_at = 0;
  for (std::size_t i = 0; i < layout.reply.size(); ++i) {
    const layout::Field& f = layout.reply[i];
    // Only reference fields share bytes; a masked constant still takes a whole byte of its own.
    const bool masked = f.kind == layout::FieldKind::kReference && f.mask != 0;
    const bool opens = !masked || shared_bits == 0 || (shared_bits & f.mask) != 0 || shared_bits == 0xFF;
    // With status_only, decoding stops at the first field that would start a byte past the status
    // bytes; masked fields still inside the last status byte are decoded.
    if (status_only && opens && at >= hart::kReplyStatusBytes) break;
    auto where = [&] {
      return "command " + std::to_string(layout.number) + " transaction " + std::to_string(layout.transaction) +
             ", reply " + f.Describe(i) + " at byte " + std::to_string(masked ? shared_at : at) + ": ";
    };
    std::size_t width = masked ? 1 : FieldWidth(f);
    if (width == 0) {
      if (f.is_empty_reference()) {
        Fail(where() + "the reference evaluates to nothing, so the reply cannot be read");
      }
      Fail(where() + "`" + f.variable + "` has no type the wire carries");
    }
    // Opening checks the bounds, then advances the cursor; shared_at becomes this field's first
    // byte, which masked fields that follow reuse.
    if (opens) {
      if (at + width > data.size()) {
        Fail("the reply to command " + std::to_string(layout.number) + " is short: " + f.Describe(i) +
             " needs bytes up to " + std::to_string(at + width) + ", the reply has " + std::to_string(data.size()));
      }
      shared_bits = 0;
      shared_at = at;
      at += width;
    }
    if (f.kind == layout::FieldKind::kConstant) continue;
    try {
      if (masked) {
        shared_bits |= f.mask;
        // Masked value: byte 0xB4 with mask 0x30 gives 0x30, shifted down by 4 to 3.
        values.emplace_back(f.variable, IntegerValue(f, (data[shared_at] & f.mask) >> Shift(f.mask)));
      } else {
        values.emplace_back(f.variable, DecodeValue(f, data.subspan(shared_at, width)));
      }
    } catch (const Error& e) {
      Fail.Again(e, where());
    } catch (const hart::Error& e) {
      Fail(where() + e.what());
    }
  }
  // Counts the bytes past the last field read; with status_only this includes everything after the
  // status fields.
  if (extra) *extra = data.size() > at ? data.size() - at : 0;
  return values;
}

}  // namespace gnx::engine
