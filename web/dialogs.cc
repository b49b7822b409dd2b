#include "web/dialogs.h"

namespace gnx::web {

struct Dialogs::State {
  EventHub& events;
};

namespace {
[[noreturn]] void NoDialogs() { throw HttpError(501, "dialogs are not shown in the web view yet"); }
}  // namespace

Dialogs::Dialogs(EventHub& events) : state_(std::make_unique<State>(State{events})) {}
Dialogs::~Dialogs() = default;
void Dialogs::Acknowledge(const methods::Prompt&) { NoDialogs(); }
void Dialogs::ShowDelay(std::int32_t, const methods::Prompt&) { NoDialogs(); }
std::int32_t Dialogs::SelectFromList(const methods::Prompt&, const std::vector<std::string>&) { NoDialogs(); }
std::optional<Value> Dialogs::EditDeviceVariable(const methods::Prompt&, const methods::VariableView&) { NoDialogs(); }
std::optional<float> Dialogs::EditLocalFloat(const methods::Prompt&, float) { NoDialogs(); }
void Dialogs::ShowResponseStatus(std::int32_t, std::int32_t, const std::string&) {}

}  // namespace gnx::web
