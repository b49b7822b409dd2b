/*
 * Keeps the reference host's current values and builds the records a module asks the kernel for.
 * ValueStore holds each value with its state and a revision that every Set or SetRead raises, and
 * the Kernel drops its cache of built variables, arrays, collections and methods whenever that
 * revision changes. This way no kept record outlives the values it was computed from. The Factory
 * hands out fresh records and notes each in the trace, while ComponentModel and the kernel pause
 * the trace around method context creation and the module's Compute... calls. View... builds
 * quietly, and Lookup... also logs the result.
 */
#include "platform/reference/kernel.h"

#include "gnx/error.h"

namespace gnx::ref {

// An unknown name gives an empty Value and adds no entry.
Value ValueStore::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? Value() : it->second;
}
// Raising the revision drops every record the Kernel keeps. The value counts as edited, and its
// read time and stale flag stay as they were.
void ValueStore::Set(const std::string& name, Value value) {
  ++revision_;
  values_[name] = std::move(value);
  info_[name].state = ValueState::kEdited;
}
// A value fresh from the device: marked read, stamped with its time and no longer stale.
void ValueStore::SetRead(const std::string& name, Value value, std::chrono::system_clock::time_point at) {
  ++revision_;
  values_[name] = std::move(value);
  ValueInfo& info = info_[name];
  info.state = ValueState::kRead;
  info.read_at = at;
  info.stale = false;
}
// Neither marker raises the revision, so kept records survive them; each creates the name's info
// entry if it is absent.
void ValueStore::MarkWritten(const std::string& name) { info_[name].state = ValueState::kWritten; }
void ValueStore::MarkStale(const std::string& name) { info_[name].stale = true; }
// Unknown names give a default-constructed ValueInfo, again without adding an entry.
ValueInfo ValueStore::Info(const std::string& name) const {
  auto it = info_.find(name);
  return it == info_.end() ? ValueInfo{} : it->second;
}

const char* ValueStateName(ValueState state) {
  switch (state) {
    case ValueState::kNeverRead:
      return "never read";
    case ValueState::kRead:
      return "read";
    case ValueState::kEdited:
      return "edited";
    case ValueState::kWritten:
      return "written";
  }
  // Reached only for a value outside the four listed states.
  return "?";
}

// ---- factory ----

template <class R>
std::shared_ptr<R> Factory::Make(const char* type) {
  // A line is added only while a trace exists and reports recording.
  if (env_->trace && env_->trace->recording()) env_->trace->Add(std::string("new ") + type);
  return std::make_shared<R>(env_);
}

