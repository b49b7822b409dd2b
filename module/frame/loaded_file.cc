#include "module/frame/loaded_file.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace gnx::module {
namespace {

// The file mapped at `address` in this process, from the kernel's own record of mappings:
// it holds the absolute path whatever the host passed to the loader.
std::string MappedFile(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, path;
    unsigned long inode = 0;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    auto dash = range.find('-');
    if (dash == std::string::npos || path.empty() || path.front() != '/') continue;
    std::uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    std::uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= from && address < to) return path;
  }
  return {};
}

}  // namespace

std::string LoadedLibraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadedLibraryFile), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string file = info.dli_fname;
  if (!file.empty() && file.front() == '/') return file;
  if (std::string mapped = MappedFile(reinterpret_cast<std::uintptr_t>(&LoadedLibraryFile)); !mapped.empty()) {
    return mapped;
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

}  // namespace gnx::module
