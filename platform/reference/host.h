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
#include <string_view>

#include "gnx/plugin.h"
#include "platform/reference/kernel.h"

namespace gnx::ref {

// The kinds that have records, in code order, with the key of their list in the model's
// JSON form and the Compute... operation that completes one item.
struct RecordKind {
  std::int32_t kind;
  std::string_view text;
  std::string_view list;
  std::string_view compute;
};
inline constexpr RecordKind kRecordKinds[] = {
#define GNX_ITEM_KIND(Name, code, text, list, Compute) {k##Name##Item, text, list, #Compute},
#include "gnx/item_kinds.def"
};

class Host {
 public:
  explicit Host(IDDDataModel* module);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The module's Init... operations, in the order a host calls them.
  void InitAll();

  // Fresh records, completed by the module's Compute... operation; null when the item table
  // has no such item. Variables are completed at once (unlike the kernel's lazy ones). One
  // builder per kind of item_kinds.def: Variable, Command, Menu, Method, RefreshRelation,
  // UnitRelation, Array, Collection.
#define GNX_ITEM_KIND(Name, code, text, list, Compute) std::shared_ptr<Name##Def> Name(const std::string& name);
#include "gnx/item_kinds.def"

  // The builder of `kind`: the completed record, or null when the table has no such item or
  // the kind has no records.
  HostObjectPtr Complete(std::int32_t kind, const std::string& name);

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

// While alive, the host's own look-ups (a command's number, how a prompt shows a variable,
// a layout) leave no trace lines and no diagnostics.
class HostLookup {
 public:
  explicit HostLookup(Host& host)
      : pause_(&host.trace()), log_(host.diagnostics()), keep_(host.diagnostics().lines.size()) {}
  ~HostLookup() {
    if (log_.lines.size() > keep_) log_.lines.resize(keep_);
  }
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

 private:
  Trace::Pause pause_;
  DiagnosticLog& log_;
  std::size_t keep_;
};

}  // namespace gnx::ref
