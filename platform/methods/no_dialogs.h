// A user interface for a host with nobody to ask (a transfer, a session without a terminal
// or a script): every dialog fails with gnx::Error `why: "PROMPT"` raised by `source`;
// what only shows something (a delay, a response status) passes in silence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/methods/services.h"

namespace gnx::methods {

class NoDialogs final : public UserInterface {
 public:
  NoDialogs(std::string source, std::string why) : source_(std::move(source)), why_(std::move(why)) {}

  void Acknowledge(const Prompt& p) override;
  void ShowDelay(std::int32_t, const Prompt&) override {}
  std::int32_t SelectFromList(const Prompt& p, const std::vector<std::string>&) override;
  std::optional<Value> EditDeviceVariable(const Prompt& p, const VariableView&) override;
  std::optional<float> EditLocalFloat(const Prompt& p, float) override;
  void ShowResponseStatus(std::int32_t, std::int32_t, const std::string&) override {}

 private:
  [[noreturn]] void Refuse(const Prompt& p) const;

  std::string source_;
  std::string why_;
};

}  // namespace gnx::methods
