/*
 * Runs a device method for the run verb, either answered by a script or asked at the terminal.
 * RunMethodCommand checks the arguments, loads the script, module and host, applies the sets and
 * checks the method before it creates the transcript, then fills ServiceParts with a clock,
 * dialogs, link and abort source. A script supplies all three itself, behind a ScriptEcho unless
 * the transcript goes to standard output; the terminal path uses TerminalUi, TerminalLink and a
 * TerminalAbort that joins Ctrl-C with the end of input. ReportRun turns the result into a line
 * and an exit code, and RunTranscript::Finish commits the transcript and can replace that code.
 * Values the masker hides are shown masked in every echo and message.
 */
#include "ddhost/run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "ddhost/failure.h"
#include "gnx/error.h"
#include "platform/files/atomic_file.h"
#include "platform/methods/runner.h"
#include "platform/methods/script.h"
#include "platform/text/printable.h"
#include "platform/values/value_text.h"

namespace gnx::ddhost {
namespace {

// Set by the handler and read through InterruptAbort::Requested; each new InterruptAbort resets it
// to 0.
volatile sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
  static const char kNote[] = "\n[abort requested]\n";
  // The handler does no more than store the flag and call write; sizeof - 1 leaves out the
  // terminating null.
  [[maybe_unused]] auto n = write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

// Ctrl-C requests an abort while the run lasts. No SA_RESTART: a dialog waiting for input
// returns at once, so the method reaches its abort check.
class InterruptAbort final : public methods::AbortSource {
 public:
  InterruptAbort() {
    // Only SIGINT is replaced here, and the earlier action is kept for the destructor to restore.
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptAbort() override { sigaction(SIGINT, &previous_, nullptr); }
  InterruptAbort(const InterruptAbort&) = delete;
  InterruptAbort& operator=(const InterruptAbort&) = delete;
  bool Requested() override { return g_interrupted != 0; }

 private:
  struct sigaction previous_ {};
};

std::string ReadFile(const std::string& path, const char* what) {
  std::error_code ec;
  // The error_code form does not throw: a path that is missing or unreadable falls through to the
  // open below, which reports it.
  if (std::filesystem::is_directory(path, ec)) {
    throw VerbError(std::string("cannot read ") + what + " '" + path + "': it is a folder");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw VerbError(std::string("cannot read ") + what + " '" + path + "'");
  std::ostringstream text;
  text << file.rdbuf();
  // bad() after copying the buffer catches a read that failed partway.
  if (file.bad()) throw VerbError(std::string("cannot read ") + what + " '" + path + "'");
  return text.str();
}

// Strips spaces, tabs and "\r" at both ends, so " 12\r" from a CRLF file gives "12"; an all-blank
// line becomes "", since npos + 1 wraps to 0.
std::string Trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r"));
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

// Interrupted (Ctrl-C) rather than at the end of input: later reads may go on.
bool Interrupted(std::istream& in) {
  // Only std::cin can have been interrupted; at the end of stdin the failure is real, otherwise
  // both the C and the C++ error states are cleared so the next read can go on.
  if (&in != &std::cin || feof(stdin)) return false;
  clearerr(stdin);
  in.clear();
  return true;
}

// How a dialog shows its prompt, the same at the terminal and in a scripted run's echo.
void ShowOptions(std::ostream& out, const methods::Prompt& prompt, const std::vector<std::string>& options) {
  out << prompt.text << "\n";
  // Options are numbered from 0: three options show as 0), 1) and 2).
  for (std::size_t i = 0; i < options.size(); ++i) out << "  " << i << ") " << options[i] << "\n";
}

// "SIM. CURRENT [12.0 mA]", the value masked where it is the release code.
std::string VariableAsked(const methods::VariableView& variable, const methods::Masker& masker) {
  // A unit, when present, follows the value after a space.
  return variable.label + " [" + (masker.Hides(variable.value) ? methods::kMaskedValue : variable.value.AsString()) +
         (variable.unit.empty() ? "" : " " + variable.unit) + "]";
}

std::string DelayText(std::int32_t seconds, const methods::Prompt& prompt) {
  return prompt.text + "  (" + std::to_string(seconds) + " s)";
}

std::string ResponseText(std::int32_t command, std::int32_t code, const std::string& text) {
  return "command " + std::to_string(command) + ": response code " + std::to_string(code) + ": " + text;
}

}  // namespace

// ---- a script's answers, shown ----

void ScriptEcho::Answer(const std::string& answer) { out_ << "> " << masker_.Text(answer) << "\n" << std::flush; }

void ScriptEcho::Acknowledge(const methods::Prompt& prompt) {
  // The prompt is written before the script is asked, so the echo reads question first and answer
  // second.
  out_ << prompt.text << "\n";
  script_.Acknowledge(prompt);
  Answer("ok");
}

void ScriptEcho::ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) {
  out_ << DelayText(seconds, prompt) << "\n";
  script_.ShowDelay(seconds, prompt);
}

std::int32_t ScriptEcho::SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) {
  ShowOptions(out_, prompt, options);
  const std::int32_t choice = script_.SelectFromList(prompt, options);
  // A negative choice from the script is a cancel and is echoed as "cancel".
  Answer(choice < 0 ? "cancel" : std::to_string(choice));
  return choice;
}

std::optional<Value> ScriptEcho::EditDeviceVariable(const methods::Prompt& prompt,
                                                    const methods::VariableView& variable) {
  out_ << prompt.text << "\n" << VariableAsked(variable, masker_) << "\n";
  std::optional<Value> value = script_.EditDeviceVariable(prompt, variable);
  // No value echoes "cancel"; a value the masker hides echoes the mask, not the value.
  Answer(!value ? "cancel" : masker_.Hides(*value) ? methods::kMaskedValue : value->AsString());
  return value;
}

std::optional<float> ScriptEcho::EditLocalFloat(const methods::Prompt& prompt, float current) {
  out_ << prompt.text << "\n";
  std::optional<float> value = script_.EditLocalFloat(prompt, current);
  Answer(value ? Value(static_cast<double>(*value)).AsString() : "cancel");
  return value;
}

void ScriptEcho::ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) {
  out_ << ResponseText(command, code, text) << "\n";
  script_.ShowResponseStatus(command, code, text);
}