ItemRefPtr Factory::NewItemRef() { return Make<ItemRef>("ItemRef"); }
std::shared_ptr<IItemRefList> Factory::NewItemRefList() { return Make<ItemRefList>("ItemRefList"); }
VariableDefPtr Factory::NewVariableDef() { return Make<VariableDef>("VariableDef"); }
std::shared_ptr<ITypeSpec> Factory::NewTypeSpec() { return Make<TypeSpec>("TypeSpec"); }
std::shared_ptr<IIndexValueList> Factory::NewIndexValueList() { return Make<IndexValueList>("IndexValueList"); }
std::shared_ptr<IEnumValue> Factory::NewEnumValue() { return Make<EnumValue>("EnumValue"); }
std::shared_ptr<IBitEnumValue> Factory::NewBitEnumValue() { return Make<BitEnumValue>("BitEnumValue"); }
std::shared_ptr<IStatusClassSet> Factory::NewStatusClassSet() { return Make<StatusClassSet>("StatusClassSet"); }
std::shared_ptr<IOutputClassList> Factory::NewOutputClassList() { return Make<OutputClassList>("OutputClassList"); }
std::shared_ptr<IOutputClass> Factory::NewOutputClass() { return Make<OutputClass>("OutputClass"); }
std::shared_ptr<ICommandDef> Factory::NewCommandDef() { return Make<CommandDef>("CommandDef"); }
std::shared_ptr<ITransactionDef> Factory::NewTransactionDef() { return Make<TransactionDef>("TransactionDef"); }
std::shared_ptr<IDataItemList> Factory::NewDataItemList() { return Make<DataItemList>("DataItemList"); }
std::shared_ptr<IDataItemDef> Factory::NewDataItemDef() { return Make<DataItemDef>("DataItemDef"); }
std::shared_ptr<IResponseCodeList> Factory::NewResponseCodeList() { return Make<ResponseCodeList>("ResponseCodeList"); }
std::shared_ptr<IResponseCodeDef> Factory::NewResponseCodeDef() { return Make<ResponseCodeDef>("ResponseCodeDef"); }
std::shared_ptr<IRefreshRelationDef> Factory::NewRefreshRelationDef() {
  return Make<RefreshRelationDef>("RefreshRelationDef");
}
std::shared_ptr<IUnitRelationDef> Factory::NewUnitRelationDef() { return Make<UnitRelationDef>("UnitRelationDef"); }
std::shared_ptr<IRelationItemList> Factory::NewRelationItemList() { return Make<RelationItemList>("RelationItemList"); }
ArrayDefPtr Factory::NewArrayDef() { return Make<ArrayDef>("ArrayDef"); }
std::shared_ptr<IArrayElementList> Factory::NewArrayElementList() { return Make<ArrayElementList>("ArrayElementList"); }
std::shared_ptr<IArrayElementDef> Factory::NewArrayElementDef() { return Make<ArrayElementDef>("ArrayElementDef"); }
CollectionDefPtr Factory::NewCollectionDef() { return Make<CollectionDef>("CollectionDef"); }
std::shared_ptr<ICollectionMemberList> Factory::NewCollectionMemberList() {
  return Make<CollectionMemberList>("CollectionMemberList");
}
std::shared_ptr<ICollectionMemberDef> Factory::NewCollectionMemberDef() {
  return Make<CollectionMemberDef>("CollectionMemberDef");
}
std::shared_ptr<IMenuDef> Factory::NewMenuDef() { return Make<MenuDef>("MenuDef"); }
std::shared_ptr<IMenuItemList> Factory::NewMenuItemList() { return Make<MenuItemList>("MenuItemList"); }
std::shared_ptr<IMenuItemDef> Factory::NewMenuItemDef() { return Make<MenuItemDef>("MenuItemDef"); }
MethodDefPtr Factory::NewMethodDef() { return Make<MethodDef>("MethodDef"); }
std::shared_ptr<ICharBuffer> Factory::NewCharBuffer() { return Make<CharBuffer>("CharBuffer"); }

// ---- component model ----

ComponentModel::ComponentModel(HostEnv* env, ref::Factory* factory)
    : Record(env, "ComponentModel"),
      items(std::make_shared<ItemTable>(env)),
      diagnostics(std::make_shared<DiagnosticLog>(env)),
      factory_(factory) {}

// The call is logged before the check, so a host without method services still shows the attempt
// before the Error.
MethodContextPtr ComponentModel::CreateMethodContext(const HostObjectPtr& obj, const std::string& name) {
  Log("CreateMethodContext", Described{obj.get()}, name);
  if (!method_contexts) {
    throw Error(kErrFail, "ComponentModel.CreateMethodContext", "this host offers no method services");
  }
  // The context's own setup stays out of the trace; the pause lasts until the function returns.
  Trace::Pause pause(env_->trace);
  return method_contexts(obj, name);
}
// Hands out the shared table itself, logged as a read.
std::shared_ptr<IItemTable> ComponentModel::Items() {
  LogRead("Items", Raw{"ItemTable"});
  return items;
}
std::shared_ptr<IDiagnosticLog> ComponentModel::Diagnostics() {
  LogRead("Diagnostics", Raw{"DiagnosticLog"});
  return diagnostics;
}

// ---- kernel ----

Kernel::Kernel(HostEnv* env, ref::Factory* factory, ComponentModel* model)
    : Record(env, "Kernel"), factory_(factory), model_(model) {}

// Every Build...Afresh asks this first, and an unregistered name yields null.
bool Kernel::Registered(const std::string& name, std::int32_t kind) const {
  return model_->items->Find(name, kind) != nullptr;
}

// NewRef bypasses the Factory, so the references it makes leave no "new ItemRef" trace line.
ItemRefPtr Kernel::NewRef(const std::string& name, std::int32_t kind) {
  return std::make_shared<ItemRef>(env_, name, kind);
}

