// Reference evaluation. Filled by the arrays work.
#include "module/frame/reference.h"

#include "gnx/error.h"

namespace gnx::module {
namespace {
[[noreturn]] void NotYet() { throw Error(kErrFail, "GNXTAS_H5A090702", "reference evaluation is not built yet"); }
}  // namespace
std::string Locator(const ReferenceSite&) { NotYet(); }
ItemRefPtr EvaluateElementMember(IKernel&, IComponentModel&, const ReferenceSite&) { NotYet(); }
ItemRefPtr EvaluateIndexedElement(IKernel&, IComponentModel&, const ReferenceSite&) { NotYet(); }
ItemRefPtr EvaluateElement(IKernel&, IComponentModel&, const ReferenceSite&) { NotYet(); }
ItemRefPtr EvaluateElementMemberItem(IKernel&, IComponentModel&, const ReferenceSite&) { NotYet(); }
ItemRefPtr EvaluateCollectionMember(IKernel&, IComponentModel&, const ReferenceSite&) { NotYet(); }
ArrayDefPtr BindArray(IKernel&, IComponentModel&, std::string_view) { NotYet(); }
}  // namespace gnx::module
