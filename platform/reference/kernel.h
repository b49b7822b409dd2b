// The reference host: current values, the item table, a kernel that resolves items by
// asking the loaded module, and the factory through which the module creates records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gnx/plugin.h"
#include "platform/reference/records.h"

namespace gnx::ref {

// Where a current value stands with respect to the device.
enum class ValueState {
  kNeverRead,  // nothing came from the device yet (the value may still be a default or a --set)
  kRead,       // as the device sent it, at `read_at`
  kEdited,     // changed on the host (user, method, --set) and not yet written
  kWritten,    // the device accepted it
};
const char* ValueStateName(ValueState state);  // "never read", "read", "edited", "written"

struct ValueInfo {
  ValueState state = ValueState::kNeverRead;
  std::optional<std::chrono::system_clock::time_point> read_at;  // the latest read
  // A write of another value may have changed this one in the device (a refresh relation):
  // re-read it before showing it. A read clears it.
  bool stale = false;
};

// Current values by variable name. A name never set reads as empty and never read.
class ValueStore {
 public:
  Value Get(const std::string& name) const;
  // A value changed on the host: edited, not yet written.
  void Set(const std::string& name, Value value);
  // A value as the device sent it at `at`.
  void SetRead(const std::string& name, Value value, std::chrono::system_clock::time_point at);
  // The device accepted the current value.
  void MarkWritten(const std::string& name);
  void MarkStale(const std::string& name);
  ValueInfo Info(const std::string& name) const;
  void Erase(const std::string& name) {
    ++revision_;
    values_.erase(name);
    info_.erase(name);
  }
  const std::map<std::string, Value>& all() const { return values_; }
  // Moves on whenever a value changes: what was computed from the values before is stale.
  std::uint64_t revision() const { return revision_; }

 private:
  std::uint64_t revision_ = 0;
  std::map<std::string, Value> values_;
  std::map<std::string, ValueInfo> info_;
};

class Factory final : public IHostFactory {
 public:
  explicit Factory(HostEnv* env) : env_(env) {}
  ItemRefPtr NewItemRef() override;
  std::shared_ptr<IItemRefList> NewItemRefList() override;
  VariableDefPtr NewVariableDef() override;
  std::shared_ptr<ITypeSpec> NewTypeSpec() override;
  std::shared_ptr<IIndexValueList> NewIndexValueList() override;
  std::shared_ptr<IEnumValue> NewEnumValue() override;
  std::shared_ptr<IBitEnumValue> NewBitEnumValue() override;
  std::shared_ptr<IStatusClassSet> NewStatusClassSet() override;
  std::shared_ptr<IOutputClassList> NewOutputClassList() override;
  std::shared_ptr<IOutputClass> NewOutputClass() override;
  std::shared_ptr<ICommandDef> NewCommandDef() override;
  std::shared_ptr<ITransactionDef> NewTransactionDef() override;
  std::shared_ptr<IDataItemList> NewDataItemList() override;
  std::shared_ptr<IDataItemDef> NewDataItemDef() override;
  std::shared_ptr<IResponseCodeList> NewResponseCodeList() override;
  std::shared_ptr<IResponseCodeDef> NewResponseCodeDef() override;
  std::shared_ptr<IRefreshRelationDef> NewRefreshRelationDef() override;
  std::shared_ptr<IUnitRelationDef> NewUnitRelationDef() override;
  std::shared_ptr<IRelationItemList> NewRelationItemList() override;
  ArrayDefPtr NewArrayDef() override;
  std::shared_ptr<IArrayElementList> NewArrayElementList() override;
  std::shared_ptr<IArrayElementDef> NewArrayElementDef() override;
  CollectionDefPtr NewCollectionDef() override;
  std::shared_ptr<ICollectionMemberList> NewCollectionMemberList() override;
  std::shared_ptr<ICollectionMemberDef> NewCollectionMemberDef() override;
  std::shared_ptr<IMenuDef> NewMenuDef() override;
  std::shared_ptr<IMenuItemList> NewMenuItemList() override;
  std::shared_ptr<IMenuItemDef> NewMenuItemDef() override;
  MethodDefPtr NewMethodDef() override;
  std::shared_ptr<ICharBuffer> NewCharBuffer() override;

