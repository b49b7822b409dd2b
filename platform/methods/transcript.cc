#include "platform/methods/transcript.h"

#include <ostream>

#include "platform/dump/dump.h"

namespace gnx::methods {

std::string EventLine(const nlohmann::ordered_json& event) {
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonLinesTranscript::Write(const nlohmann::ordered_json& event) { out_ << EventLine(event) << '\n' << std::flush; }

bool Masker::Hides(const Value& v) const {
  if (v.empty()) return false;
  if (v.is_number()) return Hides(v.AsDouble());
  // A text reading exactly as the number ("839", "839.0").
  const std::string& s = std::get<std::string>(v.storage());
  return !s.empty() && Value(s).AsDouble() == static_cast<double>(code_) && s.find_first_not_of("+-0123456789.eE") == std::string::npos;
}

nlohmann::ordered_json Masker::Json(const Value& v) const { return Hides(v) ? nlohmann::ordered_json(kMaskedValue) : dump::ValueJson(v); }

nlohmann::ordered_json Masker::Json(double v) const { return Hides(v) ? nlohmann::ordered_json(kMaskedValue) : nlohmann::ordered_json(v); }

}  // namespace gnx::methods
