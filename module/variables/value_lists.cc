// Value lists. Filled by the value-list work; knows none yet.
#include "module/variables/value_lists.h"

namespace gnx::module {
bool WriteValueList(IKernel&, IComponentModel&, std::string_view, ITypeSpec&) { return false; }
}  // namespace gnx::module
