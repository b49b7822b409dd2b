// The host's records, lists, kernel and method services, as the module sees them.
//
// Every record is a host object: the module creates it through the host's factory
// (IComponentModel::Factory), fills it through the operations below and hands it back.
// Operation names are the host interface's own. A read is the no-argument overload, a
// write or an attach the one-argument overload of the same name. Pointers are shared;
// an empty pointer is "no item" / "the empty reference" / "none".
//
// Failures are reported by throwing gnx::Error (error.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gnx/value.h"

#define GNX_INTERFACE __attribute__((visibility("default")))

namespace gnx {

// Item kinds carried by every ItemRef: k<Name>Item for each row of item_kinds.def.
enum ItemKind : std::int32_t {
#define GNX_ITEM_KIND(Name, code, ...) k##Name##Item = (code),
#define GNX_RECORDLESS_ITEM_KIND(Name, code, text) k##Name##Item = (code),
#include "gnx/item_kinds.def"
};
const char* ItemKindName(std::int32_t kind);  // "variable", "command", ...; "unknown" for no kind

enum TypeCode : std::int32_t {
  kFloat = 0,
  kInteger = 2,
  kUnsignedInteger = 3,
  kEnumerated = 4,
  kBitEnumerated = 5,
  kIndex = 6,
  kPackedAscii = 8,
  kDate = 11,
};

enum HandlingFlag : std::int32_t { kHandlingWrite = 0, kHandlingRead = 1 };
enum CommandOperation : std::int32_t { kOperationRead = 0, kOperationWrite = 1, kOperationCommand = 2 };
enum DataItemType : std::int32_t { kConstantField = 0, kReferenceField = 1 };
enum ResponseCodeType : std::int32_t {
  kSuccess = 0,
  kDataEntryWarning = 1,
  kMiscWarning = 2,
  kDataEntryError = 3,
  kModeError = 4,
  kProcessError = 5,
  kMiscError = 6,
};

class GNX_INTERFACE IHostObject {
 public:
  virtual ~IHostObject() = default;
};

class IItemRef;
class IItemInstance;
class IVariableDef;
class IMethodDef;
class IArrayDef;
class ICollectionDef;
class IMethodContext;
class IHostFactory;
class KeyedCollection;
using ItemRefPtr = std::shared_ptr<IItemRef>;
using ItemInstancePtr = std::shared_ptr<IItemInstance>;
using VariableDefPtr = std::shared_ptr<IVariableDef>;
using MethodDefPtr = std::shared_ptr<IMethodDef>;
using ArrayDefPtr = std::shared_ptr<IArrayDef>;
using CollectionDefPtr = std::shared_ptr<ICollectionDef>;
using HostObjectPtr = std::shared_ptr<IHostObject>;

// ---- Naming, registration, diagnostics -------------------------------------------------

class GNX_INTERFACE IItemRef : public IHostObject {
 public:
  virtual std::string Name() const = 0;
  virtual std::int32_t Kind() const = 0;
  virtual void Set(const std::string& name, std::int32_t kind) = 0;
};

// The host's run-time view of one registered item.
class GNX_INTERFACE IItemInstance : public IHostObject {
 public:
  virtual ItemRefPtr Ref() = 0;
  virtual VariableDefPtr Variable() = 0;
  virtual MethodDefPtr Method() = 0;
  virtual ArrayDefPtr Array() = 0;            // the array view ElementOf and IndexedArray take
  virtual CollectionDefPtr Collection() = 0;  // the collection view MemberOf takes
};

class GNX_INTERFACE IItemTable : public IHostObject {
 public:
  virtual ItemInstancePtr Item(const ItemRefPtr& ref) = 0;
  virtual void Add(const ItemInstancePtr& item) = 0;
};

class GNX_INTERFACE IItemRefList : public IHostObject {
 public:
  virtual void Add(const ItemRefPtr& ref) = 0;
};

class GNX_INTERFACE IDiagnosticLog : public IHostObject {
 public:
  virtual void Add(const std::string& text) = 0;
};

// ---- Variables -------------------------------------------------------------------------

class GNX_INTERFACE IClassSet : public IHostObject {
 public:
  virtual void SetClass(std::int32_t code, Flag on) = 0;
};

class GNX_INTERFACE IIndexValueList : public IHostObject {
 public:
  virtual void Add(const Value& value) = 0;
};

class GNX_INTERFACE IOutputClass : public IHostObject {
 public:
  virtual void SetFlag(std::int32_t code, Flag on) = 0;
  virtual void Kind(std::int32_t kind) = 0;
};

class GNX_INTERFACE IOutputClassList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<IOutputClass>& output_class) = 0;
};

