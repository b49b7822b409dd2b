/*
 * Opens a device-description shared library and creates its data model and kernel information
 * objects through the library's class factory, refusing a factory whose ABI version differs from
 * the host's. Open first checks the ELF header and program headers of a file given by path, then
 * resolves four entry points with dlopen and dlsym. FromEntryPoints does the same from entry
 * points already in the process. The destructor releases the objects before closing the library,
 * and FindRegistered locates a library through .reg files.
 */
#include "platform/loader/module_loader.h"

#include <dlfcn.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gnx/abi_support.h"

namespace gnx::host {

namespace {

// Formats a result as eight upper-case hex digits, so 255 reads "0x000000FF".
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
  // Adopting the factory here releases it on every throw below as well as on return.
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
  // The returned pointer is adopted as is; no extra AddRef is taken.
  return ComPtr<I>(static_cast<I*>(object));
}

}  // namespace

// The data model is created first, then the kernel information; either failure throws out of Open.
// Resources are optional and kept only when QueryInterface succeeds with a non-null pointer.
void LoadedModule::CreateObjects() {
  data_model_ = Create<IDDDataModel>(entry_.get_class_object, kClsidDDDataModel, kIidDataModel, "DDDataModel");
  kernel_information_ = Create<IKernelInformation>(entry_.get_class_object, kClsidKernelInformation,
                                                   kIidKernelInformation, "KernelInformation");
  void* res = nullptr;
  if (kernel_information_->QueryInterface(kIidModuleResources, &res) == kOk && res != nullptr) {
    resources_ = ComPtr<IModuleResources>(static_cast<IModuleResources*>(res));
  }
}

void CheckLibraryFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened is left for dlopen to report.
  if (!file) return;
  auto refuse = [&](const std::string& why) { throw LoadFailure(LoadError::kNotALibrary, path + " " + why); };
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) refuse("is a folder, not a library");
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(file.tellg());
  file.seekg(0);
  Elf64_Ehdr header{};
  // A short read still fills the bytes it got, so a file of at least four bytes carrying the ELF
  // magic is reported as cut short rather than as no ELF.
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) {
    if (size >= 4 && std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) == ELFMAG) {
      refuse("is cut short: " + std::to_string(size) + " bytes, not even a whole ELF header");
    }
    refuse("is not an ELF shared library");
  }
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG) {
    refuse("is not an ELF shared library");
  }
#if defined(__x86_64__)
  constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint16_t kMachine = EM_AARCH64;
#else
  constexpr std::uint16_t kMachine = EM_NONE;
#endif
  // On a machine with no known kMachine, the machine field goes unchecked; the file must still be
  // 64-bit little-endian.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      (kMachine != EM_NONE && header.e_machine != kMachine)) {
    refuse("is a library for another kind of machine");
  }
  if (header.e_type != ET_DYN) refuse("is an ELF file but no shared library");
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) refuse("has no usable program headers");
  const std::uint64_t headers_end = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  // Testing e_phoff against size first keeps the sum from wrapping: within the file, adding at
  // most 65535 headers cannot overflow 64 bits.
  if (header.e_phoff > size || headers_end > size) {
    refuse("is cut short: its program headers end at byte " + std::to_string(headers_end) + ", the file has " +
           std::to_string(size));
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  file.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!file.read(reinterpret_cast<char*>(segments.data()),
                 static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)))) {
    refuse("cannot be read in full");
  }
  for (const Elf64_Phdr& segment : segments) {
    const std::uint64_t end = segment.p_offset + segment.p_filesz;
    // end < p_offset catches a wrapped sum. A segment at offset 4096 with 8192 bytes in a
    // 10000-byte file ends at 12288 and is refused.
    if (segment.p_offset > size || end < segment.p_offset || end > size) {
      refuse("is cut short: a segment ends at byte " + std::to_string(end) + ", the file has " + std::to_string(size));
    }
  }
}

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path) {
  // A name without a slash is searched for by dlopen along the library path, so there is no file
  // here to inspect.
  if (path.find('/') != std::string::npos) CheckLibraryFile(path);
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
    // A null address counts as missing, and all four entry points are required; m's destructor
    // closes the handle on any throw.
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

// Only the class-object entry point is required here; handle_ stays null, so the destructor closes
// no library.
std::unique_ptr<LoadedModule> LoadedModule::FromEntryPoints(const EntryPoints& entry) {
  if (entry.get_class_object == nullptr) {
    throw LoadFailure(LoadError::kMissingSymbol, "no DllGetClassObject entry point");
  }
  std::unique_ptr<LoadedModule> m(new LoadedModule());
  m->entry_ = entry;
  m->CreateObjects();
  return m;
}

// In each .reg file, the last "library" line gives the path and any "class" line whose second word
// matches the wanted GUID string marks a hit. The first matching file in directory order, which
// the standard leaves unspecified, wins; a missing directory iterates as empty.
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

// The objects are released before dlclose, because their code lives in the library being closed.
LoadedModule::~LoadedModule() {
  resources_ = ComPtr<IModuleResources>();
  kernel_information_ = ComPtr<IKernelInformation>();
  data_model_ = ComPtr<IDDDataModel>();
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace gnx::host
