// The four entry points of the component server.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "gnx/abi_support.h"
#include "gnx/plugin.h"
#include "module/frame/com_object.h"
#include "module/frame/identity.h"
#include "module/frame/loaded_file.h"

namespace gnx::module {

// A function-local static, so the counter is initialised on first use, whichever ComObject
// constructor or DllCanUnloadNow call comes first.
std::atomic<std::int32_t>& LiveObjects() {
  static std::atomic<std::int32_t> count{0};
  return count;
}

namespace {

template <IUnknown* (*Create)()>
class ClassFactory final : public ComObject<ClassFactory<Create>, IClassFactory> {
 public:
  static constexpr Guid kIid = kIidClassFactory;
  std::uint32_t AbiVersion() override { return kAbiVersion; }
  // Create returns an object holding one reference, a successful QueryInterface adds a second, and
  // Release drops the first. The caller ends with the only one (1, 2, then 1). On failure Release
  // takes the count from 1 to 0 and deletes the object, and *out stays null.
  Result CreateInstance(const Guid& iid, void** out) override {
    if (out == nullptr) return kPointer;
    *out = nullptr;
    IUnknown* object = Create();
    Result result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  }
};

IUnknown* CreateDataModel() { return NewDataModel(); }
IUnknown* CreateKernelInformation() { return NewKernelInformation(); }

std::filesystem::path LibraryPath() { return LoadedLibraryFile(); }

// DllRegisterServer and DllUnregisterServer both use this path, so they write and remove the same
// file.
std::filesystem::path EntryPath() { return RegistryDirectory() / (std::string(kLibraryName) + ".reg"); }

}  // namespace
}  // namespace gnx::module

using namespace gnx;          // NOLINT(google-build-using-namespace)
using namespace gnx::module;  // NOLINT(google-build-using-namespace)

// Factories count as live too, being ComObjects, so the library reports kOk only when no factory
// or object made here is still referenced.
extern "C" __attribute__((visibility("default"))) Result DllCanUnloadNow() {
  return LiveObjects().load() == 0 ? kOk : kSFalse;
}

extern "C" __attribute__((visibility("default"))) Result DllGetClassObject(const Guid* clsid, const Guid* iid,
                                                                           void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return kPointer;
  *out = nullptr;
  IUnknown* factory = nullptr;
  if (*clsid == kClsidDDDataModel) {
    factory = new ClassFactory<&CreateDataModel>();
  } else if (*clsid == kClsidKernelInformation) {
    factory = new ClassFactory<&CreateKernelInformation>();
  } else {
    return kClassNotAvailable;
  }
  // Same ownership handover as CreateInstance: the factory's initial reference is released after
  // QueryInterface took its own.
  Result result = factory->QueryInterface(*iid, out);
  factory->Release();
  return result;
}

// Writes the entry beside any others, through a temporary file, so a reader never sees half of it.
extern "C" __attribute__((visibility("default"))) Result DllRegisterServer() {
  std::filesystem::path library = LibraryPath();
  // With no library path there is nothing to record, so the call fails before touching the
  // registry directory.
  if (library.empty()) return kRegistryError;
  std::error_code ec;
  std::filesystem::path dir = RegistryDirectory();
  std::filesystem::create_directories(dir, ec);
  if (ec) return kRegistryError;
  std::filesystem::path entry = EntryPath();
  std::filesystem::path temp = entry;
  // The process id in the name keeps two processes registering at once from writing the same
  // temporary file, e.g. GNXTAS_H5A090702.reg.tmp.4242 beside GNXTAS_H5A090702.reg.
  temp += ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "library " << library.string() << "\n"
        << "threading apartment\n"
        << "class DDDataModel " << ToString(kClsidDDDataModel) << "\n"
        << "class KernelInformation " << ToString(kClsidKernelInformation) << "\n";
    // The enclosing block closes the stream before the rename below; a failed write shows up here
    // and removes the partial file.
    if (!out.flush()) {
      std::filesystem::remove(temp, ec);
      return kRegistryError;
    }
  }
  // Rename replaces an existing entry of the same name.
  std::filesystem::rename(temp, entry, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return kRegistryError;
  }
  return kOk;
}

extern "C" __attribute__((visibility("default"))) Result DllUnregisterServer() {
  std::error_code ec;
  // Remove reports no error for a file that does not exist, so unregistering twice still returns
  // kOk.
  std::filesystem::remove(EntryPath(), ec);
  return ec ? kRegistryError : kOk;
}
