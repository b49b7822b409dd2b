// The dialogs of a method, or of the actions around a read or an edit, shown in a page.
//
// The thread that runs the method asks (Acknowledge, SelectFromList, ...) and waits; the page
// that owns the run answers over the API. Every page sees the dialog on the event stream. A
// wait ends with the answer, with an abort (the page asked, closed, or the server ends) or
// when the owner's page is gone. Made before the device session, which takes it as the
// UserInterface of its actions.
#pragma once

#include <memory>
#include <string>

#include "platform/methods/services.h"
#include "web/events.h"
#include "web/http.h"

namespace gnx::web {

class Dialogs : public methods::UserInterface {
 public:
  explicit Dialogs(EventHub& events);
  ~Dialogs() override;

  // methods::UserInterface: each waits for the page's answer.
  void Acknowledge(const methods::Prompt& prompt) override;
  void ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) override;
  std::int32_t SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) override;
  std::optional<Value> EditDeviceVariable(const methods::Prompt& prompt,
                                          const methods::VariableView& variable) override;
  std::optional<float> EditLocalFloat(const methods::Prompt& prompt, float current) override;
  void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gnx::web
