#include "platform/loader/discovery.h"

#include <filesystem>

namespace gnx::host {
namespace {

std::filesystem::path SelfDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::unique_ptr<LoadedModule> OpenModule(const std::string& requested) {
  if (!requested.empty()) return LoadedModule::Open(requested);
  // The build tree puts the module in module/ beside the program; an installed tree in
  // GNX_MODULE_FROM_BIN (lib/gnx/ beside bin/) from the program's folder.
  const std::filesystem::path self = SelfDirectory();
  for (const std::filesystem::path& place : {self / "module", self / GNX_MODULE_FROM_BIN}) {
    const auto file = place / kModuleFileName;
    std::error_code ec;
    if (!self.empty() && std::filesystem::exists(file, ec)) return LoadedModule::Open(file.lexically_normal().string());
  }
  try {
    return LoadedModule::Open(LoadedModule::FindRegistered(kClsidDDDataModel));
  } catch (const LoadFailure& e) {
    if (e.error() != LoadError::kNotRegistered) throw;
  }
  return LoadedModule::Open(GNX_MODULE_FILE);
}

}  // namespace gnx::host
