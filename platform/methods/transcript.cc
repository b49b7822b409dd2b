/*
 * Turns method-run events into one-line JSON on a stream and hides the release code in values and
 * messages. Masker::Json and Masker::Text both rest on Hides, which treats a number and a text
 * that parses wholly as that number alike.
 */
#include "platform/methods/transcript.h"

#include <cctype>
#include <charconv>
#include <ostream>

#include "platform/values/value_json.h"

namespace gnx::methods {

std::string EventLine(const nlohmann::ordered_json& event) {
  // Indent -1 gives a single line, ensure_ascii false keeps UTF-8 as it is, and the replace
  // handler writes U+FFFD for invalid bytes instead of throwing.
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonLinesTranscript::Write(const nlohmann::ordered_json& event) {
  out_ << EventLine(event) << '\n' << std::flush;
  // Once set, it stays set; a later good write does not clear it.
  if (!out_) failed_ = true;
}

bool Masker::Hides(const Value& v) const {
  if (v.empty()) return false;
  if (v.is_number()) return Hides(v.AsDouble());
  // A text reading exactly as the number ("839", "+839", "839.0", "8.39e2").
  std::string_view s = std::get<std::string>(v.storage());
  // from_chars accepts no leading '+', so one is dropped; a lone "+" is kept and then fails to
  // parse.
  if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
  if (s.find_first_not_of("+-0123456789.eE") != std::string_view::npos) return false;
  double d = 0;
  // Leading zeros parse, so "0839" gives 839 and is hidden, while "-839" gives -839 and is not.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && Hides(d);
}

nlohmann::ordered_json Masker::Json(const Value& v) const {
  return Hides(v) ? nlohmann::ordered_json(kMaskedValue) : values::ValueJson(v);
}

std::string Masker::Text(std::string_view text) const {
  auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    // A word such as "839x" fails the whole-text parse and is kept; in "0,839" the comma ends a
    // word, so "839" stands alone and is masked.
    out += Hides(Value(std::string(word))) ? std::string_view(kMaskedValue) : word;
    i = end;
  }
  return out;
}

nlohmann::ordered_json Masker::Json(double v) const {
  return Hides(v) ? nlohmann::ordered_json(kMaskedValue) : nlohmann::ordered_json(v);
}

}  // namespace gnx::methods
