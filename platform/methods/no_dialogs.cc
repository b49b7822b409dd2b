#include "platform/methods/no_dialogs.h"

#include "gnx/error.h"

namespace gnx::methods {

void NoDialogs::Acknowledge(const Prompt& p) { Refuse(p); }

std::int32_t NoDialogs::SelectFromList(const Prompt& p, const std::vector<std::string>&) { Refuse(p); }

std::optional<Value> NoDialogs::EditDeviceVariable(const Prompt& p, const VariableView&) { Refuse(p); }

std::optional<float> NoDialogs::EditLocalFloat(const Prompt& p, float) { Refuse(p); }

void NoDialogs::Refuse(const Prompt& p) const { throw Error(kErrFail, source_, why_ + ": \"" + p.text + "\""); }

}  // namespace gnx::methods