class GNX_INTERFACE IStatusClassSet : public IHostObject {
 public:
  virtual std::shared_ptr<IOutputClassList> OutputClasses() = 0;
  virtual void OutputClasses(const std::shared_ptr<IOutputClassList>& list) = 0;
  virtual void SetClass(std::int32_t code, Flag on) = 0;
};

class GNX_INTERFACE IEnumValue : public IHostObject {
 public:
  virtual void Value(const gnx::Value& value) = 0;
  virtual std::string Description() const = 0;
  virtual void Description(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
};

class GNX_INTERFACE IBitEnumValue : public IHostObject {
 public:
  virtual void Value(const gnx::Value& mask) = 0;
  virtual void Description(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual void Classes(const std::shared_ptr<IClassSet>& classes) = 0;  // always none here
  virtual std::shared_ptr<IStatusClassSet> StatusClasses() = 0;
  virtual void StatusClasses(const std::shared_ptr<IStatusClassSet>& set) = 0;
  virtual void Action(const ItemRefPtr& method) = 0;  // always none here
};

class GNX_INTERFACE ITypeSpec : public IHostObject {
 public:
  virtual void TypeCode(std::int32_t code) = 0;
  virtual void Size(std::int16_t size) = 0;
  virtual void RangeCount(std::int16_t count) = 0;
  virtual void MinValue(std::int16_t index, const gnx::Value& value) = 0;
  virtual void MaxValue(std::int16_t index, const gnx::Value& value) = 0;
  virtual void ScalingFactor(const gnx::Value& value) = 0;
  virtual void DisplayFormat(const std::string& format) = 0;
  virtual void EditFormat(const std::string& format) = 0;
  virtual void EnumMaximum(std::int32_t maximum) = 0;
  virtual void BitEnumMaximum(std::int32_t maximum) = 0;
  virtual std::shared_ptr<IEnumValue> EnumValueOf(const gnx::Value& value) = 0;
  virtual void AddEnumValue(const gnx::Value& value, const std::shared_ptr<IEnumValue>& entry) = 0;
  virtual void AddBitEnumValue(const gnx::Value& mask, const std::shared_ptr<IBitEnumValue>& entry) = 0;
  virtual ArrayDefPtr IndexedArray() = 0;
  virtual void IndexedArray(const ArrayDefPtr& array) = 0;
  virtual std::shared_ptr<IIndexValueList> IndexValues() = 0;
  virtual void IndexValues(const std::shared_ptr<IIndexValueList>& list) = 0;
};

class GNX_INTERFACE IVariableDef : public IHostObject {
 public:
  virtual std::shared_ptr<IClassSet> Classes() = 0;
  virtual void ConstantUnit(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual void Label(const std::string& text) = 0;
  // The two integers are always 1 and 0.
  virtual void PreEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) = 0;
  virtual void PostEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) = 0;
  virtual void PostReadActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) = 0;
  virtual void PostWriteActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) = 0;
  virtual std::shared_ptr<ITypeSpec> Type() = 0;
  virtual void Type(const std::shared_ptr<ITypeSpec>& type) = 0;
  virtual Flag Valid() = 0;
  virtual void SetHandling(std::int32_t flag, Flag on) = 0;
  virtual void Define(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr AsItem() = 0;
  virtual gnx::Value Value() = 0;  // the current value as the kernel holds it
};

// ---- Commands --------------------------------------------------------------------------

class GNX_INTERFACE IDataItemDef : public IHostObject {
 public:
  virtual void Mask(std::int32_t mask) = 0;
  virtual void Index(Flag on) = 0;
  virtual void Info(Flag on) = 0;
  virtual void ItemType(std::int32_t type) = 0;
  virtual void Constant(std::int16_t value) = 0;
  virtual void Ref(const ItemRefPtr& ref) = 0;  // may be the empty reference
};

class GNX_INTERFACE IDataItemList : public IHostObject {
 public:
  // Inserts at a 1-based position; the module always passes 1 and 0.
  virtual void Add(const std::shared_ptr<IDataItemDef>& item, std::int32_t position, std::int32_t third) = 0;
};

