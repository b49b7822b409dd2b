// Which module a host loads.
#pragma once

#include <memory>
#include <string>

#include "platform/loader/module_loader.h"

namespace gnx::host {

// The library file of this device's module.
inline constexpr const char* kModuleFileName = "GNXTAS_H5A090702.so";

// `requested` when it is not empty; else the module beside the running program (the build
// tree's layout, module/ next to the program, or the installed one, ../lib/gnx/ from it),
// else the registered one, else the one this host was built with. Throws LoadFailure.
std::unique_ptr<LoadedModule> OpenModule(const std::string& requested);

}  // namespace gnx::host
