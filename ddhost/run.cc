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
#include <stdexcept>

#include "gnx/error.h"
#include "platform/files/atomic_file.h"
#include "platform/methods/runner.h"
#include "platform/methods/script.h"
#include "platform/text/printable.h"
#include "platform/values/value_text.h"

namespace gnx::ddhost {
namespace {

volatile sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
  static const char kNote[] = "\n[abort requested]\n";
  [[maybe_unused]] auto n = write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

// Ctrl-C requests an abort while the run lasts. No SA_RESTART: a dialog waiting for input
// returns at once, so the method reaches its abort check.
class InterruptAbort final : public methods::AbortSource {
 public:
  InterruptAbort() {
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
  if (std::filesystem::is_directory(path, ec)) {
    throw std::runtime_error(std::string("cannot read ") + what + " '" + path + "': it is a folder");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + what + " '" + path + "'");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw std::runtime_error(std::string("cannot read ") + what + " '" + path + "'");
  return text.str();
}

std::string Trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r"));
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

// Interrupted (Ctrl-C) rather than at the end of input: later reads may go on.
bool Interrupted(std::istream& in) {
  if (&in != &std::cin || feof(stdin)) return false;
  clearerr(stdin);
  in.clear();
  return true;
}

}  // namespace

// ---- terminal ----

std::optional<std::string> TerminalUi::ReadLine() {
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
  out_ << prompt.text << "  (" << seconds << " s)\n" << std::flush;
}

std::int32_t TerminalUi::SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) {
  out_ << prompt.text << "\n";
  for (std::size_t i = 0; i < options.size(); ++i) out_ << "  " << i << ") " << options[i] << "\n";
  for (;;) {
    out_ << "choice: ";
    auto line = ReadLine();
    if (!line) return -1;
    Value v = values::ParseValue(*line);
    if (v.tag() == Value::Tag::kShort && v.AsLong() >= 0 && static_cast<std::size_t>(v.AsLong()) < options.size()) {
      return v.AsLong();
    }
    out_ << "enter a number from 0 to " << (options.empty() ? 0 : options.size() - 1) << "\n";
  }
}

std::optional<Value> TerminalUi::EditDeviceVariable(const methods::Prompt& prompt,
                                                    const methods::VariableView& variable) {
  out_ << prompt.text << "\n"
       << variable.label << " [" << (masker_.Hides(variable.value) ? methods::kMaskedValue : variable.value.AsString())
       << (variable.unit.empty() ? "" : " " + variable.unit) << "] (Enter keeps it, 'cancel' cancels): ";
  const std::int32_t code = variable.type_code;
  const bool numeric = code == kFloat || code == kInteger || code == kUnsignedInteger || code == kEnumerated ||
                       code == kBitEnumerated || code == kIndex;
  for (;;) {
    auto line = ReadLine();
    if (!line || *line == "cancel") return std::nullopt;
    if (line->empty()) return variable.value;
    Value v = values::ParseValue(*line);
    if (!numeric || v.is_number()) return v;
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
    if (v.is_number()) return static_cast<float>(v.AsDouble());
    out_ << "'" << *line << "' is not a number\n";
  }
}

void TerminalUi::ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) {
  out_ << "command " << command << ": response code " << code << ": " << text << "\n" << std::flush;
}

methods::Reply TerminalLink::Transact(const methods::Exchange& exchange) {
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
      return methods::Reply{};
    }
    try {
      methods::Reply reply = methods::ParseReply(Trimmed(line));
      std::string stray;
      for (const auto& [name, value] : reply.values) {
        if (std::find(exchange.reply.begin(), exchange.reply.end(), name) == exchange.reply.end()) stray = name;
      }
      if (stray.empty()) return reply;
      std::string carried;
      for (const auto& field : exchange.reply) carried += (carried.empty() ? "" : ", ") + field;
      out_ << "the reply to command " << exchange.command << " does not carry '" << stray << "'"
           << (carried.empty() ? std::string(" (it carries no variables)") : " (it carries " + carried + ")") << "\n";
    } catch (const Error& e) {
      out_ << e.description() << "\n";
    }
  }
}

