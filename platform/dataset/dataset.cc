/*
 * Converts data sets between JSON text and Dataset structs. ParseDataset checks the size, parses
 * with a callback that records the first duplicate key, then validates the schema, device, module,
 * taken and values sections through Reader, whose messages carry the source and a quoted key path.
 * FormatDataset writes the same layout back, with floats as round-tripping decimals. The file
 * functions join these to the atomic write and the bounded read. kTypes is the one table mapping
 * type codes to names and to whether an entry carries a size.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "gnx/error.h"
#include "gnx/host.h"
#include "platform/dataset/atomic_write.h"
#include "platform/error/fail.h"

namespace gnx::dataset {
namespace {

using Json = nlohmann::ordered_json;

constexpr Failure kFail{"dataset"};

// One row per type code; sized tells whether an entry of that type has a "size" key, both when
// read and when written.
struct TypeRow {
  std::int32_t code;
  bool sized;
  std::string_view name;
};
constexpr TypeRow kTypes[] = {
    {.code = kFloat, .sized = false, .name = "float"},
    {.code = kInteger, .sized = true, .name = "integer"},
    {.code = kUnsignedInteger, .sized = true, .name = "unsigned"},
    {.code = kEnumerated, .sized = true, .name = "enumerated"},
    {.code = kBitEnumerated, .sized = true, .name = "bit-enumerated"},
    {.code = kIndex, .sized = true, .name = "index"},
    {.code = kPackedAscii, .sized = true, .name = "packed-ascii"},
    {.code = kDate, .sized = false, .name = "date"},
};
// Adding a type code needs a row here, or TypeName and TypeCodeOf will not know it.
static_assert(std::size(kTypes) == 8, "one row per TypeCode");

// The longest name and text a data set takes; anything longer is no setting of a device.
constexpr std::size_t kMaxName = 128;
constexpr std::size_t kMaxText = 4096;
// The largest "size" accepted; integer range checks use at most 4 of those bytes.
constexpr std::int32_t kMaxSize = 255;

// Keeps a reference to the source name, so a Reader must not outlive that string; every failed
// check ends in Fail.
class Reader {
 public:
  explicit Reader(const std::string& source) : source_(source) {}

  // With source "a.json", where "`x`" and what "must be a text" the message is "a.json: `x`: must
  // be a text"; an empty where drops the middle part.
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    kFail(source_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  const Json& Member(const Json& object, const char* key, const std::string& where) const {
    auto it = object.find(key);
    if (it == object.end()) Fail(where, std::string("\"") + key + "\" is missing");
    return *it;
  }
  const Json& Object(const Json& object, const char* key, const std::string& where) const {
    const Json& j = Member(object, key, where);
    if (!j.is_object()) Fail(Join(where, key), "must be an object");
    return j;
  }
  // A missing optional key gives an empty string, the same as a key present with "".
  std::string Text(const Json& object, const char* key, const std::string& where, bool required = true) const {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) Fail(where, std::string("\"") + key + "\" is missing");
      return {};
    }
    if (!it->is_string()) Fail(Join(where, key), "must be a text");
    const auto& s = it->get_ref<const std::string&>();
    if (s.size() > kMaxText) Fail(Join(where, key), "is longer than " + std::to_string(kMaxText) + " characters");
    return s;
  }
  // An unsigned JSON number is compared with hi before the cast to int64, since a value of 2^63 or
  // more would otherwise turn negative and slip past the range check.
  std::int64_t Whole(const Json& object, const char* key, const std::string& where, std::int64_t lo,
                     std::int64_t hi) const {
    const Json& j = Member(object, key, where);
    if (!j.is_number_integer()) Fail(Join(where, key), "must be a whole number");
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) {
      Fail(Join(where, key), "is above " + std::to_string(hi));
    }
    const auto v = j.is_number_unsigned() ? static_cast<std::int64_t>(j.get<std::uint64_t>()) : j.get<std::int64_t>();
    if (v < lo || v > hi) Fail(Join(where, key), "must be " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
  }
  // Every key of `object` must be one of `known`; the first that is not is named.
  void OnlyKeys(const Json& object, std::initializer_list<std::string_view> known, const std::string& where) const {
    // The unknown key is cut to kMaxName characters so an overlong key cannot swell the message.
    for (const auto& [key, unused] : object.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        Fail(where, "unknown key \"" + key.substr(0, kMaxName) + "\"");
      }
    }
  }
  // Where "\"device\"" and key "tag" give "\"device\".\"tag\""; an empty where gives just
  // "\"tag\"".
  static std::string Join(const std::string& where, const std::string& key) {
    return where.empty() ? "\"" + key + "\"" : where + ".\"" + key + "\"";
  }

 private:
  const std::string& source_;
};

// Letter or underscore first, then letters, digits and underscores, at most 128 characters; the
// unsigned char cast keeps bytes above 127 valid for the ctype calls.
bool IsName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// A float as JSON: its shortest single-precision decimal, which reads back to the same float.
Json FloatJson(float f) {
  // JSON has no NaN or infinity, so these are written as the strings ReadValue accepts.
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  // The shortest decimal goes through a double on the way back; should that round to the
  // neighbouring float, the float's exact value is written instead.
  const double shortest = std::strtod(Value(f).AsString().c_str(), nullptr);
  return static_cast<float>(shortest) == f ? shortest : static_cast<double>(f);
}

// Float takes a number or one of three strings, packed-ascii and date take text, and every other
// code is an integer kind bounded by its size.
Value ReadValue(const Reader& r, const Json& j, std::int32_t code, std::int32_t size, const std::string& where) {
  const std::string at = Reader::Join(where, "value");
  switch (code) {
    case kFloat: {
      if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "nan") return Value(std::numeric_limits<float>::quiet_NaN());
        if (s == "inf") return Value(std::numeric_limits<float>::infinity());
        if (s == "-inf") return Value(-std::numeric_limits<float>::infinity());
        r.Fail(at, "must be a number (or \"nan\", \"inf\", \"-inf\")");
      }
      if (!j.is_number()) r.Fail(at, "must be a number");
      const double d = j.get<double>();
      // Half a step above the largest float rounds to infinity; anything below it to a float.
      const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
      // The limit itself is refused too: at exactly halfway the largest float's odd last bit makes
      // rounding go up to infinity.
      if (!std::isfinite(d) || std::fabs(d) >= limit) {
        r.Fail(at, "does not fit a single float");
      }
      return Value(static_cast<float>(d));
    }
    case kPackedAscii:
    case kDate: {
      if (!j.is_string()) r.Fail(at, "must be a text");
      const auto& s = j.get_ref<const std::string&>();
      if (s.size() > kMaxText) r.Fail(at, "is longer than " + std::to_string(kMaxText) + " characters");
      return Value(s);
    }
    default: {
      if (!j.is_number_integer()) r.Fail(at, "must be a whole number");
      // Size is clamped to 1 to 4 bytes: size 2 gives 16 bits, size 8 still 32.
      const int bits = 8 * std::clamp(size, 1, 4);
      if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        const std::uint64_t hi =
            code == kInteger ? (std::uint64_t{1} << (bits - 1)) - 1 : (std::uint64_t{1} << bits) - 1;
        if (u > hi) r.Fail(at, std::to_string(u) + " is above " + std::to_string(hi) + ", the most its size takes");
        // A value above the int32 maximum, such as 3000000000, is kept as uint32 so it does not
        // wrap negative.
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                   ? Value(static_cast<std::uint32_t>(u))
                   : Value(static_cast<std::int32_t>(u));
      }
      // Only the lower bound is checked here; non-negative integers reach the unsigned branch, as
      // the parser stores them unsigned.
      const auto v = j.get<std::int64_t>();
      const std::int64_t lo = code == kInteger ? -(std::int64_t{1} << (bits - 1)) : 0;
      // For a size-1 integer lo is -128, so -129 fails; any negative fails for the unsigned kinds.
      if (v < lo) r.Fail(at, std::to_string(v) + " is below " + std::to_string(lo) + ", the least its type takes");
      return Value(static_cast<std::int32_t>(v));
    }
  }
}

// Object keys seen once each, at every depth.
class DuplicateKeys {
 public:
  // Keeps a stack of key sets, one per open object; a key already in the innermost set is kept as
  // the first duplicate. Returning true keeps every value, and ParseDataset checks duplicate_ once
  // parsing ends.
  bool operator()(int /*depth*/, nlohmann::json::parse_event_t event, Json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys_.emplace_back();
    if (event == E::object_end && !keys_.empty()) keys_.pop_back();
    if (event == E::key && !keys_.empty() && !keys_.back().insert(parsed.get<std::string>()).second &&
        duplicate_.empty()) {
      duplicate_ = parsed.get<std::string>();
    }
    return true;
  }
  std::string duplicate_;

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

