/*
 * Turns the text of a run script into a list of steps and plays those steps back as the user and
 * the device of a method run. ParseScript splits the text into lines. Words tokenizes each line,
 * and StepOf turns the words into a ScriptStep, using ReplyOf for reply lines. Any Problem thrown
 * along the way becomes a gnx::Error that names the source and the line. ScriptPlayer then hands
 * the steps out in order through Take, which checks the kind each method call asks for. PassAborts
 * consumes abort steps as soon as they are reached, which makes Requested true from then on.
 */
#include "platform/methods/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "gnx/error.h"
#include "platform/text/printable.h"
#include "platform/values/value_text.h"

namespace gnx::methods {
namespace {

// A problem with one line; the caller adds where it is.
struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words separated by blanks; a double-quoted part keeps its blanks; "#" outside quotes ends
// the line.
std::vector<std::string> Words(std::string_view line) {
  // The double quotes stay in the word, so `"two words"` yields the single word `"two words"`;
  // values::ParseValue later reads it as text. A `#` inside quotes stays part of the word, as in
  // `tag="A # B"`.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (char c : line) {
    if (!quoted && c == '#') break;
    if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '"') quoted = !quoted;
    word += c;
    in_word = true;
  }
  // A quote left open at the end of the line is an error rather than being closed silently.
  if (quoted) throw Problem("a text in double quotes is not closed");
  if (in_word) words.push_back(std::move(word));
  return words;
}

template <class T>
std::optional<T> Integer(std::string_view s) {
  // from_chars rejects a leading '+' or blank, and a value that overflows T gives
  // result_out_of_range, so both yield nullopt. Negative numbers parse, which lets "select -1"
  // reach the range check in SelectFromList.
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects a trailing part: "12x" stops at 'x' and so fails.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint8_t Byte(std::string_view s, const char* what) {
  // Parsing as int before the range check lets "256" and "-1" produce the 0 to 255 message instead
  // of a parse failure.
  auto v = Integer<int>(s);
  if (!v || *v < 0 || *v > 255)
    throw Problem(std::string(what) + " must be a number from 0 to 255, not '" + text::Printable(s) + "'");
  return static_cast<std::uint8_t>(*v);
}

bool IsName(std::string_view s) {
  // A name is letters, digits and '_' and must not start with a digit, so "1x" and "" are
  // rejected.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Example: "0,64,1" gives response code 0 from "0". The loop then drops "0," and reads 64, drops
// "64," and reads 1; find now returns npos and the loop stops. "0," leaves an empty piece, which
// Byte reports as ''.
Reply ReplyOf(const std::vector<std::string>& words, std::size_t first) {
  if (first >= words.size()) throw Problem("reply wants a response code");
  Reply reply;
  std::string_view codes = words[first];
  std::size_t comma = codes.find(',');
  reply.response_code = Byte(codes.substr(0, comma), "the response code");
  while (comma != std::string_view::npos) {
    codes.remove_prefix(comma + 1);
    comma = codes.find(',');
    reply.status.push_back(Byte(codes.substr(0, comma), "a status byte"));
  }
  for (std::size_t i = first + 1; i < words.size(); ++i) {
    std::size_t eq = words[i].find('=');
    std::string name = words[i].substr(0, eq);
    // When there is no '=', substr(0, npos) is the whole word. The eq check therefore catches
    // "pressure", and IsName catches "=5" with its empty name.
    if (eq == std::string::npos || !IsName(name)) {
      throw Problem("a received value is written NAME=VALUE, not '" + text::Printable(words[i]) + "'");
    }
    reply.values.emplace_back(name, values::ParseValue(std::string_view(words[i]).substr(eq + 1)));
  }
  return reply;
}

ScriptStep StepOf(const std::vector<std::string>& words) {
  using Kind = ScriptStep::Kind;
  ScriptStep step;
  const std::string& verb = words.front();
  // The caller only passes non-empty word lists, so words.size() - 1 never wraps. reply takes no
  // limit because it may carry any number of values.
  auto arguments = [&](std::size_t most) {
    if (words.size() - 1 > most) throw Problem("too many words after '" + text::Printable(verb) + "'");
  };
  if (verb == "ok") {
    arguments(0);
    step.kind = Kind::kOk;
  } else if (verb == "select") {
    arguments(1);
    // An out-of-range choice is accepted here; only the player knows how many options are shown.
    auto n = words.size() > 1 ? Integer<std::int32_t>(words[1]) : std::nullopt;
    if (!n) throw Problem("select wants the number of an option (0 is the first)");
    step.kind = Kind::kSelect;
    step.choice = *n;
  } else if (verb == "edit") {
    arguments(1);
    step.kind = Kind::kEdit;
    // A bare "edit" leaves value empty, and the player then keeps the current value.
    if (words.size() > 1) step.value = values::ParseValue(words[1]);
  } else if (verb == "cancel") {
    arguments(0);
    step.kind = Kind::kCancel;
  } else if (verb == "reply") {
    step.kind = Kind::kReply;
    step.reply = ReplyOf(words, 1);
  } else if (verb == "abort") {
    arguments(0);
    step.kind = Kind::kAbort;
  } else {
    throw Problem("unknown step '" + text::Printable(verb) +
                  "' (the steps are ok, select, edit, cancel, reply and abort)");
  }
  return step;
}

std::string Quoted(const std::string& text) { return "\"" + text::Printable(text) + "\""; }

}  // namespace

std::vector<ScriptStep> ParseScript(std::string_view text, const std::string& source) {
  std::vector<ScriptStep> steps;
  int number = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A final line without '\n' is still read. Text ending in '\n' leaves nothing behind it, so no
    // empty extra line is counted.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Blank and comment-only lines are counted too, so `number` matches the line number in the
    // file.
    ++number;
    // Strips the '\r' of a CRLF line ending before tokenizing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      auto words = Words(line);
      if (words.empty()) continue;
      ScriptStep step = StepOf(words);
      step.line = number;
      // Words was non-empty, so the line holds a non-blank character and find_first_not_of cannot
      // return npos. The kept text includes any trailing comment, as in "select 1   # read again".
      step.text = std::string(line.substr(line.find_first_not_of(" \t")));
      while (!step.text.empty() && std::isspace(static_cast<unsigned char>(step.text.back()))) step.text.pop_back();
      steps.push_back(std::move(step));
    } catch (const Problem& p) {
      throw Error(kErrInvalidArg, "script", source + ":" + std::to_string(number) + ": " + p.what());
    }
  }
  return steps;
}

