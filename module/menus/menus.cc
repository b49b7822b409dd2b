// The menu catalogue. Filled by the menus work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterMenus(IComponentModel&) {}
bool DispatchMenuAttrs(IKernel&, IComponentModel&, const std::string&, std::shared_ptr<IMenuDef>&) { return false; }
}  // namespace gnx::module
