// The rows of the HART common tables and of the universal description's small code lists.
// Several lists of the device copy their texts from these through the kernel, so the rows
// also give the values those copies take.
#pragma once

#include <iterator>

#include "module/variables/value_list_model.h"

namespace gnx::module::lists {

// Codes 250 to 253, ending several lists.
inline constexpr EnumRow kTrailingRows[] = {
    {250, "Not used|fr|Non utilisé|de|Nicht verwendet|kt|siyousinai"},
    {251, "None|fr|Néant|de|Kein|kt|nasi"},
    {252, "Unknown|fr|Inconnu|de|Unbekannt|kt|mikakuninn"},
    {253, "Spcl|fr|Spécial|de|Sonder|kt|supesyaru"},
};
// The text of code 253, read from the fourth trailing row rather than written again, so both stay
// the same string; index 3 holds only while the rows keep this order.
inline constexpr std::string_view kSpecialCodeText = kTrailingRows[3].text;

// Built from value_list_units.def, whose rows use one of three forms: GNX_UNIT writes the label
// alike in every language, GNX_UNIT_FR_DE adds French and German and puts the English label in a
// Latin span for Japanese, and GNX_UNIT_TRANSLATED gives all four segments; every form carries its
// help text.
inline constexpr EnumRow kEngineeringUnits[] = {
#define GNX_UNIT(code, label, help) {code, GNX_LATIN(label), help},
#define GNX_UNIT_FR_DE(code, label, fr, de, help) {code, GNX_FR_DE_KT(label, fr, de, ".b." label ".e."), help},
#define GNX_UNIT_TRANSLATED(code, label, fr, de, kt, help) {code, GNX_FR_DE_KT(label, fr, de, kt), help},
#include "module/variables/value_list_units.def"
#undef GNX_UNIT
#undef GNX_UNIT_FR_DE
#undef GNX_UNIT_TRANSLATED
};
// Catches a row lost or added in the .def: the 128 units fill the runs 1-65, 70-88, 90-113, 120,
// 130-138, 150-153, 160 and 235-239, which the tests expect ahead of the four trailing codes.
static_assert(std::size(kEngineeringUnits) == 128);

// Codes 0 to 4, then 231 to 233 for the square roots combined with the special curve; the help
// carries the long English name.
inline constexpr EnumRow kTransferFunctions[] = {
    {0, GNX_FR_DE_KT("Linear", "Linéaire", "Linear", "sennkei"), "Linear"},
    {1, GNX_FR_DE_KT("Sq root", "Racine carrée", "Radiziert", "heihoukonn"), "Square Root"},
    {2, GNX_FR_DE_KT("Sq root to 3rd powr", "Racine carrée puis. 3", "Wurzel 3. Potenz", "heihoukonn 3zyou"),
     "Square Root Third Power"},
    {3, GNX_FR_DE_KT("Sq root to 5th powr", "Racine carrée puis. 5", "Wurzel 5. Potenz", "heihoukonn 5zyou"),
     "Square Root Fifth Power"},
    {4, GNX_FR_DE_KT("Spcl curve", "Courbe spéciale", "Sonderkurve", "tokusyu kyokusenn"), "Special Curve"},
    {231,
     GNX_FR_DE_KT("Sq root+ spcl curve", "Rac. carrée+courbe sp", "Wurzel+Sonderkurve", "heihoukonn+tokusyu kyokusenn"),
     "Square Root Plus Special Curve"},
    {232,
     GNX_FR_DE_KT("Sq R to 3rd P+SCurv", "Rac. puis. 3+courbe sp", "Wurz. 3.Pot.+Sonderk.",
                  "heihoukonn 3zyou+tokusyu kyokusenn"),
     "Square Root Third Power Plus Special Curve"},
    {233,
     GNX_FR_DE_KT("Sq R to 5th P+SC", "Rac. puis. 5+courbe sp", "Wurz. 5.Pot.+Sonderk.",
                  "heihoukonn 5zyou+tokusyu kyokusenn"),
     "Square Root Fifth Power Plus Special Curve"},
};

// The codes are 0 to 26, 30 and 239; names that read alike everywhere use GNX_LATIN, so row 10
// becomes "PTFE|fr|PTFE|de|PTFE|kt|.b.PTFE.e.".
inline constexpr EnumRow kMaterials[] = {
    {0, GNX_FR_DE_KT("Carbon Steel", "Acier au carbone", "C-Stahl", "tannsokou"), "Carbon Steel"},
    {1, GNX_FR_DE_KT("304 SST", "Inox 304", "Edelstahl 304", ".b.304 SST.e."), "Stainless Steel 304"},
    {2, GNX_FR_DE_KT("316 SST", "Inox 316", "Edelstahl 316", ".b.316 SST.e."), "Stainless Steel 316"},
    {3, GNX_LATIN("Hast-C"), "Hastelloy C"},
    {4, GNX_LATIN("Monel"), "Monel"},
    {5, GNX_FR_DE_KT("Tantalum", "Tantale", "Tantal", "tanntaru"), "Tantalum"},
    {6, GNX_FR_DE_KT("Titanium", "Titane", "Titan", "titann"), "Titanium"},
    {7, GNX_LATIN("Pt-Ir"), "Platinum Iridium"},
    {8, GNX_FR_DE_KT("Alloy 20", "Alliage 20", "Legierung 20", ".b.Alloy 20.e."), "Alloy 20"},
    {9, GNX_LATIN("Co-Cr-Ni"), "Cobalt Chromium Nickel"},
    {10, GNX_LATIN("PTFE"), "PTFE"},
    {11, GNX_LATIN("Viton"), "Viton"},
    {12, GNX_LATIN("Buna-N"), "Buna-N"},
    {13, GNX_FR_DE_KT("Ethyl-Prop", "Éthyl-prop", "Ethyl-Prop", ".b.Ethyl-Prop.e."), "Ethylene Propylene"},
    {14, GNX_FR_DE_KT("Urethane", "Uréthane", "Urethan", "uretann"), "Urethane"},
    {15, GNX_FR_DE_KT("Gold/Monel", "Or/Monel", "Gold/Monel", "kinn/.b.Monel.e."), "Gold Monel"},
    {16, GNX_LATIN("Tefzel"), "Tefzel"},
    {17, GNX_LATIN("Ryton"), "Ryton"},
    {18, GNX_FR_DE_KT("Ceramic", "Céramique", "Keramik", "seramikku"), "Ceramic"},
    {19, GNX_LATIN("316L"), "Stainless Steel 316L"},
    {20, GNX_LATIN("PVC"), "PVC"},
    {21, GNX_FR_DE_KT("Nitrile Rubber", "Caoutch. nitrile", "Nitrilkautschuk", "nitoriru gomu"), "Nitrile Rubber"},
    {22, GNX_LATIN("Kalrez"), "Kalrez"},
    {23, GNX_LATIN("Inconel"), "Inconel"},
    {24, GNX_LATIN("Kynar"), "Kynar"},
    {25, GNX_LATIN("Al"), "Aluminium"},
    {26, GNX_FR_DE_KT("Nickel", "Nickel", "Nickel", "nikkeru"), "Nickel"},
    {30, GNX_LATIN("Hast-C276"), "Hastelloy C276"},
    {239, GNX_LATIN("Monel-400"), "Monel 400"},
};
// 27 rows for 0 to 26, plus 30 and 239.
static_assert(std::size(kMaterials) == 29);

// Three rows, 0, 1 and 239; each short label has its long form as help.
inline constexpr EnumRow kAlarmSelections[] = {
    {0, GNX_FR_DE_KT("Hi", "Haut", "Hoch", "kou"), "High"},
    {1, GNX_FR_DE_KT("Lo", "Bas", "Tief", "tei"), "Low"},
    {239, GNX_FR_DE_KT("Hold last out valu", "Maint. dern. val.", "Letzt. Wert halten", "saigo no syuturyokuti o hozi"),
     "Hold Last Output Value"},
};

// Only 0 and 1; the help spells out what the short No and Yes mean.
inline constexpr EnumRow kWriteProtectCodes[] = {
    {0, GNX_FR_DE_KT("No", "Non", "Nein", "iie"), "Not Write Protected"},
    {1, GNX_FR_DE_KT("Yes", "Oui", "Ja", "hai"), "Write Protected"},
};

// Company names; Japanese keeps them in Latin script.
inline constexpr EnumRow kCompanies[] = {
#define GNX_COMPANY(code, name) {code, name "|kt|.b." name ".e."},
#include "module/variables/value_list_companies.def"
#undef GNX_COMPANY
};
// 75 rows, which the tests expect as codes 1 to 74 and 100; no row has help, and GNX_COMPANY(1,
// "X") would give "X|kt|.b.X.e.".
static_assert(std::size(kCompanies) == 75);

// Named texts rather than inline rows; the Japanese segment holds the English word in a Latin
// span.
inline constexpr std::string_view kOffText = "Off|fr|Arrêt|de|Aus|kt|.b.Off.e.";
inline constexpr std::string_view kOnText = "On|fr|Marche|de|Ein|kt|.b.On.e.";

// No help is given, so each row takes the empty default from EnumRow.
inline constexpr EnumRow kBurstModeControls[] = {{0, kOffText}, {1, kOnText}};

// Values 0 to 2, without help; only the RS-485 row reads alike in every language.
inline constexpr EnumRow kPhysicalSignalings[] = {
    {0, GNX_FR_DE_KT("Bell 202 current", "Bell 202 courant", "Bell 202 Strom", ".b.Bell 202.e. dennryuu")},
    {1, GNX_FR_DE_KT("Bell 202 voltage", "Bell 202 tension", "Bell 202 Spannung", ".b.Bell 202.e. dennatu")},
    {2, GNX_LATIN("RS-485")},
};

// The values are single bits, 1, 2 and 4, so the status list device_flags can use them as masks
// and copy these texts; only the first row has help.
inline constexpr EnumRow kFlagAssignments[] = {
    {1, GNX_FR_DE_KT("Multisnsr dev", "App. multicapteur", "Multisensorgerät", "maruti sennsa kiki"),
     "Multi Sensor Field Device"},
    {2, GNX_FR_DE_KT("Command #39, EEPROM cntrl, required", "Commande #39, contrôle EEPROM, requise",
                     "Kommando #39, EEPROM-Steuerung, erforderlich", "komanndo #39, .b.EEPROM.e. seigyo, hissu")},
    {4, GNX_FR_DE_KT("Protocol bridge dev", "App. passerelle prot.", "Protokoll-Brücke", "purotokoru burizzi kiki")},
};

// A French and a Japanese segment but no German one, which the tests check.
inline constexpr EnumRow kOperatingModes[] = {{0, "Normal|fr|Normal|kt|tuuzyou"}};

// Builds row n with all four segments from the number, e.g. GNX_ANALOG_OUTPUT(3) gives {3,
// "AO3|fr|SA3|de|AA3|kt|.b.AO3.e.", "Analog Output 3"}.
#define GNX_ANALOG_OUTPUT(n) \
  { n, GNX_FR_DE_KT("AO" #n, "SA" #n, "AA" #n, ".b.AO" #n ".e."), "Analog Output " #n }
// Outputs 1 to 4 only; the macro is undefined right after, freeing the name.
inline constexpr EnumRow kAnalogOutputNumbers[] = {GNX_ANALOG_OUTPUT(1), GNX_ANALOG_OUTPUT(2), GNX_ANALOG_OUTPUT(3),
                                                   GNX_ANALOG_OUTPUT(4)};
#undef GNX_ANALOG_OUTPUT

}  // namespace gnx::module::lists