Reply ParseReply(std::string_view text) {
  try {
    auto words = Words(text);
    // The word "reply" is optional. An empty line gives a default Reply with response code 0.
    if (!words.empty() && words.front() == "reply") words.erase(words.begin());
    if (words.empty()) return Reply{};
    return ReplyOf(words, 0);
  } catch (const Problem& p) {
    throw Error(kErrInvalidArg, "reply", p.what());
  }
}

ScriptPlayer::ScriptPlayer(std::vector<ScriptStep> steps, std::string source, std::int32_t release_code)
    : steps_(std::move(steps)), source_(std::move(source)), masker_(release_code) {
  // An abort at the very start is consumed now, so Requested is true before the method asks
  // anything.
  PassAborts();
}

std::string ScriptPlayer::QuotedStep(const ScriptStep& step) const {
  // The step is made printable and then passed through masker_, so the release code is shown
  // masked in the message.
  return "'" + masker_.Text(text::Printable(step.text)) + "'";
}

void ScriptPlayer::Fail(const ScriptStep& step, const std::string& problem) const {
  throw Error(kErrInvalidArg, "script", source_ + ":" + std::to_string(step.line) + ": " + problem);
}

void ScriptPlayer::PassAborts() {
  while (next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::kAbort) {
    abort_ = true;
    ++next_;
  }
}