// The pointer goes into values and stays valid only while that entry is not removed.
const Entry* Dataset::Find(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

std::optional<std::int32_t> TypeCodeOf(std::string_view name) {
  for (const auto& row : kTypes) {
    if (row.name == name) return row.code;
  }
  return std::nullopt;
}

std::string_view TypeName(std::int32_t code) {
  for (const auto& row : kTypes) {
    if (row.code == code) return row.name;
  }
  // An unknown code gives an empty name.
  return "";
}

bool TypeHasSize(std::int32_t code) {
  for (const auto& row : kTypes) {
    if (row.code == code) return row.sized;
  }
  return false;
}

// Numbers are written bare and texts inside double quotes; an empty Value gives an empty string.
std::string ValueText(const Value& value) {
  if (value.empty()) return "";
  if (value.is_number()) return value.AsString();
  return "\"" + value.AsString() + "\"";
}

// Numbers compare as doubles, so an int32 5, a uint32 5 and a float 5.0 are equal, and two NaNs
// count as the same; text never equals a number, and empty equals only empty.
bool SameValue(const Value& a, const Value& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a.is_number() != b.is_number()) return false;
  if (!a.is_number()) return a.AsString() == b.AsString();
  const double x = a.AsDouble();
  const double y = b.AsDouble();
  return x == y || (std::isnan(x) && std::isnan(y));
}

