// Refresh and unit relations. Filled by the relations work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterRelations(IComponentModel&, IItemRefList&) {}
bool DispatchRefreshSpecifier(IKernel&, IComponentModel&, const std::string&, std::shared_ptr<IRefreshRelationDef>&) {
  return false;
}
bool DispatchUnitSpecifier(IKernel&, IComponentModel&, const std::string&, std::shared_ptr<IUnitRelationDef>&) {
  return false;
}
}  // namespace gnx::module