 private:
  template <class R>
  std::shared_ptr<R> Make(const char* type);
  HostEnv* env_;
};

// Creates the method context for one method invocation; installed by whoever provides the
// method services (dialogs, device link).
using MethodContextFactory = std::function<MethodContextPtr(const HostObjectPtr& obj, const std::string& name)>;

class ComponentModel final : public IComponentModel, public Record {
 public:
  ComponentModel(HostEnv* env, ref::Factory* factory);
  MethodContextPtr CreateMethodContext(const HostObjectPtr& obj, const std::string& name) override;
  std::shared_ptr<IItemTable> Items() override;
  std::shared_ptr<IDiagnosticLog> Diagnostics() override;
  IHostFactory& Factory() override { return *factory_; }

  std::shared_ptr<ItemTable> items;
  std::shared_ptr<DiagnosticLog> diagnostics;
  MethodContextFactory method_contexts;

 private:
  ref::Factory* factory_;
};

// The kernel: a lookup builds the item by asking the module, and only for items the table
// holds; anything else is no item. What the module computes depends on the current values
// alone, so a built item is handed out again until a value changes: a value list that
// copies another variable's entries looks that variable up once per entry.
class Kernel final : public IKernel, public Record {
 public:
  Kernel(HostEnv* env, Factory* factory, ComponentModel* model);
  void Attach(IDDDataModel* module) { module_ = module; }

  VariableDefPtr LookupVariable(const ItemRefPtr& ref) override;
  ArrayDefPtr LookupArray(const ItemRefPtr& ref) override;
  CollectionDefPtr LookupCollection(const ItemRefPtr& ref) override;
  ItemInstancePtr ElementOf(const ArrayDefPtr& array, const Value& index) override;
  ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) override;
  MethodDefPtr LookupMethod(const ItemRefPtr& ref) override;

  // Untraced builds, for the host's own use and for item views.
  std::shared_ptr<VariableDef> BuildVariable(const std::string& name);  // completed lazily
  std::shared_ptr<ArrayDef> BuildArray(const std::string& name);
  std::shared_ptr<CollectionDef> BuildCollection(const std::string& name);
  std::shared_ptr<MethodDef> BuildMethod(const std::string& name);
  VariableDefPtr ViewVariable(const ItemRefPtr& ref);
  ArrayDefPtr ViewArray(const ItemRefPtr& ref);
  CollectionDefPtr ViewCollection(const ItemRefPtr& ref);
  MethodDefPtr ViewMethod(const ItemRefPtr& ref);

 private:
  bool Registered(const std::string& name, std::int32_t kind) const;
  // The item built earlier while the values stayed as they are, else `build()`, kept.
  std::shared_ptr<VariableDef> BuildVariableAfresh(const std::string& name);
  std::shared_ptr<ArrayDef> BuildArrayAfresh(const std::string& name);
  std::shared_ptr<CollectionDef> BuildCollectionAfresh(const std::string& name);
  std::shared_ptr<MethodDef> BuildMethodAfresh(const std::string& name);
  template <class R, class B>
  std::shared_ptr<R> Kept(std::int32_t kind, const std::string& name, B build);
  ItemRefPtr NewRef(const std::string& name, std::int32_t kind);
  [[maybe_unused]] Factory* factory_;
  ComponentModel* model_;
  IDDDataModel* module_ = nullptr;
  std::map<std::pair<std::int32_t, std::string>, HostObjectPtr> built_;
  std::uint64_t built_revision_ = 0;
};

}  // namespace gnx::ref