class GNX_INTERFACE ITransactionDef : public IHostObject {
 public:
  virtual void Number(std::int32_t number) = 0;
  virtual std::shared_ptr<IDataItemList> Request() = 0;
  virtual void Request(const std::shared_ptr<IDataItemList>& list) = 0;
  virtual std::shared_ptr<IDataItemList> Reply() = 0;
  virtual void Reply(const std::shared_ptr<IDataItemList>& list) = 0;
};

class GNX_INTERFACE ITransactionList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<ITransactionDef>& transaction) = 0;
};

class GNX_INTERFACE IResponseCodeDef : public IHostObject {
 public:
  virtual void Code(std::int32_t code) = 0;
  virtual void Description(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual void Type(std::int32_t type) = 0;
};

class GNX_INTERFACE IResponseCodeList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<IResponseCodeDef>& code) = 0;
};

class GNX_INTERFACE ICommandDef : public IHostObject {
 public:
  virtual void Number(std::int32_t number) = 0;
  virtual std::shared_ptr<ITransactionList> Transactions() = 0;
  virtual std::shared_ptr<IResponseCodeList> ResponseCodes() = 0;
  virtual void ResponseCodes(const std::shared_ptr<IResponseCodeList>& list) = 0;
  virtual void Define(const ItemRefPtr& ref, std::int32_t a, std::int32_t b) = 0;  // always 0, 0
  virtual void Operation(std::int32_t operation) = 0;
  virtual ItemInstancePtr AsItem() = 0;
};

// ---- Relations -------------------------------------------------------------------------

class GNX_INTERFACE IRelationItemList : public IHostObject {
 public:
  virtual void Add(const ItemRefPtr& ref) = 0;
};

class GNX_INTERFACE IRefreshRelationDef : public IHostObject {
 public:
  virtual std::shared_ptr<IRelationItemList> Dependents() = 0;
  virtual void Dependents(const std::shared_ptr<IRelationItemList>& list) = 0;
  virtual std::shared_ptr<IRelationItemList> Triggers() = 0;
  virtual void Triggers(const std::shared_ptr<IRelationItemList>& list) = 0;
  virtual void Define(const ItemRefPtr& ref, std::int32_t a, std::int32_t b) = 0;  // always 0, 0
  virtual ItemInstancePtr AsItem() = 0;
};

class GNX_INTERFACE IUnitRelationDef : public IHostObject {
 public:
  virtual std::shared_ptr<IRelationItemList> Dependents() = 0;
  virtual void Dependents(const std::shared_ptr<IRelationItemList>& list) = 0;
  virtual void Unit(const ItemRefPtr& unit) = 0;
  virtual void Define(const ItemRefPtr& ref, std::int32_t a, std::int32_t b) = 0;  // always 0, 0
  virtual ItemInstancePtr AsItem() = 0;
};

// ---- Arrays and collections ------------------------------------------------------------

class GNX_INTERFACE IArrayElementDef : public IHostObject {
 public:
  virtual std::int16_t Index() const = 0;
  virtual void Index(std::int32_t index) = 0;
  virtual void Description(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual void Ref(const ItemRefPtr& ref) = 0;
};

class GNX_INTERFACE IArrayElementList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<IArrayElementDef>& element, std::int32_t a, std::int32_t b) = 0;  // 0, 0
  // Host side: the elements in list order (an INDEX type reads them back through IndexedArray).
  virtual std::vector<std::shared_ptr<IArrayElementDef>> Elements() const = 0;
};

class GNX_INTERFACE IArrayDef : public IHostObject {
 public:
  virtual std::shared_ptr<IArrayElementList> Elements() = 0;
  virtual void Elements(const std::shared_ptr<IArrayElementList>& list) = 0;
  virtual void Define(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr AsItem() = 0;
};

class GNX_INTERFACE ICollectionMemberDef : public IHostObject {
 public:
  virtual void Name(const std::string& name) = 0;
  virtual void Description(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual void Ref(const ItemRefPtr& ref) = 0;
};

class GNX_INTERFACE ICollectionMemberList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<ICollectionMemberDef>& member) = 0;
};