// ---- terminal ----

std::optional<std::string> TerminalUi::ReadLine() {
  // Flushed so the prompt is visible before the read blocks. An interrupt returns nullopt without
  // ending the input, so a later call reads again; a real end of input sets input_ended_ and every
  // later call returns nullopt at once.
  out_ << std::flush;
  std::string line;
  if (!input_ended_ && std::getline(in_, line)) return Trimmed(line);
  if (!input_ended_ && !Interrupted(in_)) input_ended_ = true;
  out_ << "\n";
  return std::nullopt;
}

void TerminalUi::Acknowledge(const methods::Prompt& prompt) {
  out_ << prompt.text << "\n[Enter to continue] ";
  ReadLine();
}

void TerminalUi::ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) {
  out_ << DelayText(seconds, prompt) << "\n" << std::flush;
}

std::int32_t TerminalUi::SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) {
  ShowOptions(out_, prompt, options);
  for (;;) {
    out_ << "choice: ";
    auto line = ReadLine();
    if (!line) return -1;
    Value v = values::ParseValue(*line);
    // Only a whole number inside the list is accepted: with three options "3" gets "enter a number
    // from 0 to 2" and the loop asks again. With no options nothing is accepted, and only an end
    // or interrupt leaves, with -1.
    if (v.tag() == Value::Tag::kShort && v.AsLong() >= 0 && static_cast<std::size_t>(v.AsLong()) < options.size()) {
      return v.AsLong();
    }
    out_ << "enter a number from 0 to " << (options.empty() ? 0 : options.size() - 1) << "\n";
  }
}

std::optional<Value> TerminalUi::EditDeviceVariable(const methods::Prompt& prompt,
                                                    const methods::VariableView& variable) {
  out_ << prompt.text << "\n" << VariableAsked(variable, masker_) << " (Enter keeps it, 'cancel' cancels): ";
  const std::int32_t code = variable.type_code;
  // For these type codes a line that does not parse as a number is refused; any other type takes
  // whatever ParseValue returns.
  const bool numeric = code == kFloat || code == kInteger || code == kUnsignedInteger || code == kEnumerated ||
                       code == kBitEnumerated || code == kIndex;
  for (;;) {
    auto line = ReadLine();
    if (!line || *line == "cancel") return std::nullopt;
    // Enter keeps the current value; "cancel", an interrupt or the end of input cancel.
    if (line->empty()) return variable.value;
    Value v = values::ParseValue(*line);
    if (!numeric || v.is_number()) return v;
    // The refused line is shown through Printable and the masker.
    out_ << "'" << masker_.Text(text::Printable(*line)) << "' is not a number\n"
         << variable.label << " (Enter keeps it, 'cancel' cancels): ";
  }
}

std::optional<float> TerminalUi::EditLocalFloat(const methods::Prompt& prompt, float current) {
  out_ << prompt.text << "\n";
  for (;;) {
    out_ << "value [" << Value(static_cast<double>(current)).AsString() << "] (Enter keeps it, 'cancel' cancels): ";
    auto line = ReadLine();
    if (!line || *line == "cancel") return std::nullopt;
    if (line->empty()) return current;
    Value v = values::ParseValue(*line);
    // Same rules as a device variable, but the value must be a number; it is narrowed to float.
    if (v.is_number()) return static_cast<float>(v.AsDouble());
    out_ << "'" << *line << "' is not a number\n";
  }
}

