#include "platform/methods/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "gnx/error.h"

namespace gnx::methods {
namespace {

// A problem with one line; the caller adds where it is.
struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words separated by blanks; a double-quoted part keeps its blanks; "#" outside quotes ends
// the line.
std::vector<std::string> Words(std::string_view line) {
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
  if (quoted) throw Problem("a text in double quotes is not closed");
  if (in_word) words.push_back(std::move(word));
  return words;
}

template <class T>
std::optional<T> Integer(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint8_t Byte(std::string_view s, const char* what) {
  auto v = Integer<int>(s);
  if (!v || *v < 0 || *v > 255) throw Problem(std::string(what) + " must be a number from 0 to 255, not '" + std::string(s) + "'");
  return static_cast<std::uint8_t>(*v);
}

bool IsName(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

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
    if (eq == std::string::npos || !IsName(name)) {
      throw Problem("a received value is written NAME=VALUE, not '" + words[i] + "'");
    }
    reply.values.emplace_back(name, ParseValue(std::string_view(words[i]).substr(eq + 1)));
  }
  return reply;
}

ScriptStep StepOf(const std::vector<std::string>& words) {
  using Kind = ScriptStep::Kind;
  ScriptStep step;
  const std::string& verb = words.front();
  auto arguments = [&](std::size_t most) {
    if (words.size() - 1 > most) throw Problem("too many words after '" + verb + "'");
  };
  if (verb == "ok") {
    arguments(0);
    step.kind = Kind::kOk;
  } else if (verb == "select") {
    arguments(1);
    auto n = words.size() > 1 ? Integer<std::int32_t>(words[1]) : std::nullopt;
    if (!n) throw Problem("select wants the number of an option (0 is the first)");
    step.kind = Kind::kSelect;
    step.choice = *n;
  } else if (verb == "edit") {
    arguments(1);
    step.kind = Kind::kEdit;
    if (words.size() > 1) step.value = ParseValue(words[1]);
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
    throw Problem("unknown step '" + verb + "' (the steps are ok, select, edit, cancel, reply and abort)");
  }
  return step;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

Value ParseValue(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return Value(std::string(v.substr(1, v.size() - 2)));
  if (auto i = Integer<long long>(v)) {
    if (*i >= std::numeric_limits<std::int16_t>::min() && *i <= std::numeric_limits<std::int16_t>::max()) {
      return Value(static_cast<std::int16_t>(*i));
    }
    if (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()) {
      return Value(static_cast<std::int32_t>(*i));
    }
  }
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) return Value(d);
  return Value(std::string(v));
}

std::vector<ScriptStep> ParseScript(std::string_view text, const std::string& source) {
  std::vector<ScriptStep> steps;
  int number = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      auto words = Words(line);
      if (words.empty()) continue;
      ScriptStep step = StepOf(words);
      step.line = number;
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
    if (!words.empty() && words.front() == "reply") words.erase(words.begin());
    if (words.empty()) return Reply{};
    return ReplyOf(words, 0);
  } catch (const Problem& p) {
    throw Error(kErrInvalidArg, "reply", p.what());
  }
}

ScriptPlayer::ScriptPlayer(std::vector<ScriptStep> steps, std::string source)
    : steps_(std::move(steps)), source_(std::move(source)) {
  PassAborts();
}

void ScriptPlayer::PassAborts() {
  while (next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::kAbort) {
    abort_ = true;
    ++next_;
  }
}

const ScriptStep& ScriptPlayer::Take(std::initializer_list<ScriptStep::Kind> kinds, const std::string& asked) {
  if (next_ >= steps_.size()) {
    throw Error(kErrNotFound, "script", source_ + ": no step left for " + asked);
  }
  const ScriptStep& step = steps_[next_];
  if (std::find(kinds.begin(), kinds.end(), step.kind) == kinds.end()) {
    throw Error(kErrInvalidArg, "script",
                source_ + ":" + std::to_string(step.line) + ": the method asks for " + asked + ", the script has '" +
                    step.text + "'");
  }
  ++next_;
  PassAborts();
  return step;
}

void ScriptPlayer::Acknowledge(const Prompt& prompt) {
  Take({ScriptStep::Kind::kOk}, "'ok' to acknowledge " + Quoted(prompt.text));
}

std::int32_t ScriptPlayer::SelectFromList(const Prompt& prompt, const std::vector<std::string>&) {
  return Take({ScriptStep::Kind::kSelect}, "'select N' at " + Quoted(prompt.text)).choice;
}

std::optional<Value> ScriptPlayer::EditDeviceVariable(const Prompt& prompt, const VariableView& variable) {
  const ScriptStep& step = Take({ScriptStep::Kind::kEdit, ScriptStep::Kind::kCancel},
                                "'edit' or 'cancel' of " + variable.name + " at " + Quoted(prompt.text));
  if (step.kind == ScriptStep::Kind::kCancel) return std::nullopt;
  return step.value ? *step.value : variable.value;
}

std::optional<float> ScriptPlayer::EditLocalFloat(const Prompt& prompt, float current) {
  const ScriptStep& step =
      Take({ScriptStep::Kind::kEdit, ScriptStep::Kind::kCancel}, "'edit' or 'cancel' at " + Quoted(prompt.text));
  if (step.kind == ScriptStep::Kind::kCancel) return std::nullopt;
  if (!step.value) return current;
  if (!step.value->is_number()) {
    throw Error(kErrInvalidArg, "script",
                source_ + ":" + std::to_string(step.line) + ": this entry wants a number, not '" + step.value->AsString() + "'");
  }
  return static_cast<float>(step.value->AsDouble());
}

Reply ScriptPlayer::Transact(const Exchange& exchange) {
  std::string asked = "a reply to command " + std::to_string(exchange.command);
  if (!exchange.command_name.empty()) asked += " (" + exchange.command_name + ")";
  return Take({ScriptStep::Kind::kReply}, asked).reply;
}

}  // namespace gnx::methods
