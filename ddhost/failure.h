// How a ddhost verb ends: its exit codes, the one error a verb throws, and the one place
// that turns whatever a verb threw into a line for people (or a JSON line) and an exit code.
#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error/fail.h"

namespace gnx::ddhost {

// The exit codes, each typed once here; kExitCodes says what each means.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMalfunction = 3;
inline constexpr int kExitHistory = 4;

struct ExitCodeRow {
  int code;
  std::string_view name;
  std::string_view meaning;
};

inline constexpr std::array kExitCodes = {
    ExitCodeRow{kExitOk, "ok", "done (diff: the data sets are the same)"},
    ExitCodeRow{kExitFailure, "failure",
                "the verb failed, said in one line on standard error (diff: the data sets differ)"},
    ExitCodeRow{kExitUsage, "usage",
                "a command line ddhost cannot act on: an unknown option, a bad value, an address that does not "
                "parse (diff: any failure)"},
    ExitCodeRow{kExitMalfunction, "malfunction",
                "the device reports a malfunction (device status 0x80): status, and write and download when a "
                "reply carries it"},
    ExitCodeRow{kExitHistory, "history",
                "done, but the change history was not reached: the changes wait in the local queue and are stored "
                "with the next change recorded"},
};
static_assert(kExitCodes.size() == 5, "one row per exit code");

// The exit codes for --help: "  0  ok: done ...", one a line.
std::string ExitCodesText();

// The one error of ddhost: a message for people and the exit code it ends the verb with.
class VerbError : public std::runtime_error {
 public:
  explicit VerbError(const std::string& message, int code = kExitFailure) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A command line a verb cannot act on.
inline VerbError UsageError(const std::string& message) { return VerbError(message, kExitUsage); }

// How one verb reports its end.
struct VerbReport {
  std::ostream& err;
  bool json = false;                // the verb prints JSON: a failure is a JSON line on `err` too
  int failure_code = kExitFailure;  // what a failure ends with (diff: 2, since 1 says they differ)
};

// Runs `verb` and returns its exit code. Whatever it throws becomes one line on `err`
// ("ddhost: MESSAGE", with the source of a gnx::Error and never its number) or, with
// --json, one JSON line {"schema": "ddhost-error/1", exitCode, message, source, number}
// (source and number those of a gnx::Error, else null);
// a VerbError ends with its code, a command-line error with kExitUsage, anything else with
// `failure_code`.
int RunVerb(const VerbReport& report, const std::function<int()>& verb);

}  // namespace gnx::ddhost