template <class R, class B>
std::shared_ptr<R> Kernel::Kept(std::int32_t kind, const std::string& name, B build) {
  // Without a value store the revision stays 0 and the cache is never cleared.
  const std::uint64_t revision = env_->values ? env_->values->revision() : 0;
  // Any Set or SetRead since the last build invalidates all kept records at once. For example,
  // records built at revision 3 are dropped when a Set makes it 4, and the next request rebuilds
  // them.
  if (revision != built_revision_) {
    built_.clear();
    built_revision_ = revision;
  }
  auto key = std::make_pair(kind, name);
  // Within one revision, repeated requests return the same shared record. The cast holds because
  // each kind is stored only by its own Build... method.
  if (auto it = built_.find(key); it != built_.end()) return std::static_pointer_cast<R>(it->second);
  std::shared_ptr<R> def = build();
  // Null results are not kept, so a missing item is checked again on every request.
  if (def) built_.emplace(std::move(key), def);
  return def;
}

std::shared_ptr<VariableDef> Kernel::BuildVariable(const std::string& name) {
  return Kept<VariableDef>(kVariableItem, name, [&] { return BuildVariableAfresh(name); });
}
std::shared_ptr<ArrayDef> Kernel::BuildArray(const std::string& name) {
  return Kept<ArrayDef>(kArrayItem, name, [&] { return BuildArrayAfresh(name); });
}
std::shared_ptr<CollectionDef> Kernel::BuildCollection(const std::string& name) {
  return Kept<CollectionDef>(kCollectionItem, name, [&] { return BuildCollectionAfresh(name); });
}
std::shared_ptr<MethodDef> Kernel::BuildMethod(const std::string& name) {
  return Kept<MethodDef>(kMethodItem, name, [&] { return BuildMethodAfresh(name); });
}

std::shared_ptr<VariableDef> Kernel::BuildVariableAfresh(const std::string& name) {
  if (!Registered(name, kVariableItem)) return nullptr;
  auto def = std::make_shared<VariableDef>(env_);
  def->ref = NewRef(name, kVariableItem);
  // Completed only when somebody looks inside: reading the current value needs nothing
  // else, and a variable whose attributes depend on its own value can look itself up.
  def->complete = [this, name](VariableDef& self) {
    // With no module attached, the variable stays bare, holding only its reference.
    if (!module_) return;
    Trace::Pause pause(env_->trace);
    VariableDefPtr obj = std::static_pointer_cast<IVariableDef>(self.shared_from_this());
    module_->ComputeVarAttrs(*this, *model_, name, obj);
  };
  return def;
}

std::shared_ptr<ArrayDef> Kernel::BuildArrayAfresh(const std::string& name) {
  if (!Registered(name, kArrayItem)) return nullptr;
  // Unlike variables, arrays are completed at once, with the trace paused so the module's work
  // leaves no lines. Without a module, only the reference is set.
  Trace::Pause pause(env_->trace);
  auto def = std::make_shared<ArrayDef>(env_);
  def->ref = NewRef(name, kArrayItem);
  ArrayDefPtr obj = def;
  if (module_) module_->ComputeArrayAttrs(*this, *model_, name, obj);
  return def;
}

std::shared_ptr<CollectionDef> Kernel::BuildCollectionAfresh(const std::string& name) {
  if (!Registered(name, kCollectionItem)) return nullptr;
  Trace::Pause pause(env_->trace);
  auto def = std::make_shared<CollectionDef>(env_);
  def->ref = NewRef(name, kCollectionItem);
  CollectionDefPtr obj = def;
  // Collections follow the array pattern: completed at once under a paused trace.
  if (module_) module_->ComputeCollectionAttrs(*this, *model_, name, obj);
  return def;
}

std::shared_ptr<MethodDef> Kernel::BuildMethodAfresh(const std::string& name) {
  if (!Registered(name, kMethodItem)) return nullptr;
  Trace::Pause pause(env_->trace);
  auto def = std::make_shared<MethodDef>(env_);
  def->ref = NewRef(name, kMethodItem);
  MethodDefPtr obj = def;
  // Methods follow the same pattern as arrays and collections.
  if (module_) module_->ComputeMethodAttrs(*this, *model_, name, obj);
  return def;
}

