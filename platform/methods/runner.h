// Runs one method of the device in a reference host, as a host does when the user starts it.
#pragma once

#include <string>
#include <vector>

#include "platform/methods/services.h"

namespace gnx::ref {
class Host;
}

namespace gnx::methods {

struct RunResult {
  bool ok = false;
  std::string error;             // why the run failed
  bool abort_requested = false;  // the abort source asked for an abort during the run
  // The abort methods the host ran after the body failed, in order (empty when it did not
  // fail, or the module had run them itself).
  std::vector<std::string> abort_methods;
};

// Installs method services made of `parts` on `host` (InitAll must have run), calls
// ExecuteMethodBody(Kernel, ComponentModel, method, Obj, InAbort = 0) with Obj the method's
// record, ends every context the run opened (also when the body fails) and takes the
// services away again. A failure of the body, or a name that is no method of the device,
// is a failed run; values the device sent or a method saved stay in the value store.
//
// A body that fails runs no abort method itself, yet a method may have put the device in a
// state it must not stay in (a simulated loop current): after a failure the host ends the
// contexts still open and then runs the abort methods the method had registered, as the
// module runs them after an abort (unless the module had begun to). The run still failed.
// The error names any abort method that failed too.
RunResult RunMethod(ref::Host& host, const std::string& method, const ServiceParts& parts);

// The same with services the caller has made and installed; their contexts are ended.
RunResult RunMethod(ref::Host& host, const std::string& method, MethodServices& services);

}  // namespace gnx::methods
