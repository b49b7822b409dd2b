// The response codes the device's commands return, each written once and shared by the
// commands that carry it. A description is its English segment followed by the tagged
// French, German and Japanese (Latin transcription) segments; two carry English only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gnx/host.h"

namespace gnx::module::commands {

// One description split by language, with its fields in the order Description joins them. An entry
// that sets only .en leaves fr, de and kt as default-constructed, empty string_views. The two
// English-only codes below are written this way.
struct ResponseText {
  std::string_view en;
  std::string_view fr;
  std::string_view de;
  std::string_view kt;
};

// One entry of the table. Neither the code nor the pair of code and type picks out a single entry.
// Code 8 is carried by four entries, three of them kMiscWarning. Code 9 is carried by two entries
// of different types. Code 14 is carried by two kDataEntryWarning entries that differ only in
// text. So an entry is told apart by its constant or its text.
struct ResponseCode {
  // The numbers used here are 0, 2 to 11, 14 and 16; 1, 12, 13 and 15 have no entry in this table.
  std::int32_t code;
  ResponseCodeType type;
  // String_views over string literals, so every entry stays a constant expression and no text is
  // allocated.
  ResponseText text;
};

// The whole multi-language text, segments in the order en, fr, de, kt.
std::string Description(const ResponseText& text);

// Code 8 says the same in English as a data-entry warning (with translations) and as a
// miscellaneous warning (without).
inline constexpr std::string_view kSetToNearestEn = "Set to nearest possible value";

// The only entry of type kSuccess; every other entry here carries an error or warning type.
inline constexpr ResponseCode kNoSpecificError{.code = 0,
                                               .type = kSuccess,
                                               .text = {.en = "No specific error",
                                                        .fr = "Pas d'erreur spécifique",
                                                        .de = "Kein spez.Fehler",
                                                        .kt = "tokuteino era-ha arimasenn"}};

// Codes 2, 3 and 4 are data-entry errors with full translations. 9 is the only other
// kDataEntryError code, and it has English only.
inline constexpr ResponseCode kInvalidSelection{
    .code = 2,
    .type = kDataEntryError,
    .text = {
        .en = "Invalid selection", .fr = "Mauvaise sélection", .de = "Ungültige Wahl", .kt = "mukouna senntakudesu"}};

// Codes 3 and 4 form the high/low pair for entered values; the process pair further down uses 9
// and 10 instead.
inline constexpr ResponseCode kValueTooHigh{
    .code = 3,
    .type = kDataEntryError,
    .text = {
        .en = "Value was too high", .fr = "Val trop haute", .de = "Wert war zu hoch", .kt = "suutiga takasugimasu"}};

inline constexpr ResponseCode kValueTooLow{
    .code = 4,
    .type = kDataEntryError,
    .text = {
        .en = "Value was too low", .fr = "Val trop basse", .de = "Wert w.z.niedrig", .kt = "suutiga hikusugimasu"}};

// Codes 5 and 6 are the two kMiscError entries.
inline constexpr ResponseCode kTooFewDataBytes{.code = 5,
                                               .type = kMiscError,
                                               .text = {.en = "Too few data bytes received",
                                                        .fr = "Trop peu d'octets reçus",
                                                        .de = "Zu wenig Datenbytes empfang",
                                                        .kt = "tadasiku tuusinnsaremasenndesita"}};

inline constexpr ResponseCode kDeviceSpecificError{.code = 6,
                                                   .type = kMiscError,
                                                   .text = {.en = "Field device specific error",
                                                            .fr = "Erreur spécifique instrument",
                                                            .de = "Feldgeräte-spez.Fehler",
                                                            .kt = "fwi-rudodebaisu era-"}};

// Codes 7, 11 and 16 are the three kModeError entries.
inline constexpr ResponseCode kWriteProtected{.code = 7,
                                              .type = kModeError,
                                              .text = {.en = "In write protect mode",
                                                       .fr = "En mode protection d'écriture",
                                                       .de = "Schreibschutz aktiv",
                                                       .kt = "kakikomikinnsi mo-do"}};

// Its .en is kSetToNearestEn, the same constant kSetToNearestEnglishOnly uses, so editing that
// text changes both entries at once.
inline constexpr ResponseCode kSetToNearest{.code = 8,
                                            .type = kDataEntryWarning,
                                            .text = {.en = kSetToNearestEn,
                                                     .fr = "Prend la plus proche val possible",
                                                     .de = "Auf nächstmögl.Wert gesetzt",
                                                     .kt = "tikai ataini seltutosimasu"}};

// Same code and English text as kSetToNearest, but typed kMiscWarning and without fr, de or kt
// segments.
inline constexpr ResponseCode kSetToNearestEnglishOnly{
    .code = 8, .type = kMiscWarning, .text = {.en = kSetToNearestEn}};

// Code 8 with kMiscWarning, like kSetToNearestEnglishOnly and kUpdateFail; only the text differs
// among the three.
inline constexpr ResponseCode kUpdateInProgress{.code = 8,
                                                .type = kMiscWarning,
                                                .text = {.en = "Update In progress",
                                                         .fr = "Mise à jour en cours",
                                                         .de = "Aktualis.in Arbeit",
                                                         .kt = "altupude-to ziltukoutyuudesu"}};

inline constexpr ResponseCode kUpdateFail{.code = 8,
                                          .type = kMiscWarning,
                                          .text = {.en = "Update fail",
                                                   .fr = "La mise à jour a échoué",
                                                   .de = "Fehlerbehebung",
                                                   .kt = "altupude-toni siltupaisimasita"}};

// The second English-only entry; it shares code 9 with kProcessTooHigh but has type
// kDataEntryError rather than kProcessError.
inline constexpr ResponseCode kInvalidValueSelection{
    .code = 9, .type = kDataEntryError, .text = {.en = "Invalid value selection"}};

// Codes 9 and 10 form the high/low pair for the applied process, both of type kProcessError.
inline constexpr ResponseCode kProcessTooHigh{.code = 9,
                                              .type = kProcessError,
                                              .text = {.en = "Applied process too high",
                                                       .fr = "Entrée appliquée trop haute",
                                                       .de = "Anwendungsprozeß zu hoch",
                                                       .kt = "nyuuryokutiga takasugimasu"}};

inline constexpr ResponseCode kProcessTooLow{.code = 10,
                                             .type = kProcessError,
                                             .text = {.en = "Applied process too low",
                                                      .fr = "Entrée appliquée trop basse",
                                                      .de = "Anwendungsprozeß z.tief",
                                                      .kt = "nyuuryokutiga hikusugimasu"}};

inline constexpr ResponseCode kInMultidrop{.code = 11,
                                           .type = kModeError,
                                           .text = {.en = "In multidrop mode",
                                                    .fr = "En mode multipoint",
                                                    .de = "Multikommunikat.",
                                                    .kt = "marutidoroltupu mo-doni naltuteimasu"}};

// Shares code 14 and kDataEntryWarning with kSpanTooSmall, so only the text separates the two; its
// segments are the longest in this table.
inline constexpr ResponseCode kLowerRangePushedUpper{
    .code = 14,
    .type = kDataEntryWarning,
    .text = {
        .en = "New lower range value pushed upper range value over upper sensor limit",
        .fr = "La nouv valeur basse éch repousse la valeur haute éch au-delà du maxi de gamme",
        .de = "Neuer Meßanfang hat Meßende über die obere Meßbereichsgrenze geschoben",
        .kt = "atarasii .b.Lower .e.rennzino atainiyori .b.Upper .e.rennzino ataiga sennsa-rimiltutowo koemasita"}};

inline constexpr ResponseCode kSpanTooSmall{.code = 14,
                                            .type = kDataEntryWarning,
                                            .text = {.en = "Span too small",
                                                     .fr = "Etendue de mesure réglée trop petite",
                                                     .de = "Meßsp.zu klein",
                                                     .kt = "supannwo hirogetekudasai"}};

// Code 16 is the highest code in this table.
inline constexpr ResponseCode kAccessRestricted{
    .code = 16,
    .type = kModeError,
    .text = {
        .en = "Access restricted", .fr = "Accès limité", .de = "Zugriff eingeschr", .kt = "siyouseigennsareteimasu"}};

}  // namespace gnx::module::commands