class GNX_INTERFACE ICollectionDef : public IHostObject {
 public:
  virtual std::shared_ptr<ICollectionMemberList> Members() = 0;
  virtual void Members(const std::shared_ptr<ICollectionMemberList>& list) = 0;
  virtual void Label(const std::string& text) = 0;
  virtual void Define(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr AsItem() = 0;
};

// ---- Menus -----------------------------------------------------------------------------

class GNX_INTERFACE IMenuItemDef : public IHostObject {
 public:
  virtual void Ref(const ItemRefPtr& ref) = 0;
  virtual void SetQualifier(std::int32_t code, Flag on) = 0;  // only code 1 (read-only) occurs
};

class GNX_INTERFACE IMenuItemList : public IHostObject {
 public:
  virtual void Add(const std::shared_ptr<IMenuItemDef>& item, std::int32_t a, std::int32_t b) = 0;  // 0, 0
};

class GNX_INTERFACE IMenuDef : public IHostObject {
 public:
  virtual std::shared_ptr<IMenuItemList> Items() = 0;
  virtual void Items(const std::shared_ptr<IMenuItemList>& list) = 0;
  virtual void Label(const std::string& text) = 0;
  virtual void Define(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr AsItem() = 0;
};

// ---- Methods ---------------------------------------------------------------------------

class GNX_INTERFACE IMethodClassSet : public IHostObject {
 public:
  virtual void SetFlag(std::int32_t index, Flag value) = 0;  // index 0..10
};

class GNX_INTERFACE IMethodDef : public IHostObject {
 public:
  virtual std::shared_ptr<IMethodClassSet> Classes() = 0;
  virtual void Label(const std::string& text) = 0;
  virtual void Help(const std::string& text) = 0;
  virtual Flag Valid() = 0;
  virtual void Define(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr AsItem() = 0;
};

// A text buffer of fixed length; a method's status buffer holds the reply status bytes.
class GNX_INTERFACE ICharBuffer : public IHostObject {
 public:
  virtual void SetLength(std::int32_t length) = 0;
  virtual std::string Text() const = 0;
  virtual std::uint8_t ByteAt(std::int32_t index) const = 0;
  // Host side: what a send stores, what a prompt buffer holds.
  virtual void SetByteAt(std::int32_t index, std::uint8_t byte) = 0;
  virtual void SetText(const std::string& text) = 0;
};

// A string-keyed collection, built by the module: empty for GetCompilerAttrs, and the
// method locals handed to MethodContext::SetLocals. A local entry refers to the live local.
class KeyedCollection {
 public:
  using Entry = std::variant<gnx::Value, std::int32_t*, float*, std::span<std::int32_t>, ICharBuffer*>;
  void Add(std::string key, Entry entry) { entries_.emplace_back(std::move(key), std::move(entry)); }
  const std::vector<std::pair<std::string, Entry>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, Entry>> entries_;
};
using KeyedCollectionPtr = std::shared_ptr<KeyedCollection>;

// The builtins a method body works through, one context per invocation.
// Variables are named by DD name; prompts are multi-language texts in which %{n} shows the
// variable whose VarId is entry n of `ids`.
class GNX_INTERFACE IMethodContext : public IHostObject {
 public:
  using Ids = std::span<const std::int32_t>;
  virtual Flag AbortRequested() = 0;
  virtual std::vector<ItemRefPtr> AbortMethods() = 0;
  virtual void StatusHandlingA(std::int32_t mask, std::int32_t action) = 0;
  virtual void StatusHandlingB(std::int32_t action) = 0;
  virtual void StatusHandlingC(std::int32_t mask, std::int32_t action) = 0;
  virtual void StatusHandlingD(std::int32_t action) = 0;
  virtual void acknowledge(const std::string& prompt, Ids ids) = 0;
  virtual void add_abort_method(const std::string& method) = 0;
  virtual void assign_float(const std::string& variable, float value) = 0;
  virtual void assign_int(const std::string& variable, std::int32_t value) = 0;
  virtual void delayfor(std::int32_t seconds, const std::string& prompt, Ids ids) = 0;
  virtual void display_response_status(std::int32_t command, std::int32_t code) = 0;
  virtual void fassign(const std::string& variable, float value) = 0;
  virtual double fvar_value(const std::string& variable) = 0;
  virtual double FloatValue(const std::string& variable) = 0;
  virtual void get_dev_var_value(const std::string& prompt, Ids ids, const std::string& variable) = 0;
  virtual std::int32_t get_local_var_value(const std::string& prompt, Ids ids, float& value) = 0;
  virtual void iassign(const std::string& variable, std::int16_t value) = 0;
  virtual std::int16_t ivar_value(const std::string& variable) = 0;
  virtual void lassign(const std::string& variable, std::int32_t value) = 0;
  virtual std::int32_t lvar_value(const std::string& variable) = 0;
  virtual void remove_abort_method(const std::string& method) = 0;
  virtual void save_values() = 0;
  virtual std::int32_t select_from_list(const std::string& prompt, Ids ids, const std::string& options) = 0;
  virtual void send(std::int32_t command, ICharBuffer& status) = 0;
  virtual void send_command_trans(std::int32_t command, std::int32_t transaction) = 0;
  virtual std::int16_t VarId(const std::string& variable) = 0;
  virtual void vassign(const std::string& target, const std::string& source) = 0;
  virtual std::string DictionaryText(const std::string& text) = 0;
  virtual void SetLocals(const KeyedCollectionPtr& locals) = 0;
  // The context's second interface: bodies obtain it and never call it.
  virtual HostObjectPtr SecondInterface() = 0;
};
using MethodContextPtr = std::shared_ptr<IMethodContext>;

// ---- Kernel, component model, factory --------------------------------------------------

class GNX_INTERFACE IKernel : public IHostObject {
 public:
  virtual VariableDefPtr LookupVariable(const ItemRefPtr& ref) = 0;
  virtual ArrayDefPtr LookupArray(const ItemRefPtr& ref) = 0;
  virtual CollectionDefPtr LookupCollection(const ItemRefPtr& ref) = 0;
  virtual ItemInstancePtr ElementOf(const ArrayDefPtr& array, const gnx::Value& index) = 0;
  virtual ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) = 0;
  virtual MethodDefPtr LookupMethod(const ItemRefPtr& ref) = 0;
};

// The host's constructors. The module creates every record and list through them.
class GNX_INTERFACE IHostFactory {
 public:
  virtual ~IHostFactory() = default;
  virtual ItemRefPtr NewItemRef() = 0;
  virtual std::shared_ptr<IItemRefList> NewItemRefList() = 0;
  virtual VariableDefPtr NewVariableDef() = 0;
  virtual std::shared_ptr<ITypeSpec> NewTypeSpec() = 0;
  virtual std::shared_ptr<IIndexValueList> NewIndexValueList() = 0;
  virtual std::shared_ptr<IEnumValue> NewEnumValue() = 0;
  virtual std::shared_ptr<IBitEnumValue> NewBitEnumValue() = 0;
  virtual std::shared_ptr<IStatusClassSet> NewStatusClassSet() = 0;
  virtual std::shared_ptr<IOutputClassList> NewOutputClassList() = 0;
  virtual std::shared_ptr<IOutputClass> NewOutputClass() = 0;
  virtual std::shared_ptr<ICommandDef> NewCommandDef() = 0;
  virtual std::shared_ptr<ITransactionDef> NewTransactionDef() = 0;
  virtual std::shared_ptr<IDataItemList> NewDataItemList() = 0;
  virtual std::shared_ptr<IDataItemDef> NewDataItemDef() = 0;
  virtual std::shared_ptr<IResponseCodeList> NewResponseCodeList() = 0;
  virtual std::shared_ptr<IResponseCodeDef> NewResponseCodeDef() = 0;
  virtual std::shared_ptr<IRefreshRelationDef> NewRefreshRelationDef() = 0;
  virtual std::shared_ptr<IUnitRelationDef> NewUnitRelationDef() = 0;
  virtual std::shared_ptr<IRelationItemList> NewRelationItemList() = 0;
  virtual ArrayDefPtr NewArrayDef() = 0;
  virtual std::shared_ptr<IArrayElementList> NewArrayElementList() = 0;
  virtual std::shared_ptr<IArrayElementDef> NewArrayElementDef() = 0;
  virtual CollectionDefPtr NewCollectionDef() = 0;
  virtual std::shared_ptr<ICollectionMemberList> NewCollectionMemberList() = 0;
  virtual std::shared_ptr<ICollectionMemberDef> NewCollectionMemberDef() = 0;
  virtual std::shared_ptr<IMenuDef> NewMenuDef() = 0;
  virtual std::shared_ptr<IMenuItemList> NewMenuItemList() = 0;
  virtual std::shared_ptr<IMenuItemDef> NewMenuItemDef() = 0;
  virtual MethodDefPtr NewMethodDef() = 0;
  virtual std::shared_ptr<ICharBuffer> NewCharBuffer() = 0;
};

class GNX_INTERFACE IComponentModel : public IHostObject {
 public:
  virtual MethodContextPtr CreateMethodContext(const HostObjectPtr& obj, const std::string& name) = 0;
  virtual std::shared_ptr<IItemTable> Items() = 0;
  virtual std::shared_ptr<IDiagnosticLog> Diagnostics() = 0;
  // The host's constructors; not an operation of the model itself and never traced.
  virtual IHostFactory& Factory() = 0;
};

}  // namespace gnx
