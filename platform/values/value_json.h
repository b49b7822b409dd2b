// The one JSON form of a value, for every JSON the host writes (the dump, transcripts, the
// verbs' --json): null for empty, a number for a number, a string otherwise. A single shows
// its own shortest decimal (0.1, not 0.10000000149011612); a number JSON cannot hold (inf,
// nan) is written as its text.
#pragma once

#include <nlohmann/json.hpp>

#include "gnx/value.h"

namespace gnx::values {

nlohmann::ordered_json ValueJson(const Value& v);

}  // namespace gnx::values
