// Multi-language texts: "English|fr|French|de|German|kt|..." or "English|049German".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gnx::text {

// The languages a text can carry and a user can ask for.
inline constexpr std::array<std::string_view, 5> kLanguages = {"en", "de", "fr", "it", "kt"};

// Whether `language` is one of kLanguages.
constexpr bool IsLanguage(std::string_view language) {
  for (std::string_view l : kLanguages) {
    if (l == language) return true;
  }
  return false;
}

// The segments of a text in order; the default segment has the language "".
// "|049" introduces German and is reported as "de".
std::vector<std::pair<std::string, std::string>> Segments(std::string_view text);

// The segment for `language` ("en", "de", "fr", "it", "kt"); else the default segment;
// else the "en" segment; else the first one.
std::string Select(std::string_view text, std::string_view language);

// The user's language from LANGUAGE, LC_ALL, LC_MESSAGES or LANG ("ja" reads as "kt");
// "en" when none is set.
std::string LanguageFromEnvironment();

}  // namespace gnx::text
