// The variable catalogue. Filled by the variables work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterVariables(IComponentModel&) {}
bool DispatchVarAttrs(IKernel&, IComponentModel&, const std::string&, VariableDefPtr&) { return false; }
}  // namespace gnx::module
