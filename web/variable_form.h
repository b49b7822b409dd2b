// What a page needs to offer a variable for editing, read from its type: the kind of entry
// field, the ranges a value must lie in, an enumeration's entries. Shared by the variable
// route and the edit dialogs of methods.
#pragma once

#include <cstdint>
#include <string>

#include "platform/reference/records.h"
#include "web/http.h"

namespace gnx::web {

// "float", "integer", "unsigned", "enum", "bitenum", "date", "text" or "other" for a TypeCode
// (-1 when the module gives none).
const char* FormKind(std::int32_t type_code);

// [{"min", "max"}], a bound the module leaves open null.
Json FormRanges(const ref::TypeSpec& type);

// An enumeration's entries [{"value", "text", "help"}] (its bits for a bit enumeration), the
// texts in `language`; [] for other types.
Json FormEntries(const ref::TypeSpec& type, const std::string& language);

}  // namespace gnx::web
