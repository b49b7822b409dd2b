// The value reader of --set, VAR=VALUE and the run scripts, on any text. An integer must read
// back as itself, a finite number as the same number, and a text as written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "gnx/value.h"
#include "platform/values/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using Tag = gnx::Value::Tag;

  const gnx::Value v = gnx::values::ParseValue(text);
  (void)v.Describe();
  const std::string printed = v.AsString();
  switch (v.tag()) {
    case Tag::kShort:
    case Tag::kLong:
      GNX_FUZZ_CHECK(gnx::values::ParseValue(printed) == v, "an integer does not read back as itself");
      break;
    case Tag::kDouble:
      if (std::isfinite(v.AsDouble())) {
        GNX_FUZZ_CHECK(gnx::values::ParseValue(printed).AsDouble() == v.AsDouble(),
                       "a number does not read back as the same number");
      }
      break;
    case Tag::kString:
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        GNX_FUZZ_CHECK(printed == text.substr(1, text.size() - 2), "a quoted text lost characters");
      } else {
        GNX_FUZZ_CHECK(printed == text, "an unquoted text is not kept as written");
      }
      break;
    default:
      GNX_FUZZ_CHECK(false, "a value of a tag the reader never makes");
  }

  const std::size_t eq = text.find('=');
  auto assignment = gnx::values::ParseAssignment(text);
  GNX_FUZZ_CHECK(assignment.has_value() == (eq != std::string_view::npos && eq > 0),
                 "an assignment was taken without a name and a '=', or refused with them");
  if (assignment) {
    GNX_FUZZ_CHECK(assignment->name == text.substr(0, eq), "the name is not what stands before the first '='");
    // Compared by their trace form: a NaN is not equal to itself.
    GNX_FUZZ_CHECK(assignment->value.Describe() == gnx::values::ParseValue(text.substr(eq + 1)).Describe(),
                   "an assignment's value is not read as a value alone");
  }
  return 0;
}
