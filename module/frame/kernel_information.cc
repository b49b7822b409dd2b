// KernelInformation: who the device is, where the module was loaded from, and the
// library's resources.
#include <string>

#include "module/frame/com_object.h"
#include "module/frame/identity.h"
#include "module/frame/loaded_file.h"

namespace gnx::module {
namespace {

// One object serves both interfaces: QueryExtra hands out the IModuleResources view as a cast of
// this same object, not as a second object.
class KernelInformation final : public ComObject<KernelInformation, IKernelInformation>, public IModuleResources {
 public:
  static constexpr Guid kIid = kIidKernelInformation;

  // Answers only kIidModuleResources; for any other iid it returns false and leaves out untouched.
  bool QueryExtra(const Guid& iid, void** out) {
    if (!(iid == kIidModuleResources)) return false;
    *out = static_cast<IModuleResources*>(this);
    return true;
  }
  // IModuleResources shares the object's reference count.
  Result QueryInterface(const Guid& iid, void** out) override {
    return ComObject<KernelInformation, IKernelInformation>::QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return ComObject<KernelInformation, IKernelInformation>::AddRef(); }
  std::uint32_t Release() override { return ComObject<KernelInformation, IKernelInformation>::Release(); }

  std::shared_ptr<Picture> ManufacturerIcon() override { return Icon(kManufacturerIconId); }
  std::string ManufacturerName() override { return std::string(kManufacturerName); }
  std::shared_ptr<Picture> DeviceIcon() override { return Icon(kDeviceIconId); }
  std::string DeviceName() override { return std::string(kDeviceName); }
  std::string DeviceDescription() override { return std::string(kDeviceDescription); }
  std::string ExternalHelpFile() override {
    // An empty help file name gives an empty result rather than a bare "<folder>/".
    if (kExternalHelpFileName.empty()) return {};
    return ServerPath() + "/" + std::string(kExternalHelpFileName);
  }
  std::string StdMenuEntry(std::int32_t menu_id) override {
    // Linear search of kStdMenuEntries: the first row with a matching id wins, and an id found in
    // no row gives an empty string.
    for (const StdMenuRow& row : kStdMenuEntries) {
      if (row.menu_id == menu_id) return std::string(row.menu);
    }
    return {};
  }
  std::string ExtMenuEntry(std::int32_t) override { return {}; }
  // Writes none of its output arguments, so whatever the caller put there stays.
  void GetExtMenuDescription(std::int32_t, std::int32_t&, std::string&, std::string&) override {}
  // Cuts the loaded file's path at its last slash: "/opt/m/x.so" gives "/opt/m", "/x.so" gives
  // "/", and a path with no slash gives ".", so the result is never empty.
  std::string ServerPath() override {
    std::string file = LoadedLibraryFile();
    std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
  }
  // Takes the part after the last slash, or the whole path when it has none; an empty path from
  // LoadedLibraryFile gives an empty name.
  std::string ServerName() override {
    std::string file = LoadedLibraryFile();
    std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
  }
  std::string GetLocalVersion() override {
    // The result always starts with one blank before the product version text.
    std::string version(1, ' ');
    return version.append(kProductVersion);
  }

  const VersionInfo& Version() override { return kVersionInfo; }
  std::string String(std::int32_t id) override { return id == kMakerStringId ? std::string(kMakerString) : ""; }
  // Builds a new Picture on every call, so two calls never share one; ids other than the two icon
  // ids give null.
  std::shared_ptr<Picture> Icon(std::int32_t id) override {
    if (id == kManufacturerIconId) return std::make_shared<Picture>(ManufacturerIconImage());
    if (id == kDeviceIconId) return std::make_shared<Picture>(DeviceIconImage());
    return nullptr;
  }
};

}  // namespace

IKernelInformation* NewKernelInformation() { return new KernelInformation(); }

}  // namespace gnx::module
