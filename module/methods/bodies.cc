// Method bodies. Filled by the method bodies work; runs nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
bool DispatchMethodBody(IKernel&, IComponentModel&, const std::string&, HostObjectPtr&, Flag&) { return false; }
}  // namespace gnx::module