const ScriptStep& ScriptPlayer::Take(std::initializer_list<ScriptStep::Kind> kinds, const std::string& asked) {
  if (next_ >= steps_.size()) {
    // Running out of steps is kErrNotFound, while a step of the wrong kind is kErrInvalidArg
    // through Fail.
    throw Error(kErrNotFound, "script", source_ + ": no step left for " + asked);
  }
  // The reference stays valid because steps_ is never changed after construction.
  const ScriptStep& step = steps_[next_];
  if (std::find(kinds.begin(), kinds.end(), step.kind) == kinds.end()) {
    Fail(step, "the method asks for " + asked + ", the script has " + QuotedStep(step));
  }
  ++next_;
  // Consuming the aborts right after the step means an abort becomes requested as soon as the step
  // before it is used. An abort step is never matched by Take.
  PassAborts();
  return step;
}

void ScriptPlayer::Acknowledge(const Prompt& prompt) {
  Take({ScriptStep::Kind::kOk}, "'ok' to acknowledge " + Quoted(prompt.text));
}

std::int32_t ScriptPlayer::SelectFromList(const Prompt& prompt, const std::vector<std::string>& options) {
  const ScriptStep& step = Take({ScriptStep::Kind::kSelect}, "'select N' at " + Quoted(prompt.text));
  // The choice is checked for being negative before the cast, so -1 is not turned into a huge
  // size_t. options.size() - 1 is only computed when options is non-empty.
  if (step.choice < 0 || static_cast<std::size_t>(step.choice) >= options.size()) {
    Fail(step, options.empty() ? "the method shows no options to select from at " + Quoted(prompt.text)
                               : QuotedStep(step) + " is not one of the options shown at " + Quoted(prompt.text) +
                                     " (0 to " + std::to_string(options.size() - 1) + ")");
  }
  return step.choice;
}

std::optional<Value> ScriptPlayer::EditDeviceVariable(const Prompt& prompt, const VariableView& variable) {
  const ScriptStep& step = Take({ScriptStep::Kind::kEdit, ScriptStep::Kind::kCancel},
                                "'edit' or 'cancel' of " + variable.name + " at " + Quoted(prompt.text));
  if (step.kind == ScriptStep::Kind::kCancel) return std::nullopt;
  // A bare "edit" returns the variable's current value unchanged. The value is not converted to
  // the variable's type.
  return step.value ? *step.value : variable.value;
}

std::optional<float> ScriptPlayer::EditLocalFloat(const Prompt& prompt, float current) {
  const ScriptStep& step =
      Take({ScriptStep::Kind::kEdit, ScriptStep::Kind::kCancel}, "'edit' or 'cancel' at " + Quoted(prompt.text));
  if (step.kind == ScriptStep::Kind::kCancel) return std::nullopt;
  if (!step.value) return current;
  // Text such as "high" fails here. The message is masked, like quoted steps.
  if (!step.value->is_number()) {
    Fail(step, "this entry wants a number, not '" + masker_.Text(text::Printable(step.value->AsString())) + "'");
  }
  return static_cast<float>(step.value->AsDouble());
}

Reply ScriptPlayer::Transact(const Exchange& exchange) {
  std::string asked = "a reply to command " + std::to_string(exchange.command);
  if (!exchange.command_name.empty()) asked += " (" + exchange.command_name + ")";
  const ScriptStep& step = Take({ScriptStep::Kind::kReply}, asked);
  // Only names are checked: each value the step sends must be one of the reply layout's variables.
  // The first one that is not causes a failure listing what the layout carries.
  for (const auto& [name, value] : step.reply.values) {
    if (std::find(exchange.reply.begin(), exchange.reply.end(), name) != exchange.reply.end()) continue;
    std::string carried;
    for (const auto& field : exchange.reply) carried += (carried.empty() ? "" : ", ") + field;
    // substr(2) drops the leading "a " of `asked`, giving "the reply to command 144 (read_param)".
    Fail(step, "the " + asked.substr(2) + " does not carry '" + name + "'" +
                   (carried.empty() ? std::string(" (it carries no variables)") : " (it carries " + carried + ")"));
  }
  // The reply is returned as parsed. `typed` stays false, and written and read_at stay empty.
  return step.reply;
}

}  // namespace gnx::methods
