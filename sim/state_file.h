// The state file: the transmitter's configuration kept between runs.
//
//   {"schema": "gnx-sim-state/1", "manufacturer_id": 90, "device_type": 9,
//    "configuration": {...}}
//
// A file that does not parse, has another schema or belongs to another kind of device is
// refused with an error naming the file; the caller then stops, so the file is never
// overwritten. Saving writes a temporary file in the same folder, flushes it to the disk and
// renames it over the old one, so a crash leaves either the old or the new state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/configuration.h"

namespace sim {

inline constexpr const char* kStateSchema = "gnx-sim-state/1";

// nullopt when the file does not exist. Throws sim::Error for anything else that is wrong.
std::optional<Configuration> LoadState(const std::string& path);
// The same for the text of the state file at `path`, already read; errors name the path.
Configuration ParseState(std::string_view text, const std::string& path);
// Throws sim::Error naming the file when it cannot be written; the old file stays.
void SaveState(const std::string& path, const Configuration& config);
// Writes `text` to `path` as SaveState writes a state: a temporary file beside it, flushed,
// renamed over it. Throws sim::Error naming `what` ("state file") and the file; the old file
// stays.
void SaveFileAtomically(const std::string& path, std::string_view text, std::string_view what);
// Whether `config` could be saved at `path` now: writes it to a temporary file beside it,
// flushes and removes it, and leaves `path` alone. Throws sim::Error as SaveState does.
void CheckSavable(const std::string& path, const Configuration& config);

}  // namespace sim
