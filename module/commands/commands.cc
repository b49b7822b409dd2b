// The command catalogue. Filled by the commands work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterCommands(IComponentModel&, IItemRefList&) {}
bool DispatchCmdAttrs(IKernel&, IComponentModel&, const std::string&, std::shared_ptr<ICommandDef>&) { return false; }
}  // namespace gnx::module