VariableDefPtr Kernel::ViewVariable(const ItemRefPtr& ref) {
  // A reference of another kind gives null without building anything. View... never logs, unlike
  // Lookup....
  return RefKind(ref) == kVariableItem ? BuildVariable(RefName(ref)) : nullptr;
}
ArrayDefPtr Kernel::ViewArray(const ItemRefPtr& ref) {
  return RefKind(ref) == kArrayItem ? BuildArray(RefName(ref)) : nullptr;
}
CollectionDefPtr Kernel::ViewCollection(const ItemRefPtr& ref) {
  return RefKind(ref) == kCollectionItem ? BuildCollection(RefName(ref)) : nullptr;
}
MethodDefPtr Kernel::ViewMethod(const ItemRefPtr& ref) {
  return RefKind(ref) == kMethodItem ? BuildMethod(RefName(ref)) : nullptr;
}

VariableDefPtr Kernel::LookupVariable(const ItemRefPtr& ref) {
  VariableDefPtr def = ViewVariable(ref);
  // Logged after building, so the entry shows the record actually returned, or none.
  LogReadCall("LookupVariable", Described{def.get()}, ref);
  return def;
}
ArrayDefPtr Kernel::LookupArray(const ItemRefPtr& ref) {
  ArrayDefPtr def = ViewArray(ref);
  LogReadCall("LookupArray", Described{def.get()}, ref);
  return def;
}
CollectionDefPtr Kernel::LookupCollection(const ItemRefPtr& ref) {
  CollectionDefPtr def = ViewCollection(ref);
  LogReadCall("LookupCollection", Described{def.get()}, ref);
  return def;
}
MethodDefPtr Kernel::LookupMethod(const ItemRefPtr& ref) {
  MethodDefPtr def = ViewMethod(ref);
  LogReadCall("LookupMethod", Described{def.get()}, ref);
  return def;
}

// An empty index counts as 0, as everywhere a current value is compared with a number.
ItemInstancePtr Kernel::ElementOf(const ArrayDefPtr& array, const Value& index) {
  ItemInstancePtr found;
  // Only the reference ArrayDef, ArrayElementList and ArrayElementDef types are searched; any
  // other implementation yields no element.
  auto* def = dynamic_cast<ArrayDef*>(array.get());
  auto* list = def ? dynamic_cast<ArrayElementList*>(def->elements.get()) : nullptr;
  if (list) {
    for (const auto& e : list->elements) {
      auto* element = dynamic_cast<ArrayElementDef*>(e.get());
      // Elements without an index are skipped. The comparison is made as doubles, so an int16
      // index of 3 matches an element index of 3.
      if (element && element->index && static_cast<double>(*element->index) == index.AsDouble()) {
        if (element->ref) found = std::make_shared<ItemInstance>(env_, element->ref, nullptr);
        // The first match ends the search even when that element has no reference, which leaves
        // the result null.
        break;
      }
    }
  }
  // The description string is built only while tracing.
  if (tracing()) {
    LogReadCall(
        "ElementOf",
        Raw{found ? "ItemInstance(" + RefName(std::static_pointer_cast<ItemInstance>(found)->ref) + ")" : "Nothing"},
        Described{array.get()}, index);
  }
  return found;
}

ItemInstancePtr Kernel::MemberOf(const CollectionDefPtr& collection, const std::string& name) {
  ItemInstancePtr found;
  auto* def = dynamic_cast<CollectionDef*>(collection.get());
  auto* list = def ? dynamic_cast<CollectionMemberList*>(def->members.get()) : nullptr;
  if (list) {
    for (const auto& m : list->members) {
      auto* member = dynamic_cast<CollectionMemberDef*>(m.get());
      // An exact, case-sensitive name match; the first match wins, and a member without a
      // reference gives null.
      if (member && member->name == name) {
        if (member->ref) found = std::make_shared<ItemInstance>(env_, member->ref, nullptr);
        break;
      }
    }
  }
  if (tracing()) {
    LogReadCall(
        "MemberOf",
        Raw{found ? "ItemInstance(" + RefName(std::static_pointer_cast<ItemInstance>(found)->ref) + ")" : "Nothing"},
        Described{collection.get()}, name);
  }
  return found;
}

}  // namespace gnx::ref
