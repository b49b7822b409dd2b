// Loads a device-description module and creates its two objects, with a distinct error for
// every way that can fail: the library will not open, an entry point is missing, the
// module was built for another ABI version, or an entry point hands back an empty slot.
#pragma once

#include <memory>
#include <string>

#include "gnx/plugin.h"

namespace gnx::host {

// Holds one reference to a module object and releases it at the end.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(I* p) : p_(p) {}  // adopts the reference
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  I& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

enum class LoadError {
  kNone,
  kOpenFailed,
  kNotALibrary,  // the file is no shared library for this host, or is cut short
  kMissingSymbol,
  kVersionMismatch,
  kEmptySlot,
  kNoClass,
  kNotRegistered,
};

class LoadFailure : public std::runtime_error {
 public:
  LoadFailure(LoadError error, const std::string& message) : std::runtime_error(message), error_(error) {}
  LoadError error() const { return error_; }

 private:
  LoadError error_;
};

using GetClassObjectFn = Result (*)(const Guid*, const Guid*, void**);
using PlainEntryFn = Result (*)();

struct EntryPoints {
  GetClassObjectFn get_class_object = nullptr;
  PlainEntryFn can_unload_now = nullptr;
  PlainEntryFn register_server = nullptr;
  PlainEntryFn unregister_server = nullptr;
};

// Throws LoadFailure kNotALibrary unless the file at `path` is an ELF shared library for
// this machine whose program headers, and the file parts they map, lie inside the file.
// A file that cannot be read is left to the loader's own error (kOpenFailed).
void CheckLibraryFile(const std::string& path);

// A loaded module with its data model and identity objects. Releases the objects before
// the library is closed.
class LoadedModule {
 public:
  // Opens the library at `path` (dlopen) and creates both objects; throws LoadFailure. A
  // path with a "/" is checked first (CheckLibraryFile): the system loader would crash on
  // a file cut short.
  static std::unique_ptr<LoadedModule> Open(const std::string& path);
  // The same from entry points already in this process (a module linked in statically).
  static std::unique_ptr<LoadedModule> FromEntryPoints(const EntryPoints& entry);
  // Finds the library that registered `clsid` in the registry directory; throws kNotRegistered.
  static std::string FindRegistered(const Guid& clsid);

  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  IDDDataModel& data_model() { return *data_model_; }
  IKernelInformation& kernel_information() { return *kernel_information_; }
  // The library's resources (version, strings, icons), or null when it offers none.
  IModuleResources* resources() { return resources_.get(); }
  const EntryPoints& entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  LoadedModule() = default;
  void CreateObjects();
  void* handle_ = nullptr;
  std::string path_;
  EntryPoints entry_;
  ComPtr<IDDDataModel> data_model_;
  ComPtr<IKernelInformation> kernel_information_;
  ComPtr<IModuleResources> resources_;
};

}  // namespace gnx::host
