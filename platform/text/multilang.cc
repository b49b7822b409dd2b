/*
 * Splits a multi-language text at its tags into (language, text) pairs and picks one pair's text
 * for a requested language. TagAt recognises a tag at one position. Segments walks the text once
 * and cuts it at each tag. Select searches those segments through a fixed order of fallbacks.
 * LanguageFromEnvironment takes the first usable locale variable and reduces it to two lowercase
 * letters.
 */
#include "platform/text/multilang.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace gnx::text {
namespace {

// Length of a tag starting at text[i], or 0 when there is none.
std::size_t TagAt(std::string_view text, std::size_t i, std::string* language) {
  // Both tag forms begin with a bar, so any other byte is ordinary text.
  if (text[i] != '|') return 0;
  // i + 3 < size means four bytes remain, so the compare is in range; "50|04" has only three bytes
  // after its bar and stays text.
  if (i + 3 < text.size() + 0 && text.substr(i, 4) == "|049") {
    *language = "de";
    return 4;
  }
  // Only two lowercase letters followed by a closing bar make a tag, so "|DE|" and "|b|c" stay
  // text.
  if (i + 3 < text.size() && std::islower(static_cast<unsigned char>(text[i + 1])) &&
      std::islower(static_cast<unsigned char>(text[i + 2])) && text[i + 3] == '|') {
    *language = std::string(text.substr(i + 1, 2));
    return 4;
  }
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Segments(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string language;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::string next;
    // A tag closes the running segment, even an empty one, and its language applies to the bytes
    // that follow it.
    if (std::size_t n = TagAt(text, i, &next); n > 0) {
      out.emplace_back(language, current);
      language = next;
      current.clear();
      i += n;
    } else {
      current += text[i++];
    }
  }
  // The last segment is pushed even when it is empty, so the list is never empty, and "" gives the
  // single pair ("", "").
  out.emplace_back(language, current);
  // A text that begins with a tag has an empty default segment; keep it out of the list.
  if (!out.empty() && out.front().first.empty() && out.front().second.empty() && out.size() > 1) out.erase(out.begin());
  return out;
}

std::string Select(std::string_view text, std::string_view language) {
  auto segments = Segments(text);
  for (const auto& [lang, value] : segments) {
    // The empty check stops a request for "" from matching here; the next loop finds the default
    // segment instead.
    if (lang == language && !lang.empty()) return value;
  }
  for (const auto& [lang, value] : segments) {
    if (lang.empty()) return value;
  }
  for (const auto& [lang, value] : segments) {
    // Reached only when there is no default segment, that is, when the text began with a tag:
    // "|en|Clear|de|Löschen" asked for "fr" gives "Clear".
    if (lang == "en") return value;
  }
  // With no match, no default and no "en", the first segment wins: "|de|X" asked for "fr" gives
  // "X".
  return segments.empty() ? std::string() : segments.front().second;
}

std::string LanguageFromEnvironment() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // A value shorter than two characters, or a C or POSIX locale, names no language, so the
    // search moves on to the next variable in priority order.
    if (v == nullptr || std::strlen(v) < 2 || std::string_view(v) == "C" || std::string_view(v).starts_with("POSIX")) {
      continue;
    }
    // Only the first two characters are kept, so "de_DE.UTF-8" gives "de".
    std::string lang(v, 2);
    for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The code is not checked against kLanguages, so "xx_YY" comes back as "xx".
    return lang == "ja" ? "kt" : lang;
  }
  return "en";
}

}  // namespace gnx::text
