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
  auto beside = SelfDirectory() / "module" / kModuleFileName;
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return LoadedModule::Open(beside.string());
  try {
    return LoadedModule::Open(LoadedModule::FindRegistered(kClsidDDDataModel));
  } catch (const LoadFailure& e) {
    if (e.error() != LoadError::kNotRegistered) throw;
  }
  return LoadedModule::Open(GNX_MODULE_FILE);
}

}  // namespace gnx::host
