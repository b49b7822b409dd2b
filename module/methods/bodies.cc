// ExecuteMethodBody: the 55 method names in catalogue order, and the body that runs under
// each.
#include "module/methods/bodies.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "gnx/error.h"
#include "module/frame/catalogues.h"

namespace gnx::module {
namespace {

constexpr std::string_view kMethodNames[] = {
#define GNX_METHOD(name) #name,
#include "module/methods/methods.def"
};
static_assert(std::size(kMethodNames) == 55);

void RunBody(const Invocation& in) {
  try {
    if (RunCalibrationBody(in) || RunDiagnosisBody(in) || RunActionBody(in) || RunTransferBody(in)) return;
  } catch (const BodyEnded&) {
    return;  // the abort runner has run
  }
  throw Error(kErrFail, std::string(kLibraryName), "method '" + in.Name + "' has no body");
}

}  // namespace

bool DispatchMethodBody(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, HostObjectPtr& Obj,
                        Flag& InAbort) {
  if (std::find(std::begin(kMethodNames), std::end(kMethodNames), Name) == std::end(kMethodNames)) return false;
  RunBody(Invocation{Kernel, ComponentModel, Name, Obj, InAbort});
  return true;
}

}  // namespace gnx::module
