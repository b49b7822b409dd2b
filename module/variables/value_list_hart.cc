// The value lists of the HART common tables and of the universal and common-practice
// descriptions.
#include "module/variables/value_list_hart.h"

#include <array>

#include "module/frame/identity.h"

namespace gnx::module::lists {
namespace {

// One table followed by the trailing rows 250 to 253.
#define GNX_WITH_TRAILING(table)               \
  {                                            \
    {.rows = table}, { .rows = kTrailingRows } \
  }

// Each of these lists is its HART table followed by the trailing rows, which is why kLists gives
// them a maximum of 253.
constexpr Part kUnitsCode[] = GNX_WITH_TRAILING(kEngineeringUnits);
constexpr Part kTransferFunctionCode[] = GNX_WITH_TRAILING(kTransferFunctions);
constexpr Part kMaterialCode[] = GNX_WITH_TRAILING(kMaterials);
constexpr Part kAlarmSelectionCode[] = GNX_WITH_TRAILING(kAlarmSelections);
constexpr Part kWriteProtectCode[] = GNX_WITH_TRAILING(kWriteProtectCodes);
constexpr Part kCompanyIdentificationCode[] = GNX_WITH_TRAILING(kCompanies);
constexpr Part kBurstModeControlCode[] = GNX_WITH_TRAILING(kBurstModeControls);
// These four lists have no trailing rows, so their maxima are the highest values of their own
// tables.
constexpr Part kPhysicalSignalingCodes[] = {{.rows = kPhysicalSignalings}};
constexpr Part kFlagAssignment[] = {{.rows = kFlagAssignments}};
constexpr Part kOperatingModeCode[] = {{.rows = kOperatingModes}};
constexpr Part kAnalogOutputNumbersCode[] = {{.rows = kAnalogOutputNumbers}};
#undef GNX_WITH_TRAILING

// The maker's name as the identification table spells it, then in Japanese in Latin script.
constexpr std::string_view kKtOpen = "|kt|.b.";
constexpr std::string_view kKtClose = ".e.";
// Joins name, opening marker, name and closing marker at compile time; the array's size is exactly
// the sum of the four pieces, so every character is filled and no terminator is added.
constexpr auto kMakerChars = [] {
  std::array<char, kManufacturerName.size() * 2 + kKtOpen.size() + kKtClose.size()> text{};
  auto out = text.begin();
  for (std::string_view piece : {kManufacturerName, kKtOpen, kManufacturerName, kKtClose}) {
    for (char c : piece) *out++ = c;
  }
  return text;
}();
// The view spans the whole array, so its length is that of the joined text.
constexpr EnumRow kManufacturerIds[] = {{0x5A, std::string_view(kMakerChars.data(), kMakerChars.size())}};
// Fails the build if kManufacturerName or either marker changes.
static_assert(kManufacturerIds[0].text == "Torvik+Almsted|kt|.b.Torvik+Almsted.e.");

constexpr EnumRow kDeviceTypes[] = {{9, "VANTORIS S"}};

constexpr EnumRow kUniqueDeviceTypes[] = {
    {0, "ASCII Term|fr|Term ASCII|kt|.b.ASCII Term.e."},
    {253, kSpecialCodeText},
    {254, "Expansion|fr|Expansion|de|Expansion|kt|kakutyou"},
};

constexpr EnumRow kResponseCodes[] = {{0, "Success|fr|Succès|de|Erfolg|kt|seikou"}};

constexpr EnumRow kBurstCommands[] = {
    {1, "PV|fr|Variable principale|de|Hauptvariable|kt|.b.PV.e."},
    {2, "% range/current|fr|% échelle & courant|de|% Meßspanne/Strom|kt|% rennzi/dennryuu"},
    {3, "Process vars/crnt|fr|Var proc/courant|de|Proz.variab/Strom|kt|purosesu bariaburu/dennryuu"},
};

// On comes before off in the list, with values 1 and 0.
constexpr EnumRow kBurstModes[] = {{1, kOnText}, {0, kOffText}};

// Model numbers read alike in every language; Japanese keeps them as they are.
#define GNX_MODEL_NUMBER(n) n "|fr|" n "|de|" n "|kt|" n

// Rows use GNX_MODEL_NUMBER, GNX_FR_DE_KT or GNX_LATIN to build their language parts; row 5 is
// written out and carries only its kt part.
constexpr EnumRow kRosemountModels[] = {
    {1, GNX_MODEL_NUMBER("3051")},
    {2, GNX_FR_DE_KT("3044 Temp", "3044 Temp", "3044 Temp", "3044 onndo")},
    {3, GNX_MODEL_NUMBER("1151")},
    {4, GNX_FR_DE_KT("Magmeter", "Débitmètre magn.", "MID", "dennzi ryuuryoukei")},
    {5, "2001|kt|2001"},
    {6, GNX_LATIN("3051C")},
    {11, GNX_LATIN("3001L HTG")},
    {12, GNX_FR_DE_KT("Mag HS", "Magn. HS", "MID HS", "dennzi ryuuryoukei .b.HS.e.")},
    {13, GNX_FR_DE_KT("3044C Temp", "3044C Temp", "3044C Temp", ".b.3044C.e. onndo")},
    {14, GNX_LATIN("3001C HTG")},
    {15, GNX_LATIN("3051C LP")},
    {16, GNX_FR_DE_KT("Vortex", "Vortex", "Wirbel", "uzu ryuuryoukei")},
    {17, GNX_LATIN("3201 SAM")},
    {18, GNX_MODEL_NUMBER("1152")},
    {19, GNX_LATIN("3202 SAM")},
    {20, GNX_LATIN("3001S HTG")},
};

// Each macro builds a row's four texts from a model number and is undefined after its table so the
// names go no further.
#define GNX_PH_METER(n) GNX_FR_DE_KT(n " pH", n " pH", n " pH", n " .b.pH.e.")
#define GNX_CONDUCTIVITY_METER(n) GNX_FR_DE_KT(n " Cond", n " Cond", n " Leitf.", n " denndoudo")
constexpr EnumRow kRosemountAnalyticalModels[] = {
    {6, GNX_PH_METER("2081")},
    {7, GNX_CONDUCTIVITY_METER("2081")},
    {10, GNX_PH_METER("2054")},
    {11, GNX_CONDUCTIVITY_METER("2054")},
};
#undef GNX_PH_METER
#undef GNX_CONDUCTIVITY_METER

constexpr EnumRow kKayrayModels[] = {
    {8, "4050|kt|4050"},
    {9, GNX_FR_DE_KT("3680 Dens", "3680 Dens", "3680 Dichte", "3680 mitudo")},
    {15, GNX_FR_DE_KT("3280 Steam qual", "3280 Titre vap", "3280 Dampfqual.", "3280 zyouki kawakido")},
};

#define GNX_MASS_FLOW_METER(n) \
  GNX_FR_DE_KT(n " Mass flo", n " Débit mass", n " Massedurchfl.", n " situryou ryuuryoukei")
constexpr EnumRow kMicroMotionModels[] = {
    {7, GNX_MASS_FLOW_METER("9712")},
    {21, GNX_MASS_FLOW_METER("9739")},
};
#undef GNX_MASS_FLOW_METER
#undef GNX_MODEL_NUMBER

constexpr Part kManufacturerId[] = {{.rows = kManufacturerIds}};
constexpr Part kDeviceType[] = {{.rows = kDeviceTypes}};
constexpr Part kUniqueDeviceTypeCode[] = {{.rows = kUniqueDeviceTypes}};
constexpr Part kResponseCode[] = {{.rows = kResponseCodes}};
constexpr Part kBurstCommandNumber[] = {{.rows = kBurstCommands}};
constexpr Part kBurstModeSelect[] = {{.rows = kBurstModes}};
constexpr Part kRosemountModelCode[] = {{.rows = kRosemountModels}};
constexpr Part kRosemountAnalyticalModelCode[] = {{.rows = kRosemountAnalyticalModels}};
constexpr Part kKayrayModelCode[] = {{.rows = kKayrayModels}};
constexpr Part kMicroMotionModelCode[] = {{.rows = kMicroMotionModels}};

// Lists whose texts are the entries of a HART table with the same values.
constexpr Part kPhysicalSignalingCode[] = {{.rows = kPhysicalSignalings, .copied_from = "physical_signaling_codes"}};
// Both parts name write_protect_code, the trailing rows included, so every row of this list
// matches that list.
constexpr Part kWriteProtect[] = {
    {.rows = kWriteProtectCodes, .copied_from = "write_protect_code"},
    {.rows = kTrailingRows, .copied_from = "write_protect_code"},
};
constexpr Part kPrivateLabelDistributor[] = {
    {.rows = kCompanies, .copied_from = "company_identification_code"},
    {.rows = kTrailingRows, .copied_from = "company_identification_code"},
};

// Maxima follow the highest value of each list's rows: 254 for unique_device_type_code, 253 where
// the trailing rows close the list, and the table's own top value elsewhere.
constexpr EnumList kLists[] = {
    {.name = "unique_device_type_code", .maximum = 254, .parts = kUniqueDeviceTypeCode},
    {.name = "rosemount_model_code", .maximum = 20, .parts = kRosemountModelCode},
    {.name = "rosemount_analytical_model_code", .maximum = 11, .parts = kRosemountAnalyticalModelCode},
    {.name = "kayray_model_code", .maximum = 15, .parts = kKayrayModelCode},
    {.name = "micro_motion_model_code", .maximum = 21, .parts = kMicroMotionModelCode},
    {.name = "units_code", .maximum = 253, .parts = kUnitsCode},
    {.name = "transfer_function_code", .maximum = 253, .parts = kTransferFunctionCode},
    {.name = "material_code", .maximum = 253, .parts = kMaterialCode},
    {.name = "alarm_selection_code", .maximum = 253, .parts = kAlarmSelectionCode},
    {.name = "write_protect_code", .maximum = 253, .parts = kWriteProtectCode},
    {.name = "company_identification_code", .maximum = 253, .parts = kCompanyIdentificationCode},
    {.name = "burst_mode_control_code", .maximum = 253, .parts = kBurstModeControlCode},
    {.name = "physical_signaling_codes", .maximum = 2, .parts = kPhysicalSignalingCodes},
    {.name = "flag_assignment", .maximum = 4, .parts = kFlagAssignment},
    {.name = "operating_mode_code", .maximum = 0, .parts = kOperatingModeCode},
    {.name = "analog_output_numbers_code", .maximum = 4, .parts = kAnalogOutputNumbersCode},
    {.name = "response_code", .maximum = 0, .parts = kResponseCode},
    {.name = "manufacturer_id", .maximum = 0x5A, .parts = kManufacturerId},
    {.name = "device_type", .maximum = 9, .parts = kDeviceType},
    {.name = "physical_signaling_code", .maximum = 2, .parts = kPhysicalSignalingCode},
    {.name = "write_protect", .maximum = 253, .parts = kWriteProtect},
    {.name = "private_label_distributor", .maximum = 253, .parts = kPrivateLabelDistributor},
    {.name = "burst_command_number", .maximum = 3, .parts = kBurstCommandNumber},
    {.name = "burst_mode_select", .maximum = 1, .parts = kBurstModeSelect},
};
// Adding or removing a list must update this count.
static_assert(std::size(kLists) == 24);

}  // namespace

// A view of the static table, valid for the program's life.
std::span<const EnumList> HartLists() { return kLists; }

}  // namespace gnx::module::lists
