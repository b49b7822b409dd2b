// Loading the module through its four entry points, and every way that can fail.
#include "platform/loader/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>

#include "gnx/abi_support.h"

namespace gnx::host {
namespace {

namespace fs = std::filesystem;

// Runs f and returns the LoadError carried by a thrown LoadFailure, or kNone when f returns
// normally. Any other exception type is not caught here and fails the test, so a case that throws
// something else is never counted as a match.
LoadError ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const LoadFailure& e) {
    return e.error();
  }
  return LoadError::kNone;
}

// Open loads the library named by the GNX_MODULE_FILE macro. The expected device name and a
// non-null but empty compiler attribute collection show that both the kernel information and the
// data model objects were obtained from the module.
TEST(ModuleLoaderTest, OpensTheBuiltModuleThroughDlopen) {
  auto module = LoadedModule::Open(GNX_MODULE_FILE);
  EXPECT_EQ(module->kernel_information().DeviceName(), "Vantoris S / xQV x3x / V7.1");
  KeyedCollectionPtr attrs = module->data_model().GetCompilerAttrs();
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->size(), 0u);
}

TEST(ModuleLoaderTest, ExportsExactlyTheFourEntryPoints) {
  // RTLD_LOCAL keeps the module's symbols out of the global namespace, so dlsym on this handle
  // sees only what the library itself exports.
  void* h = dlopen(GNX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  }
  // Nothing of the module's inside is visible.
  for (const char* name : {"_ZN3gnx6module12NewDataModelEv", "_ZN3gnx6module6RShiftERKNS_5ValueEi"}) {
    // The two internal names are looked up in mangled form, as the dynamic symbol table would list
    // them; a null result means they are not exported.
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  }
  dlclose(h);
}

// The trace is: fresh module gives kOk, a live factory gives kSFalse, and a created instance keeps
// it at kSFalse after the factory is released. Only when the instance is released as well does it
// return to kOk.
TEST(ModuleLoaderTest, CanUnloadOnlyWhenNoObjectIsAlive) {
  void* h = dlopen(GNX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto can_unload = reinterpret_cast<PlainEntryFn>(dlsym(h, "DllCanUnloadNow"));
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
  EXPECT_EQ(can_unload(), kOk);
  void* factory = nullptr;
  ASSERT_EQ(get(&kClsidKernelInformation, &kIidClassFactory, &factory), kOk);
  EXPECT_EQ(can_unload(), kSFalse);
  void* info = nullptr;
  ASSERT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(kIidKernelInformation, &info), kOk);
  // Releasing the factory before the instance checks that each live object is counted on its own,
  // not just the factory.
  static_cast<IClassFactory*>(factory)->Release();
  EXPECT_EQ(can_unload(), kSFalse);
  static_cast<IKernelInformation*>(info)->Release();
  EXPECT_EQ(can_unload(), kOk);
  dlclose(h);
}

