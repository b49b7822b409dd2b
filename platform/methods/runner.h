// Runs one method of the device in a reference host, as a host does when the user starts it.
#pragma once

#include <string>

#include "platform/methods/services.h"

namespace gnx::ref {
class Host;
}

namespace gnx::methods {

struct RunResult {
  bool ok = false;
  std::string error;             // why the run failed
  bool abort_requested = false;  // the abort source asked for an abort during the run
};

// Installs method services made of `parts` on `host` (InitAll must have run), calls
// ExecuteMethodBody(Kernel, ComponentModel, method, Obj, InAbort = 0) with Obj the method's
// record, ends every context the run opened (also when the body fails) and takes the
// services away again. A failure of the body, or a name that is no method of the device,
// is a failed run; values the device sent or a method saved stay in the value store.
RunResult RunMethod(ref::Host& host, const std::string& method, const ServiceParts& parts);

// The same with services the caller has made and installed; their contexts are ended.
RunResult RunMethod(ref::Host& host, const std::string& method, MethodServices& services);

}  // namespace gnx::methods