void TerminalUi::ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) {
  out_ << ResponseText(command, code, text) << "\n" << std::flush;
}

methods::Reply TerminalLink::Transact(const methods::Exchange& exchange) {
  // The request is echoed first, with the values the masker hides masked, so the user knows what
  // to answer.
  out_ << "command " << exchange.command;
  if (!exchange.command_name.empty()) out_ << " (" << exchange.command_name << ")";
  out_ << ", transaction " << exchange.transaction;
  for (const auto& [name, value] : exchange.request) {
    out_ << ", " << name << "=" << (masker_.Hides(value) ? methods::kMaskedValue : value.AsString());
  }
  out_ << "\n";
  for (;;) {
    out_ << "reply (CODE[,STATUS...] [NAME=VALUE]..., Enter for 0): " << std::flush;
    std::string line;
    if (input_ended_ || !std::getline(in_, line)) {
      // Ctrl-C: the abort waits for this reply, which the method needs first.
      if (!input_ended_ && Interrupted(in_)) {
        out_ << "\n";
        continue;
      }
      input_ended_ = true;
      out_ << "\n(input ended: response code 0)\n" << std::flush;
      // The end of input answers this and every later transaction with a default Reply, response
      // code 0.
      return methods::Reply{};
    }
    try {
      methods::Reply reply = methods::ParseReply(Trimmed(line));
      std::string stray;
      for (const auto& [name, value] : reply.values) {
        // A reply may name only the fields this command's reply carries; when several are stray,
        // the last one is reported.
        if (std::find(exchange.reply.begin(), exchange.reply.end(), name) == exchange.reply.end()) stray = name;
      }
      if (stray.empty()) return reply;
      std::string carried;
      for (const auto& field : exchange.reply) carried += (carried.empty() ? "" : ", ") + field;
      out_ << "the reply to command " << exchange.command << " does not carry '" << stray << "'"
           << (carried.empty() ? std::string(" (it carries no variables)") : " (it carries " + carried + ")") << "\n";
    } catch (const Error& e) {
      // A line that does not parse prints the parser's description and the prompt comes again.
      out_ << e.description() << "\n";
    }
  }
}

// ---- what both forms of run share ----

std::vector<methods::ScriptStep> ReadScript(const std::string& path, std::int32_t release_code) {
  try {
    return methods::ParseScript(ReadFile(path, "the script"), path);
  } catch (const Error& e) {
    // Parse errors go through the masker, so a release code written in the script is not repeated
    // in the message.
    throw VerbError(methods::Masker(release_code).Text(e.description()));
  }
}

void CheckTranscriptTarget(const Options& options) {
  // "--transcript -" without a script is a usage error.
  if (options.transcript == kTranscriptToOutput && options.script.empty()) {
    throw UsageError("--transcript - (standard output) needs --script: without one the terminal's dialogs are there");
  }
}

RunTranscript::RunTranscript(const std::string& path, std::ostream& out) {
  // "-" writes to `out`, an empty path means no transcript, and any other path writes through the
  // file held in file_.
  if (path == kTranscriptToOutput) {
    transcript_.emplace(out);
  } else if (!path.empty()) {
    try {
      transcript_.emplace(file_.emplace(path).stream());
    } catch (const Error& e) {
      // An error opening the file becomes a VerbError that keeps the file's own description.
      throw VerbError(e.description());  // the file's own words
    }
  }
}

int RunTranscript::Finish(int code, std::ostream& err) {
  try {
    // A failed commit replaces the run's code: 1 for an Error, kExitFailure for any other
    // exception.
    if (file_) file_->Commit();
  } catch (const Error& e) {
    err << "ddhost: " << e.description() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "ddhost: " << MessageOf(e) << "\n";
    return kExitFailure;
  }
  // The failed() check is made only when there is no file, as with "--transcript -".
  if (transcript_ && transcript_->failed() && !file_) {
    err << "ddhost: cannot write the transcript\n";
    return kExitFailure;
  }
  return code;
}

int ReportRun(const std::string& method, const methods::RunResult& result, const methods::ScriptPlayer* script,
              const std::string& script_path, std::int32_t release_code, std::ostream& err) {
  // Unused script steps are only reported; they do not change the exit code.
  if (script && script->remaining() > 0) {
    err << "ddhost: " << script_path << ": " << script->remaining() << " step(s) not used, from line "
        << script->next_line() << "\n";
  }
  if (!result.ok) {
    err << "ddhost: " << method
        << " failed: " << WithoutErrorNumbers(methods::Masker(release_code).Text(text::Printable(result.error)));
    if (!result.abort_methods.empty()) {
      std::string names;
      for (const auto& name : result.abort_methods) names += (names.empty() ? "" : ", ") + name;
      err << "; its abort methods ran: " << names;
    }
    err << "\n";
    return kExitFailure;
  }
  // A run that ends after an abort is still a success and ends with kExitOk.
  err << "ddhost: " << method << (result.abort_requested ? " ended after an abort" : " ended") << "\n";
  return kExitOk;
}