TEST(ModuleLoaderTest, UnknownClassesAndInterfacesAreRefused) {
  void* h = dlopen(GNX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
  // out starts as a non-null sentinel so the test can show that a refused call clears the output
  // pointer.
  void* out = reinterpret_cast<void*>(1);
  // An interface id passed as the class id gives kClassNotAvailable. A known class asked for a
  // non-factory interface gives kNoInterface, and a null output pointer gives kPointer.
  EXPECT_EQ(get(&kIidDataModel, &kIidClassFactory, &out), kClassNotAvailable);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(get(&kClsidDDDataModel, &kIidDataModel, &out), kNoInterface);
  EXPECT_EQ(get(&kClsidDDDataModel, &kIidClassFactory, nullptr), kPointer);
  ASSERT_EQ(get(&kClsidDDDataModel, &kIidClassFactory, &out), kOk);
  auto* factory = static_cast<IClassFactory*>(out);
  void* obj = nullptr;
  // The data model's factory refuses the kernel information interface and leaves obj null.
  EXPECT_EQ(factory->CreateInstance(kIidKernelInformation, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  factory->Release();
  dlclose(h);
}

// Class objects a broken module could hand out.
class OldFactory final : public IClassFactory {
 public:
  Result QueryInterface(const Guid&, void**) override { return kNoInterface; }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  // Reporting one version above kAbiVersion is what makes FromEntryPoints fail with
  // kVersionMismatch. AddRef and Release return fixed counts because these factories are static
  // globals that are never freed.
  std::uint32_t AbiVersion() override { return kAbiVersion + 1; }
  Result CreateInstance(const Guid&, void** out) override {
    *out = nullptr;
    return kOk;
  }
};
// The fake entry points below hand out the address of this static instance, so nothing owns or
// deletes it.
OldFactory g_old_factory;

class EmptyFactory final : public IClassFactory {
 public:
  Result QueryInterface(const Guid&, void**) override { return kNoInterface; }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::uint32_t AbiVersion() override { return kAbiVersion; }
  Result CreateInstance(const Guid&, void** out) override {
    *out = nullptr;  // claims success, hands out nothing
    return kOk;
  }
};
EmptyFactory g_empty_factory;

// Each fake DllGetClassObject ignores the requested class and interface and returns kOk, so the
// loader must detect the broken result on its own.
Result OldModule(const Guid*, const Guid*, void** out) {
  *out = static_cast<IClassFactory*>(&g_old_factory);
  return kOk;
}
Result EmptyModule(const Guid*, const Guid*, void** out) {
  *out = static_cast<IClassFactory*>(&g_empty_factory);
  return kOk;
}
// A success code with a null factory is reported as kEmptySlot, the same as a factory whose
// CreateInstance yields null.
Result NoFactoryModule(const Guid*, const Guid*, void** out) {
  *out = nullptr;
  return kOk;
}

TEST(ModuleLoaderTest, EachFailureHasItsOwnError) {
  EXPECT_EQ(ErrorOf([] { LoadedModule::Open("/nonexistent/GNXTAS_H5A090702.so"); }), LoadError::kOpenFailed);
  EXPECT_EQ(ErrorOf([] { LoadedModule::Open("libm.so.6"); }), LoadError::kMissingSymbol);
  // FromEntryPoints takes function pointers directly, so the post-load checks are exercised
  // without any library file; an empty set lacks DllGetClassObject.
  EXPECT_EQ(ErrorOf([] { LoadedModule::FromEntryPoints({}); }), LoadError::kMissingSymbol);
  EXPECT_EQ(ErrorOf([] { LoadedModule::FromEntryPoints({.get_class_object = &OldModule}); }),
            LoadError::kVersionMismatch);
  EXPECT_EQ(ErrorOf([] { LoadedModule::FromEntryPoints({.get_class_object = &EmptyModule}); }), LoadError::kEmptySlot);
  EXPECT_EQ(ErrorOf([] { LoadedModule::FromEntryPoints({.get_class_object = &NoFactoryModule}); }),
            LoadError::kEmptySlot);
}

// A file that is no library, or one cut short, is refused before the system loader sees it
// (which would die of SIGBUS on a cut library).
TEST(ModuleLoaderTest, ADamagedOrForeignFileIsNotALibrary) {
  std::ifstream in(GNX_MODULE_FILE, std::ios::binary);
  // The whole built library is read into memory; every case below is this image cut short or with
  // a few header bytes overwritten.
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // The image must be longer than 8192 bytes for the first case to truncate it inside a segment.
  ASSERT_GT(whole.size(), 8192u);
  // with copies the image and overwrites bytes.size() bytes at offset, keeping the length
  // unchanged; the field offsets come from <elf.h>.
  auto with = [&](std::size_t offset, std::string bytes) {
    std::string out = whole;
    out.replace(offset, bytes.size(), bytes);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Each case pairs the bytes to write with the text that must follow the file's path in the
  // message. The three-byte case splits its literal because E is a hex digit and would otherwise
  // be absorbed into the \x escape.
  const Case cases[] = {
      {"cut at 8192 bytes", whole.substr(0, 8192), "is cut short: a segment ends at byte"},
      {"cut inside the program headers", whole.substr(0, 80), "is cut short: its program headers end at byte"},
      {"cut inside the ELF header", whole.substr(0, 40), "is cut short: 40 bytes, not even a whole ELF header"},
      {"empty", "", "is not an ELF shared library"},
      {"three bytes",
       "\x7f"
       "EL",
       "is not an ELF shared library"},
      {"text", "library /tmp/x.so\nclass DDDataModel\n", "is not an ELF shared library"},
      {"32-bit", with(EI_CLASS, std::string(1, ELFCLASS32)), "is a library for another kind of machine"},
      {"big-endian", with(EI_DATA, std::string(1, ELFDATA2MSB)), "is a library for another kind of machine"},
      {"a program, not a library", with(offsetof(Elf64_Ehdr, e_type), std::string("\x02\x00", 2)),
       "is an ELF file but no shared library"},
      {"program headers of another size", with(offsetof(Elf64_Ehdr, e_phentsize), std::string("\x20\x00", 2)),
       "has no usable program headers"},
      {"program headers far beyond the end", with(offsetof(Elf64_Ehdr, e_phoff), std::string("\x00\x00\x00\x40", 4)),
       "is cut short: its program headers end at byte"},
  };
  // One temporary file is reused for every case, and trunc rewrites it each time.
  fs::path file = fs::path(::testing::TempDir()) / "gnx-damaged.so";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary ofstream closes at the end of the statement, so the bytes are flushed before
    // Open reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    try {
      LoadedModule::Open(file.string());
      ADD_FAILURE() << "opened";
    } catch (const LoadFailure& e) {
      EXPECT_EQ(e.error(), LoadError::kNotALibrary);
      // what() must contain the path, a space and the case's message, not merely equal the
      // message.
      EXPECT_NE(std::string(e.what()).find(file.string() + " " + c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ErrorOf([&] { LoadedModule::Open(fs::path(::testing::TempDir()).string()); }), LoadError::kNotALibrary)
      << "a folder";
  // Writing the intact image back to the same path shows the refusals came from the damage, not
  // from where the file lives or what it is called.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
  EXPECT_EQ(LoadedModule::Open(file.string())->kernel_information().ManufacturerName(), "Torvik+Almsted")
      << "an intact copy loads";
  fs::remove(file);
}

class RegistryTest : public ::testing::Test {
 protected:
  // GNX_REGISTRY_DIR is pointed at a fresh per-process folder so registration writes there. The
  // earlier value, or its absence, is restored in TearDown.
  void SetUp() override {
    // The pid keeps concurrent test processes apart, and remove_all clears what an earlier run
    // left behind.
    dir_ = fs::temp_directory_path() / ("gnx-registry-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    const char* old = std::getenv("GNX_REGISTRY_DIR");
    old_ = old ? old : "";
    // had_old_ separates an unset variable from one set to an empty string, so TearDown unsets it
    // rather than setting it to "".
    had_old_ = old != nullptr;
    ::setenv("GNX_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      ::setenv("GNX_REGISTRY_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("GNX_REGISTRY_DIR");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_;
  bool had_old_ = false;
};

TEST_F(RegistryTest, RegisterFindCreateUnregister) {
  auto module = LoadedModule::Open(GNX_MODULE_FILE);
  EXPECT_EQ(ErrorOf([] { LoadedModule::FindRegistered(kClsidDDDataModel); }), LoadError::kNotRegistered);
  ASSERT_EQ(module->entry().register_server(), kOk);
  // The entry file is named after the module's base name with a .reg extension.
  fs::path entry = dir_ / "GNXTAS_H5A090702.reg";
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("threading apartment"), std::string::npos) << text;

  std::string path = LoadedModule::FindRegistered(kClsidKernelInformation);
  // canonical compares resolved paths, so a relative or symlinked GNX_MODULE_FILE still matches.
  EXPECT_EQ(fs::canonical(path), fs::canonical(GNX_MODULE_FILE));
  auto again = LoadedModule::Open(LoadedModule::FindRegistered(kClsidDDDataModel));
  EXPECT_EQ(again->kernel_information().ManufacturerName(), "Torvik+Almsted");

  // Registering twice leaves one entry; unregistering removes it.
  ASSERT_EQ(module->entry().register_server(), kOk);
  // Exactly one file must be in the folder after the second registration.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  ASSERT_EQ(module->entry().unregister_server(), kOk);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(ErrorOf([] { LoadedModule::FindRegistered(kClsidDDDataModel); }), LoadError::kNotRegistered);
  EXPECT_EQ(module->entry().unregister_server(), kOk) << "removing what is not there is no error";
}

TEST_F(RegistryTest, ADamagedEntryIsNotAMatch) {
  fs::create_directories(dir_);
  // Neither file may match. broken.reg has no library path and an unparsable class id. other.txt
  // is well formed but lacks the .reg extension.
  std::ofstream(dir_ / "broken.reg") << "library\nclass DDDataModel not-a-guid\n\x01\x02";
  std::ofstream(dir_ / "other.txt") << "library /tmp/x.so\nclass DDDataModel " << ToString(kClsidDDDataModel) << "\n";
  EXPECT_EQ(ErrorOf([] { LoadedModule::FindRegistered(kClsidDDDataModel); }), LoadError::kNotRegistered);
}

TEST(GuidTest, RoundTripsAndRejectsGarbage) {
  Guid g{};
  ASSERT_TRUE(ParseGuid(ToString(kClsidDDDataModel), &g));
  EXPECT_EQ(g, kClsidDDDataModel);
  EXPECT_NE(kClsidDDDataModel, kClsidKernelInformation);
  // The rejected strings are: empty, empty braces, a missing closing brace, no braces at all, a
  // non-hex digit, and trailing text after the closing brace.
  for (const char* bad : {"", "{}", "{6B1F3C20-5A09-4702-9D1E-474E58544153", "6B1F3C20-5A09-4702-9D1E-474E58544153",
                          "{6B1F3C20-5A09-4702-9D1E-474E5854415Z}", "{6B1F3C20-5A09-4702-9D1E-474E58544153}x"}) {
    EXPECT_FALSE(ParseGuid(bad, &g)) << bad;
  }
}

}  // namespace
}  // namespace gnx::host
