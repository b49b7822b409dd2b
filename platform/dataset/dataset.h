// A data set: one device's configuration as a file, to commission a replacement, to check a
// device against its approved configuration or to prepare settings before the device is on
// site.
//
// The file is JSON ("ddhost-dataset/1"):
//
//   {
//     "schema": "ddhost-dataset/1",
//     "device": {"manufacturerId": 90, "manufacturer": "Torvik+Almsted", "deviceType": 9,
//                "deviceName": "...", "deviceRevision": 7, "deviceId": 662316, "tag": "VANTORIS"},
//     "module": {"name": "GNXTAS_H5A090702", "version": "1.4.188.39"},
//     "taken": {"at": "2026-12-13T06:40:00Z", "from": "sim"},
//     "values": {
//       "alarm_selection_code_1": {"type": "enumerated", "size": 1, "value": 1, "text": "MIN. ALARM"},
//       "lower_range_value": {"type": "float", "value": 0.5},
//       "tag": {"type": "packed-ascii", "size": 8, "value": "PT-101"}
//     }
//   }
//
// Values are keyed by variable name, in name order. A float is written in its shortest
// single-precision form (and "nan", "inf", "-inf" as texts); integers and enumerations as
// whole numbers; texts and dates ("YYYY-MM-DD") as strings. "text" is the entry text of an
// enumeration in the language it was taken in; it is shown, never trusted.
//
// ParseDataset checks the file's own form only (it needs no module and never fails other
// than with gnx::Error naming the source); ValidateDataset (offline.h) checks every value
// against the module.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gnx/value.h"

namespace gnx::dataset {

inline constexpr const char* kSchema = "ddhost-dataset/1";

// Files larger than this are refused before they are read.
inline constexpr std::size_t kMaxFileSize = 16u << 20;

struct DeviceIdentity {
  std::int32_t manufacturer_id = 0;
  std::string manufacturer;  // the maker's name
  std::int32_t device_type = 0;
  std::string device_name;
  std::int32_t device_revision = 0;
  std::int64_t device_id = 0;
  std::string tag;
};

struct ModuleIdentity {
  std::string name;
  std::string version;
};

struct Taken {
  std::string at;    // UTC, "2026-12-13T06:40:00Z"
  std::string from;  // the device address it was read from, or "offline"
};

struct Entry {
  std::int32_t type_code = -1;  // TypeCode
  std::int32_t size = 0;        // bytes (characters for packed ASCII); 0 when the type has none
  Value value;                  // float, i32/u32 or text
  std::string text;             // an enumeration's entry text, when known
};

struct Dataset {
  DeviceIdentity device;
  ModuleIdentity module;
  Taken taken;
  std::map<std::string, Entry> values;

  const Entry* Find(const std::string& name) const;
};

// "float", "integer", "unsigned", "enumerated", "bit-enumerated", "index", "packed-ascii",
// "date"; nullopt/"" for what is none of them.
std::optional<std::int32_t> TypeCodeOf(std::string_view name);
std::string_view TypeName(std::int32_t code);
// Whether a value of this type carries a size in the file.
bool TypeHasSize(std::int32_t code);

// The text a user would type for `value` (values::ParseValue reads it back to the same):
// numbers in their shortest form, texts in double quotes.
std::string ValueText(const Value& value);

// Whether two values are the same setting: numbers by value (a NaN equals a NaN), texts
// exactly; an empty value equals only an empty one.
bool SameValue(const Value& a, const Value& b);

// Reads a data set from `bytes`; `source` names it in errors ("FILE: ..."). Throws
// gnx::Error for anything that is not a well-formed data set; never anything else.
Dataset ParseDataset(std::string_view bytes, const std::string& source);

// The file's text, ending in a newline.
std::string FormatDataset(const Dataset& dataset);

// Reads and parses a file; errors name the file.
Dataset ReadDatasetFile(const std::string& path);
// Writes the file atomically (WriteFileAtomically).
void WriteDatasetFile(const std::string& path, const Dataset& dataset);

}  // namespace gnx::dataset
