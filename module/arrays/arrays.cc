// Arrays and collections. Filled by the arrays work; registers nothing yet.
#include "module/frame/catalogues.h"

namespace gnx::module {
void RegisterArrays(IComponentModel&) {}
void RegisterCollections(IComponentModel&) {}
bool DispatchArrayAttrs(IKernel&, IComponentModel&, const std::string&, ArrayDefPtr&) { return false; }
bool DispatchCollectionAttrs(IKernel&, IComponentModel&, const std::string&, CollectionDefPtr&) { return false; }
}  // namespace gnx::module
