// For tests linked with the module's objects: the module through its own entry points,
// and a reference host around it with every item registered.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gnx/plugin.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"

namespace gnx::testing {

inline std::unique_ptr<host::LoadedModule> LinkedModule() {
  return host::LoadedModule::FromEntryPoints(
      {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer});
}

// A fresh module and host per test; InitAll has run, the trace is empty and stopped.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : module_(LinkedModule()), host_(&module_->data_model()) { host_.InitAll(); }

  // The trace of one action, started empty and stopped afterwards.
  template <class F>
  std::vector<std::string> Traced(F&& action) {
    return host_.trace().Capture(std::forward<F>(action));
  }

  IDDDataModel& dm() { return module_->data_model(); }
  ref::Host& host() { return host_; }

  std::unique_ptr<host::LoadedModule> module_;
  ref::Host host_;
};

}  // namespace gnx::testing
