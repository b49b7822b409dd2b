// Where this library was loaded from, asked of the platform each time.
#pragma once

#include <string>

namespace gnx::module {

// The absolute path of the library file, also when the host loaded it by a relative path;
// empty when the platform cannot tell.
std::string LoadedLibraryFile();

}  // namespace gnx::module
