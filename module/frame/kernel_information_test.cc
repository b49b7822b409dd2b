// The device's identity as KernelInformation answers it, through the loaded library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/loader/module_loader.h"

namespace gnx::module {
namespace {

// Each test loads the built module afresh from GNX_MODULE_FILE, and info() reaches
// KernelInformation through it, so the reference stays valid only while module_ holds the module.
class KernelInformationTest : public ::testing::Test {
 protected:
  void SetUp() override { module_ = host::LoadedModule::Open(GNX_MODULE_FILE); }
  IKernelInformation& info() { return module_->kernel_information(); }
  std::unique_ptr<host::LoadedModule> module_;
};

TEST_F(KernelInformationTest, IdentityTexts) {
  EXPECT_EQ(info().ManufacturerName(), "Torvik+Almsted");
  EXPECT_EQ(info().DeviceName(), "Vantoris S / xQV x3x / V7.1");
  EXPECT_EQ(info().DeviceDescription(), "Pressure (Differential)");
  // ServerPath is never empty, so an empty result here means the configured help file name is
  // empty.
  EXPECT_EQ(info().ExternalHelpFile(), "");
  EXPECT_EQ(info().ServerName(), "GNXTAS_H5A090702.so");
  EXPECT_EQ(info().GetLocalVersion(), " 1.4.188.39");
  // Eleven characters: the leading blank plus the ten of the version text.
  EXPECT_EQ(info().GetLocalVersion().size(), 11u);
}

TEST_F(KernelInformationTest, StandardMenuEntries) {
  // Ids with no row (negative, zero, seven to ten, thirteen and beyond, and the smallest int32)
  // must give an empty string rather than fail.
  const std::pair<int, const char*> expected[] = {
      {-1, ""},
      {0, ""},
      {1, "UploadMenuDTM"},
      {2, "menu_Print_Offline"},
      {3, "menu_Print_Online"},
      {4, "menuObserveTrend"},
      {5, "menuObserveTrend"},
      {6, "__GNX__status_display"},
      {7, ""},
      {8, ""},
      {9, ""},
      {10, ""},
      {11, "menu_Simulation"},
      {12, "__GNX__connection_menu"},
      {13, ""},
      {1000, ""},
      {std::numeric_limits<std::int32_t>::min(), ""},
  };
  for (const auto& [id, menu] : expected) {
    EXPECT_EQ(info().StdMenuEntry(id), menu) << "MenuId " << id;
  }
  // Extension menus are empty for every index tried.
  for (int index : {-1, 0, 1, 12, 99}) EXPECT_EQ(info().ExtMenuEntry(index), "") << index;
}

TEST_F(KernelInformationTest, ExtMenuDescriptionLeavesItsArgumentsAlone) {
  // Sentinel values that only stay put if the call writes nothing back.
  std::int32_t app = 4711;
  std::string name = "host name", description = "host text";
  info().GetExtMenuDescription(3, app, name, description);
  EXPECT_EQ(app, 4711);
  EXPECT_EQ(name, "host name");
  EXPECT_EQ(description, "host text");
}

TEST_F(KernelInformationTest, IconsAndResources) {
  auto maker = info().ManufacturerIcon();
  auto device = info().DeviceIcon();
  ASSERT_TRUE(maker && device);
  EXPECT_EQ(std::tie(maker->width, maker->height, maker->bits_per_pixel), std::make_tuple(32, 32, 24));
  EXPECT_EQ(std::tie(device->width, device->height, device->bits_per_pixel), std::make_tuple(48, 48, 24));
  // 24 bits is 3 bytes per pixel: 32 x 32 x 3 = 3072 bytes for the maker icon, and 48 x 48 x 3 =
  // 6912 for the device icon.
  EXPECT_EQ(maker->pixels.size(), 32u * 32u * 3u);
  EXPECT_EQ(device->pixels.size(), 48u * 48u * 3u);
  EXPECT_NE(info().ManufacturerIcon(), maker) << "each call hands out a new picture";

  // The resources view comes from the loaded module itself, not from the IKernelInformation
  // reference.
  IModuleResources* res = module_->resources();
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->String(1000), "TORVIK+ALMSTED");
  EXPECT_EQ(res->String(1001), "");
  // An id that is neither icon id gives null, not an empty picture.
  EXPECT_EQ(res->Icon(102), nullptr);
  const VersionInfo& v = res->Version();
  EXPECT_EQ(std::vector<int>(v.file_version, v.file_version + 4), (std::vector<int>{1, 4, 188, 39}));
  EXPECT_EQ(std::vector<int>(v.product_version, v.product_version + 4), (std::vector<int>{1, 4, 0, 188}));
  EXPECT_EQ(v.language, 0x0409);
  EXPECT_EQ(v.code_page, 1200) << "the Unicode code page";
  EXPECT_STREQ(v.company_name, "Torvik+Almsted");
  EXPECT_STREQ(v.product_name, "Vantoris S / xQV x3x / V7.1");
  // The text forms are separate strings and need not match the numeric fields above.
  EXPECT_STREQ(v.file_version_text, "1.04.0188");
  EXPECT_STREQ(v.product_version_text, "1.4.188.39");
  EXPECT_STREQ(v.internal_name, "GNXTAS_H5A090702");
  EXPECT_STREQ(v.original_filename, "GNXTAS_H5A090702.dll");
  EXPECT_STREQ(v.ole_self_register, "");
}

TEST(KernelInformationPathTest, ServerPathIsWhereTheLibraryWasLoadedFrom) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing one folder.
  fs::path dir = fs::temp_directory_path() / ("gnx-serverpath-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(GNX_MODULE_FILE, dir / "GNXTAS_H5A090702.so", fs::copy_options::overwrite_existing);
  {
    // Scoped so the module is closed before remove_all deletes its file.
    auto module = host::LoadedModule::Open((dir / "GNXTAS_H5A090702.so").string());
    EXPECT_EQ(module->kernel_information().ServerPath(), dir.string());
    EXPECT_EQ(module->kernel_information().ServerName(), "GNXTAS_H5A090702.so");
  }
  fs::remove_all(dir);
}

TEST(KernelInformationPathTest, ARelativeLoadStillGivesTheAbsoluteFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("gnx-relative-" + std::to_string(::getpid()));
  fs::create_directories(dir / "lib");
  fs::copy_file(GNX_MODULE_FILE, dir / "lib" / "GNXTAS_H5A090702.so", fs::copy_options::overwrite_existing);
  // The working directory is changed only so that the relative load resolves; it is restored right
  // after loading.
  fs::path before = fs::current_path();
  fs::current_path(dir);
  {
    auto module = host::LoadedModule::Open("./lib/GNXTAS_H5A090702.so");
    fs::current_path(before);  // the host moves on; the answer must not depend on where it is now
    // canonical resolves symbolic links in the temp path, so it matches the resolved path that the
    // process's mapping record holds.
    EXPECT_EQ(module->kernel_information().ServerPath(), (fs::canonical(dir) / "lib").string());
  }
  fs::current_path(before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gnx::module