Dataset ParseDataset(std::string_view bytes, const std::string& source) {
  Reader r(source);
  // Checked here as well as in the read, since bytes may come from elsewhere.
  if (bytes.size() > kMaxFileSize) r.Fail("", "is larger than " + std::to_string(kMaxFileSize) + " bytes");
  DuplicateKeys duplicates;
  Json doc;
  try {
    // std::ref lets the parser use this very callback, so duplicate_ can be read after the parse.
    doc = Json::parse(bytes.begin(), bytes.end(), std::ref(duplicates));
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string what = e.what();
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    r.Fail("", "not a data set (JSON): " + what);
  }
  // The duplicate is reported before any shape check, whatever depth it was found at.
  if (!duplicates.duplicate_.empty()) r.Fail("", "the key \"" + duplicates.duplicate_ + "\" appears twice");
  if (!doc.is_object()) r.Fail("", "not a data set: a JSON object is wanted");
  const std::string schema = r.Text(doc, "schema", "");
  // The schema must match exactly; a missing one fails in Text first.
  if (schema != kSchema) r.Fail("\"schema\"", "is \"" + schema + "\", not \"" + kSchema + "\"");

  Dataset d;
  const Json& device = r.Object(doc, "device", "");
  // Manufacturer id and device revision take one byte, device type two and device id three.
  d.device.manufacturer_id = static_cast<std::int32_t>(r.Whole(device, "manufacturerId", "\"device\"", 0, 0xFF));
  d.device.manufacturer = r.Text(device, "manufacturer", "\"device\"", false);
  d.device.device_type = static_cast<std::int32_t>(r.Whole(device, "deviceType", "\"device\"", 0, 0xFFFF));
  d.device.device_name = r.Text(device, "deviceName", "\"device\"", false);
  d.device.device_revision = static_cast<std::int32_t>(r.Whole(device, "deviceRevision", "\"device\"", 0, 0xFF));
  d.device.device_id = r.Whole(device, "deviceId", "\"device\"", 0, 0xFFFFFF);
  d.device.tag = r.Text(device, "tag", "\"device\"", false);
  r.OnlyKeys(device,
             {"manufacturerId", "manufacturer", "deviceType", "deviceName", "deviceRevision", "deviceId", "tag"},
             "\"device\"");

  const Json& module = r.Object(doc, "module", "");
  d.module.name = r.Text(module, "name", "\"module\"");
  d.module.version = r.Text(module, "version", "\"module\"");
  r.OnlyKeys(module, {"name", "version"}, "\"module\"");

  const Json& taken = r.Object(doc, "taken", "");
  d.taken.at = r.Text(taken, "at", "\"taken\"");
  d.taken.from = r.Text(taken, "from", "\"taken\"");
  r.OnlyKeys(taken, {"at", "from"}, "\"taken\"");

  const Json& values = r.Object(doc, "values", "");
  // The name is checked before the item, and messages for an entry name it in backticks, as
  // "`pv`".
  for (const auto& [name, item] : values.items()) {
    const std::string where = "`" + name + "`";
    if (!IsName(name)) r.Fail("\"values\"", "\"" + name.substr(0, kMaxName) + "\" is no variable name");
    if (!item.is_object()) r.Fail(where, "must be an object with \"type\" and \"value\"");
    Entry e;
    const std::string type = r.Text(item, "type", where);
    auto code = TypeCodeOf(type);
    if (!code) r.Fail(where, "unknown type \"" + type + "\"");
    e.type_code = *code;
    // Sized types need a size from 1 to 255; unsized types are refused if they have one.
    if (TypeHasSize(e.type_code)) {
      e.size = static_cast<std::int32_t>(r.Whole(item, "size", where, 1, kMaxSize));
    } else if (item.contains("size")) {
      r.Fail(where, "a " + type + " has no \"size\"");
    }
    // Read after the size, because the integer range depends on it.
    e.value = ReadValue(r, r.Member(item, "value", where), e.type_code, e.size, where);
    e.text = r.Text(item, "text", where, false);
    r.OnlyKeys(item, {"type", "size", "value", "text"}, where);
    d.values.emplace(name, std::move(e));
  }
  // Unknown top-level keys are checked last, so errors inside the sections are reported first.
  r.OnlyKeys(doc, {"schema", "device", "module", "taken", "values"}, "");
  return d;
}

