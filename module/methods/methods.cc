// The method catalogue and bodies. Filled by the methods work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterMethods(IComponentModel&) {}
bool DispatchMethodAttrs(IKernel&, IComponentModel&, const std::string&, MethodDefPtr&) { return false; }
bool DispatchMethodBody(IKernel&, IComponentModel&, const std::string&, HostObjectPtr&, Flag&) { return false; }
}  // namespace gnx::module
