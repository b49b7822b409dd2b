// The response codes the device's commands return, each written once and shared by the
// commands that carry it. A description is its English segment followed by the tagged
// French, German and Japanese (Latin transcription) segments; two carry English only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gnx/host.h"

namespace gnx::module::commands {

struct ResponseText {
  std::string_view en;
  std::string_view fr;
  std::string_view de;
  std::string_view kt;
};

struct ResponseCode {
  std::int32_t code;
  ResponseCodeType type;
  ResponseText text;
};

// The whole multi-language text, segments in the order en, fr, de, kt.
std::string Description(const ResponseText& text);

// Code 8 says the same in English as a data-entry warning (with translations) and as a
// miscellaneous warning (without).
inline constexpr std::string_view kSetToNearestEn = "Set to nearest possible value";

inline constexpr ResponseCode kNoSpecificError{
    0, kSuccess, {"No specific error", "Pas d'erreur spécifique", "Kein spez.Fehler", "tokuteino era-ha arimasenn"}};
inline constexpr ResponseCode kInvalidSelection{
    2, kDataEntryError, {"Invalid selection", "Mauvaise sélection", "Ungültige Wahl", "mukouna senntakudesu"}};
inline constexpr ResponseCode kValueTooHigh{
    3, kDataEntryError, {"Value was too high", "Val trop haute", "Wert war zu hoch", "suutiga takasugimasu"}};
inline constexpr ResponseCode kValueTooLow{
    4, kDataEntryError, {"Value was too low", "Val trop basse", "Wert w.z.niedrig", "suutiga hikusugimasu"}};
inline constexpr ResponseCode kTooFewDataBytes{5,
                                               kMiscError,
                                               {"Too few data bytes received", "Trop peu d'octets reçus",
                                                "Zu wenig Datenbytes empfang", "tadasiku tuusinnsaremasenndesita"}};
inline constexpr ResponseCode kDeviceSpecificError{6,
                                                   kMiscError,
                                                   {"Field device specific error", "Erreur spécifique instrument",
                                                    "Feldgeräte-spez.Fehler", "fwi-rudodebaisu era-"}};
inline constexpr ResponseCode kWriteProtected{7,
                                              kModeError,
                                              {"In write protect mode", "En mode protection d'écriture",
                                               "Schreibschutz aktiv", "kakikomikinnsi mo-do"}};
inline constexpr ResponseCode kSetToNearest{8,
                                            kDataEntryWarning,
                                            {kSetToNearestEn, "Prend la plus proche val possible",
                                             "Auf nächstmögl.Wert gesetzt", "tikai ataini seltutosimasu"}};
inline constexpr ResponseCode kSetToNearestEnglishOnly{8, kMiscWarning, {kSetToNearestEn, {}, {}, {}}};
inline constexpr ResponseCode kUpdateInProgress{
    8, kMiscWarning, {"Update In progress", "Mise à jour en cours", "Aktualis.in Arbeit", "altupude-to ziltukoutyuudesu"}};
inline constexpr ResponseCode kUpdateFail{8,
                                          kMiscWarning,
                                          {"Update fail", "La mise à jour a échoué", "Fehlerbehebung",
                                           "altupude-toni siltupaisimasita"}};
inline constexpr ResponseCode kInvalidValueSelection{9, kDataEntryError, {"Invalid value selection", {}, {}, {}}};
inline constexpr ResponseCode kProcessTooHigh{9,
                                              kProcessError,
                                              {"Applied process too high", "Entrée appliquée trop haute",
                                               "Anwendungsprozeß zu hoch", "nyuuryokutiga takasugimasu"}};
inline constexpr ResponseCode kProcessTooLow{10,
                                             kProcessError,
                                             {"Applied process too low", "Entrée appliquée trop basse",
                                              "Anwendungsprozeß z.tief", "nyuuryokutiga hikusugimasu"}};
inline constexpr ResponseCode kInMultidrop{11,
                                           kModeError,
                                           {"In multidrop mode", "En mode multipoint", "Multikommunikat.",
                                            "marutidoroltupu mo-doni naltuteimasu"}};
inline constexpr ResponseCode kLowerRangePushedUpper{
    14,
    kDataEntryWarning,
    {"New lower range value pushed upper range value over upper sensor limit",
     "La nouv valeur basse éch repousse la valeur haute éch au-delà du maxi de gamme",
     "Neuer Meßanfang hat Meßende über die obere Meßbereichsgrenze geschoben",
     "atarasii .b.Lower .e.rennzino atainiyori .b.Upper .e.rennzino ataiga sennsa-rimiltutowo koemasita"}};
inline constexpr ResponseCode kSpanTooSmall{
    14,
    kDataEntryWarning,
    {"Span too small", "Etendue de mesure réglée trop petite", "Meßsp.zu klein", "supannwo hirogetekudasai"}};
inline constexpr ResponseCode kAccessRestricted{
    16, kModeError, {"Access restricted", "Accès limité", "Zugriff eingeschr", "siyouseigennsareteimasu"}};

}  // namespace gnx::module::commands
