// For targets that run the module: the module through its own entry points and a reference
// host of it with every item registered (InitAll has run). Built once per run, in a static.
#pragma once

#include <memory>

#include "gnx/plugin.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"

namespace gnx::fuzz {

struct LinkedModule {
  LinkedModule()
      : module(host::LoadedModule::FromEntryPoints(
            {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer})),
        host(&module->data_model()) {
    host.InitAll();
  }
  std::unique_ptr<host::LoadedModule> module;
  ref::Host host;
};

}  // namespace gnx::fuzz
