// ddhost run: one method of the device, against a script or in the terminal.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "platform/files/atomic_file.h"
#include "platform/methods/runner.h"
#include "platform/methods/script.h"
#include "platform/methods/services.h"
#include "platform/methods/transcript.h"

namespace gnx::ddhost {

// Runs options.item. With options.script the answers and the device's replies come from
// that file, and `out` shows each dialog with the script's answer; without a script dialogs
// and replies are asked on `in`/`out`, and Ctrl-C and the end of `in` request an abort. The
// transcript (JSON lines) goes only where options.transcript says: a file, or "-" for `out`
// (with a script only). The outcome goes to `err`. Returns the exit code: 0 when the method
// ran to its end (also after an abort), 1 when it failed; a VerbError when it cannot start.
// A scripted run waits on `script_clock`, else on a hart::ManualClock of its own: it notes
// the delays and waits no time.
int RunMethodCommand(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
                     hart::Clock* script_clock = nullptr);

// What both forms of run share: in the terminal or against a script here, on a device in
// device_verbs.

// Reads and parses a script file. A folder, a file that cannot be read or a bad line is a
// VerbError naming the file (and line), with the release code masked.
std::vector<methods::ScriptStep> ReadScript(const std::string& path, std::int32_t release_code);

// The --transcript that names standard output.
inline constexpr const char* kTranscriptToOutput = "-";

// Checks --transcript against --script before anything runs: "-" shares standard output
// with the terminal's dialogs, so it needs a script (a usage error otherwise).
void CheckTranscriptTarget(const Options& options);

// Where a run's transcript goes: to the file `path`, written whole once the run has ended;
// to `out` for "-"; nowhere for "". Make it only once the run can start, so that an earlier
// transcript of that name survives a run that cannot.
class RunTranscript {
 public:
  RunTranscript(const std::string& path, std::ostream& out);
  methods::TranscriptSink* sink() { return transcript_ ? &*transcript_ : nullptr; }
  // Puts the file in place. Returns `code`, or 1 (said on `err`) when the transcript could
  // not be written.
  int Finish(int code, std::ostream& err);

 private:
  std::optional<files::AtomicFile> file_;
  std::optional<methods::JsonLinesTranscript> transcript_;
};

// The script of options.script, or null without one. `device_answers`: a reply step is an
// error, since the device answers for itself.
std::unique_ptr<methods::ScriptPlayer> LoadScript(const Options& options, std::int32_t release_code,
                                                  bool device_answers);

// A VerbError "NAME failed: the device has no method 'NAME'" unless `host` has the method.
void CheckMethod(ref::Host& host, const std::string& method);

class ScriptEcho;
// The dialogs of a scripted run: the script's answers, shown on `out` (through `echo`) unless
// the transcript goes there.
methods::UserInterface* ScriptDialogs(methods::ScriptPlayer& script, const Options& options, std::ostream& out,
                                      std::int32_t release_code, std::optional<ScriptEcho>& echo);

// Says on `err` how the run ended (steps left over, the failure with the release code
// masked and the abort methods the host ran after it, or the end) and returns the exit
// code: 0 when the method ran to its end (also after an abort), 1 when it failed.
int ReportRun(const std::string& method, const methods::RunResult& result, const methods::ScriptPlayer* script,
              const std::string& script_path, std::int32_t release_code, std::ostream& err);

// A scripted run's dialogs for people: each prompt as the terminal shows it, then "> " and
// the script's answer (the release code masked). Answers come from `script`.
class ScriptEcho final : public methods::UserInterface {
 public:
  ScriptEcho(methods::UserInterface& script, std::ostream& out, std::int32_t release_code)
      : script_(script), out_(out), masker_(release_code) {}
  void Acknowledge(const methods::Prompt& prompt) override;
  void ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) override;
  std::int32_t SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) override;
  std::optional<Value> EditDeviceVariable(const methods::Prompt& prompt,
                                          const methods::VariableView& variable) override;
  std::optional<float> EditLocalFloat(const methods::Prompt& prompt, float current) override;
  void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) override;

 private:
  void Answer(const std::string& answer);
  methods::UserInterface& script_;
  std::ostream& out_;
  methods::Masker masker_;
};

// Dialogs in a terminal. A read that fails (end of input, or interrupted by Ctrl-C) counts
// as the cautious answer: an acknowledge returns, a selection gives -1, an entry is cancelled.
// An answer that does not fit (a choice not listed, a text where a number is wanted) is asked
// again with the reason. The end of input (Ctrl-D, a closed standard input, a dropped
// session) is also an abort request: InputEnded turns true and stays so, and every later
// dialog takes the cautious answer at once. A run's abort source asks it.
class TerminalUi final : public methods::UserInterface {
 public:
  TerminalUi(std::istream& in, std::ostream& out, std::int32_t release_code)
      : in_(in), out_(out), masker_(release_code) {}
  bool InputEnded() const { return input_ended_; }
  void Acknowledge(const methods::Prompt& prompt) override;
  void ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) override;
  std::int32_t SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) override;
  std::optional<Value> EditDeviceVariable(const methods::Prompt& prompt,
                                          const methods::VariableView& variable) override;
  std::optional<float> EditLocalFloat(const methods::Prompt& prompt, float current) override;
  void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) override;

 private:
  std::optional<std::string> ReadLine();
  std::istream& in_;
  std::ostream& out_;
  methods::Masker masker_;
  bool input_ended_ = false;
};

// The device's replies typed in the terminal, in the script's reply form without "reply".
// At the end of input nobody is left to answer: every send from then on gets the answer of
// Enter (response code 0, nothing received), said so on `out`, and InputEnded turns true, an
// abort request as for the dialogs, so the method's abort methods still end it.
class TerminalLink final : public methods::DeviceLink {
 public:
  TerminalLink(std::istream& in, std::ostream& out, std::int32_t release_code)
      : in_(in), out_(out), masker_(release_code) {}
  methods::Reply Transact(const methods::Exchange& exchange) override;
  bool InputEnded() const { return input_ended_; }

 private:
  std::istream& in_;
  std::ostream& out_;
  methods::Masker masker_;
  bool input_ended_ = false;
};

}  // namespace gnx::ddhost
