#include "platform/loader/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gnx/abi_support.h"

namespace gnx::host {

const char* LoadErrorName(LoadError e) {
  switch (e) {
    case LoadError::kNone:
      return "none";
    case LoadError::kOpenFailed:
      return "cannot open the library";
    case LoadError::kMissingSymbol:
      return "missing entry point";
    case LoadError::kVersionMismatch:
      return "ABI version mismatch";
    case LoadError::kEmptySlot:
      return "empty slot";
    case LoadError::kNoClass:
      return "class not available";
    case LoadError::kNotRegistered:
      return "class not registered";
  }
  return "?";
}

namespace {

std::string Hex(Result r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(r));
  return buf;
}

// Creates one object through the module's class factory.
template <class I>
ComPtr<I> Create(GetClassObjectFn get, const Guid& clsid, const Guid& iid, const char* what) {
  void* raw = nullptr;
  Result r = get(&clsid, &kIidClassFactory, &raw);
  if (r != kOk) {
    throw LoadFailure(LoadError::kNoClass, std::string("no class factory for ") + what + " (" + Hex(r) + ")");
  }
  if (raw == nullptr) {
    throw LoadFailure(LoadError::kEmptySlot, std::string("DllGetClassObject gave no class factory for ") + what);
  }
  ComPtr<IClassFactory> factory(static_cast<IClassFactory*>(raw));
  if (std::uint32_t v = factory->AbiVersion(); v != kAbiVersion) {
    throw LoadFailure(LoadError::kVersionMismatch, std::string(what) + " speaks ABI version " + std::to_string(v) +
                                                       ", this host speaks " + std::to_string(kAbiVersion));
  }
  void* object = nullptr;
  r = factory->CreateInstance(iid, &object);
  if (r != kOk) {
    throw LoadFailure(LoadError::kNoClass, std::string("cannot create ") + what + " (" + Hex(r) + ")");
  }
  if (object == nullptr) throw LoadFailure(LoadError::kEmptySlot, std::string("the factory gave no ") + what);
  return ComPtr<I>(static_cast<I*>(object));
}

}  // namespace

void LoadedModule::CreateObjects() {
  data_model_ = Create<IDDDataModel>(entry_.get_class_object, kClsidDDDataModel, kIidDataModel, "DDDataModel");
  kernel_information_ = Create<IKernelInformation>(entry_.get_class_object, kClsidKernelInformation,
                                                   kIidKernelInformation, "KernelInformation");
  void* res = nullptr;
  if (kernel_information_->QueryInterface(kIidModuleResources, &res) == kOk && res != nullptr) {
    resources_ = ComPtr<IModuleResources>(static_cast<IModuleResources*>(res));
  }
}

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path) {
  std::unique_ptr<LoadedModule> m(new LoadedModule());
  m->path_ = path;
  m->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m->handle_ == nullptr) {
    const char* why = dlerror();
    throw LoadFailure(LoadError::kOpenFailed, "cannot open " + path + ": " + (why ? why : "unknown reason"));
  }
  auto sym = [&](const char* name) {
    dlerror();
    void* p = dlsym(m->handle_, name);
    if (p == nullptr) {
      throw LoadFailure(LoadError::kMissingSymbol, path + " does not export " + name);
    }
    return p;
  };
  m->entry_.get_class_object = reinterpret_cast<GetClassObjectFn>(sym("DllGetClassObject"));
  m->entry_.can_unload_now = reinterpret_cast<PlainEntryFn>(sym("DllCanUnloadNow"));
  m->entry_.register_server = reinterpret_cast<PlainEntryFn>(sym("DllRegisterServer"));
  m->entry_.unregister_server = reinterpret_cast<PlainEntryFn>(sym("DllUnregisterServer"));
  m->CreateObjects();
  return m;
}

std::unique_ptr<LoadedModule> LoadedModule::FromEntryPoints(const EntryPoints& entry) {
  if (entry.get_class_object == nullptr) {
    throw LoadFailure(LoadError::kMissingSymbol, "no DllGetClassObject entry point");
  }
  std::unique_ptr<LoadedModule> m(new LoadedModule());
  m->entry_ = entry;
  m->CreateObjects();
  return m;
}

std::string LoadedModule::FindRegistered(const Guid& clsid) {
  std::error_code ec;
  std::filesystem::path dir = RegistryDirectory();
  const std::string wanted = ToString(clsid);
  for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
    if (file.path().extension() != ".reg") continue;
    std::ifstream in(file.path());
    std::string line, library;
    bool has_class = false;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "library") {
        std::getline(words >> std::ws, library);
      } else if (key == "class") {
        std::string name, id;
        words >> name >> id;
        has_class = has_class || id == wanted;
      }
    }
    if (has_class && !library.empty()) return library;
  }
  throw LoadFailure(LoadError::kNotRegistered, "no module in " + dir.string() + " registers " + wanted);
}

LoadedModule::~LoadedModule() {
  resources_ = ComPtr<IModuleResources>();
  kernel_information_ = ComPtr<IKernelInformation>();
  data_model_ = ComPtr<IDDDataModel>();
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace gnx::host