std::unique_ptr<methods::ScriptPlayer> LoadScript(const Options& options, std::int32_t release_code,
                                                  bool device_answers) {
  // No script gives nullptr, which RunMethodCommand takes as the terminal path.
  if (options.script.empty()) return nullptr;
  std::vector<methods::ScriptStep> steps = ReadScript(options.script, release_code);
  for (const auto& step : steps) {
    // When the device answers for itself, a reply step is refused with the script's path and line;
    // run passes false, so it allows them.
    if (device_answers && step.kind == methods::ScriptStep::Kind::kReply) {
      throw VerbError(options.script + ":" + std::to_string(step.line) +
                      ": a reply step, but the device answers for itself");
    }
  }
  return std::make_unique<methods::ScriptPlayer>(std::move(steps), options.script, release_code);
}

void CheckMethod(ref::Host& host, const std::string& method) {
  if (!host.items().Find(method, kMethodItem)) {
    throw VerbError(text::Printable(method) + " failed: the device has no method '" + text::Printable(method) + "'");
  }
}

methods::UserInterface* ScriptDialogs(methods::ScriptPlayer& script, const Options& options, std::ostream& out,
                                      std::int32_t release_code, std::optional<ScriptEcho>& echo) {
  // With "--transcript -" the script answers directly and nothing is echoed, so standard output
  // carries only the transcript; otherwise the echo is built in the caller's optional, which holds
  // it for the whole run.
  if (options.transcript == kTranscriptToOutput) return &script;
  return &echo.emplace(script, out, release_code);
}

// ---- the command ----

int RunMethodCommand(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
                     hart::Clock* script_clock) {
  // Every check and load comes before the RunTranscript below, so a failing run does not create
  // the transcript file.
  if (options.item.empty()) throw UsageError("run needs the NAME of a method");
  CheckTranscriptTarget(options);
  const std::int32_t release_code = methods::ReleaseCodeFromEnvironment();
  std::unique_ptr<methods::ScriptPlayer> script = LoadScript(options, release_code, false);

  // Everything is checked before the transcript file is touched.
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  ApplySets(host, options.sets);
  CheckMethod(host, options.item);
  RunTranscript transcript(options.transcript, out);
  std::optional<ScriptEcho> echo;

  // A script answers at once, so its delays need not pass either.
  hart::ManualClock own_script_clock;
  // These optionals are declared before parts and RunMethod, which hold pointers to them, so they
  // last the whole run.
  std::optional<TerminalUi> terminal_ui;
  std::optional<TerminalLink> terminal_link;
  // Ctrl-C, or the end of the terminal's input.
  class TerminalAbort final : public methods::AbortSource {
   public:
    TerminalAbort(const TerminalUi& ui, const TerminalLink& link) : ui_(ui), link_(link) {}
    // The terminal run ends on Ctrl-C, or as soon as either the dialogs or the link sees the end
    // of input.
    bool Requested() override { return interrupt_.Requested() || ui_.InputEnded() || link_.InputEnded(); }

   private:
    // The SIGINT handler is installed only while a TerminalAbort exists, so only the terminal path
    // catches Ctrl-C here; a script run uses the script as its abort source.
    InterruptAbort interrupt_;
    const TerminalUi& ui_;
    const TerminalLink& link_;
  };
  std::optional<TerminalAbort> terminal_abort;
  methods::ServiceParts parts;
  if (!script_clock) script_clock = &own_script_clock;
  parts.clock = script ? script_clock : &hart::SystemTime();
  parts.transcript = transcript.sink();
  parts.language = Language(options);
  parts.release_code = release_code;
  parts.as_action = options.as_action;
  if (script) {
    parts.ui = ScriptDialogs(*script, options, out, release_code, echo);
    parts.link = script.get();
    parts.abort = script.get();
  } else {
    parts.ui = &terminal_ui.emplace(in, out, release_code);
    parts.link = &terminal_link.emplace(in, out, release_code);
    // Emplaced after the dialogs and link, since it holds references to both.
    parts.abort = &terminal_abort.emplace(*terminal_ui, *terminal_link);
  }

  methods::RunResult result = methods::RunMethod(host, options.item, parts);
  // ReportRun's code passes through Finish, which returns it unless committing the transcript
  // fails.
  return transcript.Finish(ReportRun(options.item, result, script.get(), options.script, release_code, err), err);
}

}  // namespace gnx::ddhost
