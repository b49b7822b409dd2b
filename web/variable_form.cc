/*
 * Maps a type code to an entry-field kind by scanning a fixed table, and turns a TypeSpec's ranges
 * and enumeration entries into JSON arrays, with texts resolved to one language. The functions
 * share no state and need no call order.
 */
#include "web/variable_form.h"

#include <iterator>

#include "gnx/host.h"
#include "platform/text/multilang.h"
#include "platform/values/value_json.h"

namespace gnx::web {
namespace {

using values::ValueJson;

struct KindRow {
  std::int32_t code;
  const char* kind;
};
// Both kInteger and kIndex give "integer", so one kind can come from two codes.
constexpr KindRow kKinds[] = {
    {kFloat, "float"},           {kInteger, "integer"}, {kUnsignedInteger, "unsigned"}, {kEnumerated, "enum"},
    {kBitEnumerated, "bitenum"}, {kIndex, "integer"},   {kPackedAscii, "text"},         {kDate, "date"},
};
static_assert(std::size(kKinds) == 8, "one row per TypeCode");

Json TextOrNull(const std::optional<std::string>& text, const std::string& language) {
  // A missing text becomes JSON null, not an empty string.
  return text ? Json(text::Select(*text, language)) : Json();
}

}  // namespace

const char* FormKind(std::int32_t type_code) {
  for (const auto& row : kKinds) {
    if (row.code == type_code) return row.kind;
  }
  // Any code not in the table, such as -1, falls through to "other".
  return "other";
}

Json FormRanges(const ref::TypeSpec& type) {
  Json ranges = Json::array();
  for (const auto& [index, range] : type.ranges) {
    ranges.push_back(
        {{"min", range.min ? ValueJson(*range.min) : Json()}, {"max", range.max ? ValueJson(*range.max) : Json()}});
  }
  return ranges;
}

Json FormEntries(const ref::TypeSpec& type, const std::string& language) {
  Json entries = Json::array();
  for (const auto& [value, entry] : type.enum_values) {
    // Entries whose stored object is not an EnumValue are skipped without notice.
    const auto* e = dynamic_cast<const ref::EnumValue*>(entry.get());
    if (!e) continue;
    entries.push_back({{"value", ValueJson(value)},
                       {"text", TextOrNull(e->description, language)},
                       {"help", TextOrNull(e->help, language)}});
  }
  // Bit entries follow the plain ones, so a type holding both lists its plain values first.
  for (const auto& [mask, entry] : type.bit_enum_values) {
    const auto* e = dynamic_cast<const ref::BitEnumValue*>(entry.get());
    if (!e) continue;
    entries.push_back({{"value", ValueJson(mask)},
                       {"text", TextOrNull(e->description, language)},
                       {"help", TextOrNull(e->help, language)}});
  }
  return entries;
}

}  // namespace gnx::web
