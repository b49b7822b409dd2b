// Files written whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace gnx::dataset {

// Writes `contents` to a temporary file in the folder of `path`, syncs it, renames it over
// `path` and syncs the folder. An interrupted write (a crash, SIGKILL, a full disk) leaves
// either the old file or the complete new one at `path`, never a partial or an empty one.
// A file replaced keeps its permission bits; a new one gets 0666 less the umask. Throws
// gnx::Error naming the file and the reason; the old file is then untouched.
void WriteFileAtomically(const std::string& path, std::string_view contents);

// The whole file, at most `limit` bytes; throws gnx::Error naming the file.
std::string ReadWholeFile(const std::string& path, std::size_t limit);

}  // namespace gnx::dataset