// ---- what both forms of run share ----

std::vector<methods::ScriptStep> ReadScript(const std::string& path, std::int32_t release_code) {
  try {
    return methods::ParseScript(ReadFile(path, "the script"), path);
  } catch (const Error& e) {
    throw std::runtime_error(methods::Masker(release_code).Text(e.description()));
  }
}

RunTranscript::RunTranscript(const std::string& path, bool scripted, std::ostream& out) {
  if (!path.empty()) {
    try {
      transcript_.emplace(file_.emplace(path).stream());
    } catch (const Error& e) {
      throw std::runtime_error(e.description());  // the file's own words, as before
    }
  } else if (scripted) {
    transcript_.emplace(out);
  }
}

int RunTranscript::Finish(int code, std::ostream& err) {
  try {
    if (file_) file_->Commit();
  } catch (const Error& e) {
    err << "ddhost: " << e.description() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "ddhost: " << e.what() << "\n";
    return 1;
  }
  if (transcript_ && transcript_->failed() && !file_) {
    err << "ddhost: cannot write the transcript\n";
    return 1;
  }
  return code;
}

int ReportRun(const std::string& method, const methods::RunResult& result, const methods::ScriptPlayer* script,
              const std::string& script_path, std::int32_t release_code, std::ostream& err) {
  if (script && script->remaining() > 0) {
    err << "ddhost: " << script_path << ": " << script->remaining() << " step(s) not used, from line "
        << script->next_line() << "\n";
  }
  if (!result.ok) {
    err << "ddhost: " << method << " failed: " << methods::Masker(release_code).Text(text::Printable(result.error));
    if (!result.abort_methods.empty()) {
      std::string names;
      for (const auto& name : result.abort_methods) names += (names.empty() ? "" : ", ") + name;
      err << "; its abort methods ran: " << names;
    }
    err << "\n";
    return 1;
  }
  err << "ddhost: " << method << (result.abort_requested ? " ended after an abort" : " ended") << "\n";
  return 0;
}

// ---- the command ----

int RunMethodCommand(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
                     hart::Clock* script_clock) {
  if (options.item.empty()) throw std::runtime_error("run needs the NAME of a method");
  const std::int32_t release_code = methods::ReleaseCodeFromEnvironment();

  std::unique_ptr<methods::ScriptPlayer> script;
  if (!options.script.empty()) {
    script =
        std::make_unique<methods::ScriptPlayer>(ReadScript(options.script, release_code), options.script, release_code);
  }

  // Everything is checked before the transcript file is touched.
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  ApplySets(host, options.sets);
  if (!host.items().Find(options.item, kMethodItem)) {
    err << "ddhost: " << text::Printable(options.item) << " failed: the device has no method '"
        << text::Printable(options.item) << "'\n";
    return 1;
  }
  RunTranscript transcript(options.transcript, script != nullptr, out);

  // A script answers at once, so its delays need not pass either.
  hart::ManualClock own_script_clock;
  std::optional<TerminalUi> terminal_ui;
  std::optional<TerminalLink> terminal_link;
  // Ctrl-C, or the end of the terminal's input.
  class TerminalAbort final : public methods::AbortSource {
   public:
    TerminalAbort(const TerminalUi& ui, const TerminalLink& link) : ui_(ui), link_(link) {}
    bool Requested() override { return interrupt_.Requested() || ui_.InputEnded() || link_.InputEnded(); }

   private:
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
    parts.ui = script.get();
    parts.link = script.get();
    parts.abort = script.get();
  } else {
    parts.ui = &terminal_ui.emplace(in, out, release_code);
    parts.link = &terminal_link.emplace(in, out, release_code);
    parts.abort = &terminal_abort.emplace(*terminal_ui, *terminal_link);
  }

  methods::RunResult result = methods::RunMethod(host, options.item, parts);
  return transcript.Finish(ReportRun(options.item, result, script.get(), options.script, release_code, err), err);
}

}  // namespace gnx::ddhost
