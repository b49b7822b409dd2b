#include "platform/methods/runner.h"

#include "platform/reference/host.h"

namespace gnx::methods {

RunResult RunMethod(ref::Host& host, const std::string& method, MethodServices& services) {
  RunResult result;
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
