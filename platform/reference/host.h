// One reference host around one loaded module: everything a real host keeps for a device
// (current values, item table, diagnostic log, kernel), plus a trace of the module's calls.
//
//   ref::Host host(data_model);
//   host.InitAll();
//   host.values().Set("format", std::int16_t{5});
//   auto v = host.Variable("measured_parameter");   // a fresh record, completed by the module
//
// Items are built afresh on every request, as the module expects; nothing is cached.
#pragma once

#include <memory>
#include <string>

#include "gnx/plugin.h"
#include "platform/reference/kernel.h"

namespace gnx::ref {

class Host {
 public:
  explicit Host(IDDDataModel* module);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The module's Init... operations, in the order a host calls them.
  void InitAll();

  // Fresh records, completed by the module's Compute... operation; null when the item table
  // has no such item. Variables are completed at once (unlike the kernel's lazy ones).
  std::shared_ptr<VariableDef> Variable(const std::string& name);
  std::shared_ptr<CommandDef> Command(const std::string& name);
  std::shared_ptr<MenuDef> Menu(const std::string& name);
  std::shared_ptr<MethodDef> Method(const std::string& name);
  std::shared_ptr<RefreshRelationDef> RefreshRelation(const std::string& name);
  std::shared_ptr<UnitRelationDef> UnitRelation(const std::string& name);
  std::shared_ptr<ArrayDef> Array(const std::string& name);
  std::shared_ptr<CollectionDef> Collection(const std::string& name);

  IDDDataModel& module() { return *module_; }
  Trace& trace() { return trace_; }
  ValueStore& values() { return values_; }
  Factory& factory() { return factory_; }
  ComponentModel& model() { return *model_; }
  Kernel& kernel() { return *kernel_; }
  ItemTable& items() { return *model_->items; }
  DiagnosticLog& diagnostics() { return *model_->diagnostics; }
  ItemRefList& command_list() { return *command_list_; }
  ItemRefList& relation_list() { return *relation_list_; }
  HostEnv* env() { return &env_; }

 private:
  IDDDataModel* module_;
  Trace trace_;
  ValueStore values_;
  HostEnv env_;
  Factory factory_;
  std::shared_ptr<ComponentModel> model_;
  std::shared_ptr<Kernel> kernel_;
  std::shared_ptr<ItemRefList> command_list_;
  std::shared_ptr<ItemRefList> relation_list_;
};

}  // namespace gnx::ref
