#include "platform/methods/runner.h"

#include "platform/reference/host.h"

namespace gnx::methods {
namespace {

// After a failed body: the abort methods the method had registered, in order, each as the
// module runs one after an abort (InAbort true, the method's record), unless the module had
// started them itself. An abort method that fails too is noted and the next still runs.
void RunAbortMethodsAfterFailure(ref::Host& host, MethodServices& services, RunResult& result) {
  const MethodServices::FirstContext& first = services.first();
  if (!first.ended || first.abort_methods_asked) return;
  for (const std::string& name : first.abort_methods) {
    result.abort_methods.push_back(name);
    try {
      HostObjectPtr obj = first.obj;
      Flag in_abort = kTrue;
      host.module().ExecuteMethodBody(host.kernel(), host.model(), name, obj, in_abort);
    } catch (const std::exception& e) {
      result.error += "; the abort method " + name + " failed too: " + e.what();
    }
  }
}

}  // namespace

RunResult RunMethod(ref::Host& host, const std::string& method, MethodServices& services) {
  RunResult result;
  services.BeginRun();
  try {
    HostObjectPtr obj = host.Method(method);
    if (!obj) {
      result.error = "the device has no method '" + method + "'";
    } else {
      Flag in_abort = kFalse;
      host.module().ExecuteMethodBody(host.kernel(), host.model(), method, obj, in_abort);
      result.ok = true;
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    services.EndAll();
    RunAbortMethodsAfterFailure(host, services, result);
  }
  services.EndAll();
  result.abort_requested = services.parts().abort->Requested();
  return result;
}

RunResult RunMethod(ref::Host& host, const std::string& method, const ServiceParts& parts) {
  MethodServices services(host, parts);
  services.Install();
  RunResult result = RunMethod(host, method, services);
  services.Uninstall();
  return result;
}

}  // namespace gnx::methods
