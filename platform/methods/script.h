// A script for a method run: the user's answers and the device's replies, in the order the
// method asks for them. One step a line; "#" starts a comment; blank lines are skipped.
//
//   ok                       confirm an acknowledge
//   select N                 choose option N (0-based) of a select_from_list
//   edit [VALUE]             accept an entry dialog (get_dev_var_value, get_local_var_value),
//                            with VALUE, or unchanged without one
//   cancel                   cancel an entry dialog
//   reply CODE[,STATUS...] [NAME=VALUE]...
//                            the device's reply to the next send or send_command_trans:
//                            response code, status bytes, values received
//   abort                    the user asks for an abort once the step before is done
//
// VALUE is read as values::ParseValue reads it (as --set values are). Delays and
// response-status displays take no step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gnx/value.h"
#include "platform/methods/services.h"
#include "platform/methods/transcript.h"

namespace gnx::methods {

struct ScriptStep {
  enum class Kind { kOk, kSelect, kEdit, kCancel, kReply, kAbort };
  Kind kind = Kind::kOk;
  int line = 0;
  std::int32_t choice = 0;     // select
  std::optional<Value> value;  // edit
  Reply reply;                 // reply
  std::string text;            // the line as written, for messages
};

// Parses a script; a malformed line throws gnx::Error "<source>:<line>: <problem>".
std::vector<ScriptStep> ParseScript(std::string_view text, const std::string& source);

// One reply step without the word "reply" ("0,64 x=1"), as a terminal user types it.
Reply ParseReply(std::string_view text);

// Plays a script: answers dialogs, replies to sends and requests the abort when it reaches
// an abort step. A method that asks for something the next step does not give, or asks
// after the last step, fails with a gnx::Error naming the script line; so does a selection
// outside the options shown and a reply naming a variable the command's reply does not
// carry. A message that quotes a step shows the release code as kMaskedValue.
class ScriptPlayer final : public UserInterface, public DeviceLink, public AbortSource {
 public:
  ScriptPlayer(std::vector<ScriptStep> steps, std::string source, std::int32_t release_code = kDefaultReleaseCode);

  void Acknowledge(const Prompt& prompt) override;
  void ShowDelay(std::int32_t, const Prompt&) override {}
  std::int32_t SelectFromList(const Prompt& prompt, const std::vector<std::string>& options) override;
  std::optional<Value> EditDeviceVariable(const Prompt& prompt, const VariableView& variable) override;
  std::optional<float> EditLocalFloat(const Prompt& prompt, float current) override;
  void ShowResponseStatus(std::int32_t, std::int32_t, const std::string&) override {}
  Reply Transact(const Exchange& exchange) override;
  bool Requested() override { return abort_; }

  // Steps not used yet (an abort step still ahead counts).
  std::size_t remaining() const { return steps_.size() - next_; }
  // The line of the first step not used, or 0.
  int next_line() const { return next_ < steps_.size() ? steps_[next_].line : 0; }

 private:
  const ScriptStep& Take(std::initializer_list<ScriptStep::Kind> kinds, const std::string& asked);
  void PassAborts();
  [[noreturn]] void Fail(const ScriptStep& step, const std::string& problem) const;
  std::string QuotedStep(const ScriptStep& step) const;

  std::vector<ScriptStep> steps_;
  std::string source_;
  Masker masker_;
  std::size_t next_ = 0;
  bool abort_ = false;
};

}  // namespace gnx::methods
