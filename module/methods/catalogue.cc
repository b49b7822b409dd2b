// Method registration and attributes. Filled by the method catalogue work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterMethods(IComponentModel&) {}
bool DispatchMethodAttrs(IKernel&, IComponentModel&, const std::string&, MethodDefPtr&) { return false; }
}  // namespace gnx::module
