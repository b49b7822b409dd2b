#include "ddhost/failure.h"

#include <cctype>
#include <ostream>
#include <string_view>

#include "ddhost/output.h"
#include "gnx/error.h"

namespace gnx::ddhost {

std::string ExitCodesText() {
  std::string text;
  for (const ExitCodeRow& row : kExitCodes) {
    text += "  " + std::to_string(row.code) + "  " + std::string(row.name) + ": " + std::string(row.meaning) + "\n";
  }
  return text;
}

namespace {

// Says how the verb failed and returns `code`.
int Report(const VerbReport& report, int code, const std::string& message, const Error* error) {
  if (!report.json) {
    report.err << "ddhost: " << WithoutErrorNumbers(message) << "\n";
    return code;
  }
  try {
    WriteJson(report.err,
              {{"schema", "ddhost-error/1"},
               {"exitCode", code},
               {"message", error ? error->description() : message},
               {"source", error ? Json(error->source()) : Json(nullptr)},
               {"number", error ? Json(static_cast<std::uint32_t>(error->number())) : Json(nullptr)}},
              JsonForm::kLine);
  } catch (const VerbError&) {
    // Standard error is gone too: the exit code is all that is left to say it.
  }
  return code;
}

}  // namespace

int RunVerb(const VerbReport& report, const std::function<int()>& verb) {
  try {
    return verb();
  } catch (const VerbError& e) {
    return Report(report, e.code() == kExitFailure ? report.failure_code : e.code(), e.what(), nullptr);
  } catch (const Error& e) {
    return Report(report, report.failure_code, MessageOf(e), &e);
  } catch (const std::exception& e) {
    return Report(report, report.failure_code, e.what(), nullptr);
  }
}

}  // namespace gnx::ddhost
