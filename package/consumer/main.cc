// A host program built against the installed package: loads the module through the plug-in
// boundary and prints the device's name. The library path comes from the package
// (GNX_MODULE_FILE) unless one is given as the first argument.
#include <dlfcn.h>
#include <gnx/plugin.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : GNX_MODULE_FILE;
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "consumer: %s\n", ::dlerror());
    return 1;
  }
  auto get_class_object = reinterpret_cast<gnx::Result (*)(const gnx::Guid*, const gnx::Guid*, void**)>(
      ::dlsym(library, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    std::fprintf(stderr, "consumer: %s has no DllGetClassObject\n", path.c_str());
    return 1;
  }
  void* slot = nullptr;
  if (get_class_object(&gnx::kClsidKernelInformation, &gnx::kIidClassFactory, &slot) != gnx::kOk || slot == nullptr) {
    std::fprintf(stderr, "consumer: no class factory for the kernel information\n");
    return 1;
  }
  auto* factory = static_cast<gnx::IClassFactory*>(slot);
  int code = 1;
  if (factory->AbiVersion() != gnx::kAbiVersion) {
    std::fprintf(stderr, "consumer: the module has ABI version %u, this host %u\n", factory->AbiVersion(),
                 gnx::kAbiVersion);
  } else if (void* object = nullptr;
             factory->CreateInstance(gnx::kIidKernelInformation, &object) == gnx::kOk && object != nullptr) {
    auto* info = static_cast<gnx::IKernelInformation*>(object);
    std::printf("device: %s\nmodule: %s\n", info->DeviceName().c_str(), info->ServerName().c_str());
    info->Release();
    code = 0;
  } else {
    std::fprintf(stderr, "consumer: the kernel information could not be created\n");
  }
  factory->Release();
  ::dlclose(library);
  return code;
}