std::string FormatDataset(const Dataset& d) {
  // ordered_json keeps keys in insertion order, so files come out in the layout ParseDataset
  // reads.
  Json doc;
  doc["schema"] = kSchema;
  doc["device"] = {{"manufacturerId", d.device.manufacturer_id},
                   {"manufacturer", d.device.manufacturer},
                   {"deviceType", d.device.device_type},
                   {"deviceName", d.device.device_name},
                   {"deviceRevision", d.device.device_revision},
                   {"deviceId", d.device.device_id},
                   {"tag", d.device.tag}};
  doc["module"] = {{"name", d.module.name}, {"version", d.module.version}};
  doc["taken"] = {{"at", d.taken.at}, {"from", d.taken.from}};
  Json values = Json::object();
  for (const auto& [name, e] : d.values) {
    Json item;
    item["type"] = std::string(TypeName(e.type_code));
    // Written only for sized types, as ParseDataset refuses a size on the others.
    if (TypeHasSize(e.type_code)) item["size"] = e.size;
    const Value& v = e.value;
    if (e.type_code == kFloat) {
      // Floats go through FloatJson so the text reads back to the same float, NaN and infinities
      // included.
      item["value"] = FloatJson(static_cast<float>(v.AsDouble()));
    } else if (!v.is_number()) {
      item["value"] = v.AsString();
    } else if (v.tag() == Value::Tag::kULong) {
      // Kept unsigned so values above the int32 maximum are not written negative.
      item["value"] = std::get<std::uint32_t>(v.storage());
    } else {
      item["value"] = v.AsLong();
    }
    // An empty text is left out; it reads back as empty because "text" is optional.
    if (!e.text.empty()) item["text"] = e.text;
    values[name] = std::move(item);
  }
  doc["values"] = std::move(values);
  // Texts that are not UTF-8 (a device's Latin-1 bytes) are written with replacement
  // characters rather than refused.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The read is capped at kMaxFileSize, and the path serves as the source in every message.
Dataset ReadDatasetFile(const std::string& path) { return ParseDataset(ReadWholeFile(path, kMaxFileSize), path); }

void WriteDatasetFile(const std::string& path, const Dataset& dataset) {
  WriteFileAtomically(path, FormatDataset(dataset));
}

}  // namespace gnx::dataset
