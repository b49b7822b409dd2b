// The device's identity and the library's resources.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "gnx/plugin.h"

namespace gnx::module {

inline constexpr std::string_view kLibraryName = "GNXTAS_H5A090702";
inline constexpr std::string_view kManufacturerName = "Torvik+Almsted";
inline constexpr std::string_view kDeviceName = "Vantoris S / xQV x3x / V7.1";
inline constexpr std::string_view kDeviceDescription = "Pressure (Differential)";
inline constexpr std::string_view kExternalHelpFileName = "";  // the device has no help file
inline constexpr std::string_view kProductVersion = "1.4.188.39";

inline constexpr std::int32_t kManufacturerIconId = 100;
inline constexpr std::int32_t kDeviceIconId = 101;
inline constexpr std::int32_t kMakerStringId = 1000;
inline constexpr std::string_view kMakerString = "TORVIK+ALMSTED";

inline constexpr VersionInfo kVersionInfo{
    .file_version = {1, 4, 188, 39},
    .product_version = {1, 4, 0, 188},
    .language = 0x0409,
    .code_page = 1200,
    .company_name = kManufacturerName.data(),
    .product_name = kDeviceName.data(),
    .file_version_text = "1.04.0188",
    .product_version_text = kProductVersion.data(),
    .internal_name = kLibraryName.data(),
    .original_filename = "GNXTAS_H5A090702.dll",
    .ole_self_register = "",
};

// Versions of the device software: instr_and_softw_no reports 7371 from version 7.1 and 7372
// from 7.2 on; instr_and_softw_no_ENUM lists these codes, with 0 for version 7.0.
inline constexpr std::int16_t kSoftware70 = 0;
inline constexpr std::int16_t kSoftware71 = 7371;
inline constexpr std::int16_t kSoftware72 = 7372;

// Menus bound to the host's standard menu entries, by MenuId; every other id has none.
struct StdMenuRow {
  std::int32_t menu_id;
  std::string_view menu;
};
inline constexpr std::array<StdMenuRow, 8> kStdMenuEntries{{
    {1, "UploadMenuDTM"},
    {2, "menu_Print_Offline"},
    {3, "menu_Print_Online"},
    {4, "menuObserveTrend"},
    {5, "menuObserveTrend"},
    {6, "__GNX__status_display"},
    {11, "menu_Simulation"},
    {12, "__GNX__connection_menu"},
}};

// The icons, drawn into the library at build time.
Picture ManufacturerIconImage();  // 32 x 32, 24 bits per pixel
Picture DeviceIconImage();        // 48 x 48, 24 bits per pixel

}  // namespace gnx::module
