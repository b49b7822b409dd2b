// Small routines both sides of the plug-in boundary use.
#pragma once

#include <filesystem>

namespace gnx {

// The registry directory: GNX_REGISTRY_DIR, else $XDG_CONFIG_HOME/gnx/registry,
// else $HOME/.config/gnx/registry, else ./.gnx-registry.
std::filesystem::path RegistryDirectory();

}  // namespace gnx
