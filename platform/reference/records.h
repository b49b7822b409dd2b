// The reference host's records: every record, list and view of host.h, storing what the
// module writes so a host or a test can read it back, and tracing every operation.
//
// Scalar attributes the module never wrote stay std::nullopt; lists it never attached
// stay null. A later write of the same attribute replaces an earlier one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gnx/host.h"
#include "platform/reference/trace.h"

namespace gnx::ref {

// Declares the host-side records behind the interfaces of gnx/host.h: each one keeps what the
// module writes in public fields, so a host or a test can read it back. Every record derives from
// Record, which holds the host's shared HostEnv and a type name, and formats "<type>.<op>" trace
// lines only while the trace records. ItemTable keeps registered ItemInstances in registration
// order and extends a hash index over them lazily, so Find does not scan. The definitions with a
// Define and an AsItem also derive from enable_shared_from_this. As and Exactly recover the
// concrete record behind an interface pointer.
class Kernel;
class ValueStore;

// What every record of one host shares: where to trace, where current values live, and
// the kernel that resolves item views.
struct HostEnv {
  // May stay null: tracing() checks env_ and env_->trace before every line, so a record whose
  // HostEnv has no trace simply logs nothing.
  Trace* trace = nullptr;
  ValueStore* values = nullptr;
  Kernel* kernel = nullptr;
};

// Base of every record: traces "<Record>.<operation>" lines.
class Record {
 public:
  // type_ keeps the pointer and does not copy the text, so the text must outlive the record; every
  // constructor in this header passes a string literal. env may be null, which turns tracing off
  // for this record.
  Record(HostEnv* env, const char* type) : env_(env), type_(type) {}
  // Friend, so the out-of-line Describe may read Record's protected members when it names a
  // record.
  friend std::string Describe(const IHostObject* object);

 protected:
  // The line is built only while the trace records: a model build runs these on every
  // operation, and with nothing recording their texts would be thrown away.
  bool tracing() const { return env_ && env_->trace && env_->trace->recording(); }
  // "<Record>.<op>(<args>)"
  template <class... A>
  void Log(const char* op, const A&... args) const {
    // All string building, including the formatting of each argument by Call, happens inside the
    // tracing() branch, so with the trace stopped a Log costs only pointer checks. For example,
    // ItemRef logging Set with "table" and a kind produces "ItemRef.Set(\"table\", 8:i32)".
    if (tracing()) env_->trace->Add(std::string(type_) + "." + Call(op, args...));
  }
  // "<Record>.<op> -> <result>"
  template <class R>
  void LogRead(const char* op, const R& result) const {
    // A getter's trace line: the operation name and the returned value with no argument list, as
    // in "ArrayDef.AsItem -> ItemInstance".
    if (tracing()) env_->trace->Add(std::string(type_) + "." + op + " -> " + Arg(result));
  }
  // "<Record>.<op>(<args>) -> <result>"
  template <class R, class... A>
  void LogReadCall(const char* op, const R& result, const A&... args) const {
    // A call that takes arguments and returns a result gets both on one line, as in
    // "Kernel.LookupVariable(ItemRef(level,0)) -> VariableDef".
    if (tracing()) env_->trace->Add(std::string(type_) + "." + Call(op, args...) + " -> " + Arg(result));
  }
  // Shared by every record of one host; the record never deletes it, so the HostEnv must outlive
  // all its records.
  HostEnv* env_;
  const char* type_;
};

std::string Describe(const IHostObject* object);  // record type name, or "Nothing"
// An object as a trace argument, described only when a line is built.
struct Described {
  // Not owned. It is read only while Log builds its line, so it has to stay valid until that call
  // returns and no longer.
  const IHostObject* object;
};
// The Arg overload for Described, so a wrapped object formats beside the other argument types and
// Describe runs only when a line is actually built.
inline std::string Arg(const Described& d) { return Describe(d.object); }

// A name and a kind, readable by the host through the public fields.
class ItemRef final : public IItemRef, public Record {
 public:
  // Leaves set false and kind at -1, so the host can tell a reference the module never filled from
  // one that has a name and kind.
  explicit ItemRef(HostEnv* env) : Record(env, "ItemRef") {}
  // Creates a reference that is filled from the start; the tests use this to build lookup keys
  // without going through the factory.
  ItemRef(HostEnv* env, std::string name, std::int32_t kind)
      : Record(env, "ItemRef"), name(std::move(name)), kind(kind), set(true) {}
  std::string Name() const override;
  std::int32_t Kind() const override;
  void Set(const std::string& n, std::int32_t k) override;
  std::string name;
  std::int32_t kind = -1;
  // Only the two-argument constructor sets this to true here, so an empty name alone does not show
  // whether a reference was ever filled.
  bool set = false;
};

// An item as the table or the kernel sees it. For a registered record the views answer
// with the record itself; for an item the kernel found by reference they are looked up.
class ItemInstance final : public IItemInstance, public Record {
 public:
  // record may be null: the test registers such an item directly, and then the views are resolved
  // through the kernel and not answered by a registered record.
  ItemInstance(HostEnv* env, ItemRefPtr ref, HostObjectPtr record)
      : Record(env, "ItemInstance"), ref(std::move(ref)), record(std::move(record)) {}
  ItemRefPtr Ref() override;
  VariableDefPtr Variable() override;
  MethodDefPtr Method() override;
  ArrayDefPtr Array() override;
  CollectionDefPtr Collection() override;
  ItemRefPtr ref;
  HostObjectPtr record;  // null when the kernel resolves the views on demand
};

// The host's registry of items: a module adds them through Add, and the host and the kernel read
// them back through Find.
class ItemTable final : public IItemTable, public Record {
 public:
  // Room for a whole module's items from the start: growing the table step by step while a
  // module registers its items costs more than the items themselves.
  explicit ItemTable(HostEnv* env) : Record(env, "ItemTable") {
    // Both containers are reserved with the same capacity, because the index gets at most one
    // entry per registered item.
    items.reserve(kExpectedItems);
    first_.reserve(kExpectedItems);
  }
  ItemInstancePtr Item(const ItemRefPtr& ref) override;
  void Add(const ItemInstancePtr& item) override;
  // Host side.
  ItemInstancePtr Find(const std::string& name, std::int32_t kind) const;  // first registered
  std::vector<std::shared_ptr<ItemInstance>> items;                        // in registration order; only ever appended

 private:
  // A starting capacity only: a module with more items still works, and the vector and map then
  // grow as usual.
  static constexpr std::size_t kExpectedItems = 1024;
  // Every lookup of the host and the kernel goes through Find, so it is kept off a scan of
  // the table: the position of the first item of each name and kind (the key is the name,
  // a separator and the kind), filled in from `items` as it grows.
  static void Key(std::string& key, const std::string& name, std::int32_t kind);
  // Maps a key to the position in items of the first item with that name and kind. A later
  // duplicate keeps the earlier position, so Find keeps returning the first registration.
  mutable std::unordered_map<std::string, std::size_t> first_;
  // How many leading entries of items the index already covers. It is mutable because the const
  // Find brings it up to date with items.
  mutable std::size_t indexed_ = 0;
  // Because the const Find writes this buffer, two threads must not call Find on one table at the
  // same time.
  mutable std::string key_;  // reused, so that a lookup allocates nothing
};

class ItemRefList final : public IItemRefList, public Record {
 public:
  // The type name can be overridden, so the same list class can trace under another record name.
  explicit ItemRefList(HostEnv* env, const char* type = "ItemRefList") : Record(env, type) {}
  void Add(const ItemRefPtr& ref) override;
  std::vector<ItemRefPtr> refs;
};

class DiagnosticLog final : public IDiagnosticLog, public Record {
 public:
  explicit DiagnosticLog(HostEnv* env) : Record(env, "DiagnosticLog") {}
  // Each call appends one text to lines.
  void Add(const std::string& text) override;
  std::vector<std::string> lines;
};

// ---- Variables ----

class ClassSet final : public IClassSet, public Record {
 public:
  explicit ClassSet(HostEnv* env) : Record(env, "ClassSet") {}
  void SetClass(std::int32_t code, Flag on) override;
  // A std::map keeps only the last value written for each code, and it iterates in ascending code
  // order, which is what gives Set its order.
  std::map<std::int32_t, bool> classes;  // code -> on, for every code written
  // Tells a set the module wrote into, even with codes switched off, apart from one it never
  // touched; an empty map alone cannot show this.
  bool touched = false;
  std::vector<std::int32_t> Set() const;  // codes switched on, ascending
};

class IndexValueList final : public IIndexValueList, public Record {
 public:
  explicit IndexValueList(HostEnv* env) : Record(env, "IndexValueList") {}
  void Add(const Value& value) override;
  std::vector<Value> values;
};

class OutputClass final : public IOutputClass, public Record {
 public:
  explicit OutputClass(HostEnv* env) : Record(env, "OutputClass") {}
  void SetFlag(std::int32_t code, Flag on) override;
  void Kind(std::int32_t k) override;
  // Empty until Kind is called; flags holds one entry per code written, and the last write of a
  // code wins.
  std::optional<std::int32_t> kind;
  std::map<std::int32_t, bool> flags;
};

class OutputClassList final : public IOutputClassList, public Record {
 public:
  explicit OutputClassList(HostEnv* env) : Record(env, "OutputClassList") {}
  void Add(const std::shared_ptr<IOutputClass>& output_class) override;
  std::vector<std::shared_ptr<IOutputClass>> classes;
};

class StatusClassSet final : public IStatusClassSet, public Record {
 public:
  explicit StatusClassSet(HostEnv* env) : Record(env, "StatusClassSet") {}
  std::shared_ptr<IOutputClassList> OutputClasses() override;
  void OutputClasses(const std::shared_ptr<IOutputClassList>& list) override;
  void SetClass(std::int32_t code, Flag on) override;
  // Null until the module attaches a list through the setter.
  std::shared_ptr<IOutputClassList> output_classes;
  std::vector<std::int32_t> classes;  // codes switched on, in the order they were
};

class EnumValue final : public IEnumValue, public Record {
 public:
  explicit EnumValue(HostEnv* env) : Record(env, "EnumValue") {}
  void Value(const gnx::Value& v) override;
  std::string Description() const override;
  void Description(const std::string& text) override;
  void Help(const std::string& text) override;
  // Each of the three attributes stays empty until its setter runs, so the host can tell "never
  // written" from an empty text.
  std::optional<gnx::Value> value;
  std::optional<std::string> description;
  std::optional<std::string> help;
};

class BitEnumValue final : public IBitEnumValue, public Record {
 public:
  explicit BitEnumValue(HostEnv* env) : Record(env, "BitEnumValue") {}
  void Value(const gnx::Value& mask) override;
  void Description(const std::string& text) override;
  void Help(const std::string& text) override;
  void Classes(const std::shared_ptr<IClassSet>& c) override;
  std::shared_ptr<IStatusClassSet> StatusClasses() override;
  void StatusClasses(const std::shared_ptr<IStatusClassSet>& set) override;
  void Action(const ItemRefPtr& method) override;
  std::optional<gnx::Value> value;
  std::optional<std::string> description;
  std::optional<std::string> help;
  // Each *_written flag goes with its pointer, so a write of null can be told apart from no write
  // at all; a null pointer alone could not show this.
  bool classes_written = false;
  std::shared_ptr<IClassSet> classes;
  bool status_classes_written = false;
  std::shared_ptr<IStatusClassSet> status_classes;
  bool action_written = false;
  ItemRefPtr action;
};

class TypeSpec final : public ITypeSpec, public Record {
 public:
  explicit TypeSpec(HostEnv* env) : Record(env, "TypeSpec") {}
  void TypeCode(std::int32_t code) override;
  void Size(std::int16_t s) override;
  void RangeCount(std::int16_t count) override;
  void MinValue(std::int16_t index, const gnx::Value& v) override;
  void MaxValue(std::int16_t index, const gnx::Value& v) override;
  void ScalingFactor(const gnx::Value& v) override;
  void DisplayFormat(const std::string& f) override;
  void EditFormat(const std::string& f) override;
  void EnumMaximum(std::int32_t m) override;
  void BitEnumMaximum(std::int32_t m) override;
  std::shared_ptr<IEnumValue> EnumValueOf(const gnx::Value& v) override;
  void AddEnumValue(const gnx::Value& v, const std::shared_ptr<IEnumValue>& entry) override;
  void AddBitEnumValue(const gnx::Value& mask, const std::shared_ptr<IBitEnumValue>& entry) override;
  ArrayDefPtr IndexedArray() override;
  void IndexedArray(const ArrayDefPtr& array) override;
  std::shared_ptr<IIndexValueList> IndexValues() override;
  void IndexValues(const std::shared_ptr<IIndexValueList>& list) override;

  // One numbered range. min and max are optional because MinValue and MaxValue write them
  // separately, so a range may have only one bound.
  struct Range {
    std::optional<gnx::Value> min;
    std::optional<gnx::Value> max;
  };
  std::optional<std::int32_t> type_code;
  std::optional<std::int16_t> size;
  // Stored as written and not checked against ranges, so the count and the number of entries in
  // ranges can differ.
  std::optional<std::int16_t> range_count;
  // Keyed by the int16 index given to MinValue or MaxValue, so ranges can be written in any order
  // and with gaps.
  std::map<std::int16_t, Range> ranges;
  std::optional<gnx::Value> scaling_factor;
  std::optional<std::string> display_format;
  std::optional<std::string> edit_format;
  std::optional<std::int32_t> enum_maximum;
  std::optional<std::int32_t> bit_enum_maximum;
  // Kept as pairs in a vector, so entries stay in the order they were added, and a value added
  // twice keeps both entries.
  std::vector<std::pair<gnx::Value, std::shared_ptr<IEnumValue>>> enum_values;
  std::vector<std::pair<gnx::Value, std::shared_ptr<IBitEnumValue>>> bit_enum_values;
  ArrayDefPtr indexed_array;
  std::shared_ptr<IIndexValueList> index_values;
};

// A variable's attributes. Classes and Type, like the other getters, return records the host can
// downcast to read back.
class VariableDef final : public IVariableDef, public Record, public std::enable_shared_from_this<VariableDef> {
 public:
  explicit VariableDef(HostEnv* env);
  std::shared_ptr<IClassSet> Classes() override;
  void ConstantUnit(const std::string& text) override;
  void Help(const std::string& text) override;
  void Label(const std::string& text) override;
  void PreEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) override;
  void PostEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) override;
  void PostReadActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) override;
  void PostWriteActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) override;
  std::shared_ptr<ITypeSpec> Type() override;
  void Type(const std::shared_ptr<ITypeSpec>& t) override;
  Flag Valid() override;
  void SetHandling(std::int32_t flag, Flag on) override;
  void Define(const ItemRefPtr& r) override;
  ItemInstancePtr AsItem() override;
  gnx::Value Value() override;

  // Host side.
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  // Held as the concrete ClassSet, and Classes has no setter, so the module can only fill this set
  // and not replace it.
  std::shared_ptr<ClassSet> classes;
  std::optional<std::string> constant_unit;
  std::optional<std::string> help;
  std::optional<std::string> label;
  std::shared_ptr<IItemRefList> pre_edit, post_edit, post_read, post_write;
  std::shared_ptr<ITypeSpec> type;
  // Starts as kTrue, so a variable counts as valid unless the module says otherwise.
  Flag valid = kTrue;
  // Empty until SetHandling writes the matching flag, and the read and write flags are kept
  // separately.
  std::optional<bool> handling_read;
  std::optional<bool> handling_write;
  // Runs once, before the first read of Classes or Type: how the kernel completes a
  // variable it hands out only when somebody looks inside.
  std::function<void(VariableDef&)> complete;

 private:
  void CompleteOnce();
};

// ---- Commands ----

class DataItemDef final : public IDataItemDef, public Record {
 public:
  explicit DataItemDef(HostEnv* env) : Record(env, "DataItemDef") {}
  void Mask(std::int32_t m) override;
  void Index(Flag on) override;
  void Info(Flag on) override;
  void ItemType(std::int32_t t) override;
  void Constant(std::int16_t v) override;
  void Ref(const ItemRefPtr& r) override;
  std::optional<std::int32_t> mask;
  // Flag traces as an int16: Info(kTrue) shows up as "-1:i16". index and info stay empty until
  // written.
  std::optional<Flag> index;
  std::optional<Flag> info;
  std::optional<std::int32_t> item_type;
  std::optional<std::int16_t> constant;
  // Paired with ref, so a Ref(nullptr) call, traced as "Ref(Nothing)", still counts as written.
  bool ref_written = false;
  ItemRefPtr ref;
};

class DataItemList final : public IDataItemList, public Record {
 public:
  explicit DataItemList(HostEnv* env) : Record(env, "DataItemList") {}
  // position is 1-based and inserts before that position, and a position past the end appends.
  // Adding three items in reverse, each at position 1, gives [2], then [1,2], then [0,1,2]: wire
  // order.
  void Add(const std::shared_ptr<IDataItemDef>& item, std::int32_t position, std::int32_t third) override;
  std::vector<std::shared_ptr<IDataItemDef>> items;  // in list order
};

class TransactionDef final : public ITransactionDef, public Record {
 public:
  explicit TransactionDef(HostEnv* env) : Record(env, "TransactionDef") {}
  void Number(std::int32_t n) override;
  std::shared_ptr<IDataItemList> Request() override;
  void Request(const std::shared_ptr<IDataItemList>& list) override;
  std::shared_ptr<IDataItemList> Reply() override;
  void Reply(const std::shared_ptr<IDataItemList>& list) override;
  // Empty until Number is called. request and reply stay null until the module attaches them.
  std::optional<std::int32_t> number;
  std::shared_ptr<IDataItemList> request;
  std::shared_ptr<IDataItemList> reply;
};

class TransactionList final : public ITransactionList, public Record {
 public:
  explicit TransactionList(HostEnv* env) : Record(env, "TransactionList") {}
  void Add(const std::shared_ptr<ITransactionDef>& t) override;
  std::vector<std::shared_ptr<ITransactionDef>> transactions;
};

class ResponseCodeDef final : public IResponseCodeDef, public Record {
 public:
  explicit ResponseCodeDef(HostEnv* env) : Record(env, "ResponseCodeDef") {}
  void Code(std::int32_t c) override;
  void Description(const std::string& text) override;
  void Help(const std::string& text) override;
  void Type(std::int32_t t) override;
  // All four attributes are optional, so a code the module never wrote stays empty and does not
  // read as zero.
  std::optional<std::int32_t> code;
  std::optional<std::string> description;
  std::optional<std::string> help;
  std::optional<std::int32_t> type;
};

class ResponseCodeList final : public IResponseCodeList, public Record {
 public:
  explicit ResponseCodeList(HostEnv* env) : Record(env, "ResponseCodeList") {}
  void Add(const std::shared_ptr<IResponseCodeDef>& c) override;
  std::vector<std::shared_ptr<IResponseCodeDef>> codes;
};

// A command's attributes. Transactions has a getter only, so the module fills the list the host
// created and never replaces it; ResponseCodes, by contrast, may be replaced.
class CommandDef final : public ICommandDef, public Record, public std::enable_shared_from_this<CommandDef> {
 public:
  explicit CommandDef(HostEnv* env);
  void Number(std::int32_t n) override;
  std::shared_ptr<ITransactionList> Transactions() override;
  std::shared_ptr<IResponseCodeList> ResponseCodes() override;
  void ResponseCodes(const std::shared_ptr<IResponseCodeList>& list) override;
  void Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) override;
  void Operation(std::int32_t op) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  std::optional<std::int32_t> number;
  std::optional<std::int32_t> operation;
  // Held as the concrete TransactionList, so the host can read transactions without a downcast.
  std::shared_ptr<TransactionList> transactions;  // exists from the start, as the host hands it over
  std::shared_ptr<IResponseCodeList> response_codes;
};

// ---- Relations ----

class RelationItemList final : public IRelationItemList, public Record {
 public:
  explicit RelationItemList(HostEnv* env) : Record(env, "RelationItemList") {}
  void Add(const ItemRefPtr& ref) override;
  // Kept in Add order; duplicates are not removed.
  std::vector<ItemRefPtr> refs;
};

class RefreshRelationDef final : public IRefreshRelationDef,
                                 public Record,
                                 public std::enable_shared_from_this<RefreshRelationDef> {
 public:
  explicit RefreshRelationDef(HostEnv* env) : Record(env, "RefreshRelationDef") {}
  std::shared_ptr<IRelationItemList> Dependents() override;
  void Dependents(const std::shared_ptr<IRelationItemList>& list) override;
  std::shared_ptr<IRelationItemList> Triggers() override;
  void Triggers(const std::shared_ptr<IRelationItemList>& list) override;
  void Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  // Dependents and triggers are separate lists, each null until attached.
  std::shared_ptr<IRelationItemList> dependents;
  std::shared_ptr<IRelationItemList> triggers;
};

class UnitRelationDef final : public IUnitRelationDef,
                              public Record,
                              public std::enable_shared_from_this<UnitRelationDef> {
 public:
  explicit UnitRelationDef(HostEnv* env) : Record(env, "UnitRelationDef") {}
  std::shared_ptr<IRelationItemList> Dependents() override;
  void Dependents(const std::shared_ptr<IRelationItemList>& list) override;
  void Unit(const ItemRefPtr& unit) override;
  void Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  std::shared_ptr<IRelationItemList> dependents;
  // As elsewhere, this flag distinguishes a null unit that was written from a unit that was never
  // set.
  bool unit_written = false;
  ItemRefPtr unit;
};

// ---- Arrays and collections ----

class ArrayElementDef final : public IArrayElementDef, public Record {
 public:
  explicit ArrayElementDef(HostEnv* env) : Record(env, "ArrayElementDef") {}
  std::int16_t Index() const override;
  void Index(std::int32_t i) override;
  void Description(const std::string& text) override;
  void Help(const std::string& text) override;
  void Ref(const ItemRefPtr& r) override;
  // The index as written, not the element's position in the list: the test array has elements at 0
  // and 2, and a lookup of 1 finds nothing.
  std::optional<std::int32_t> index;
  std::optional<std::string> description;
  std::optional<std::string> help;
  ItemRefPtr ref;
};

class ArrayElementList final : public IArrayElementList, public Record {
 public:
  explicit ArrayElementList(HostEnv* env) : Record(env, "ArrayElementList") {}
  void Add(const std::shared_ptr<IArrayElementDef>& element, std::int32_t a, std::int32_t b) override;
  // Returns the vector by value: a copy of the shared pointers, so a caller can walk it while the
  // list keeps growing.
  std::vector<std::shared_ptr<IArrayElementDef>> Elements() const override;
  std::vector<std::shared_ptr<IArrayElementDef>> elements;
};

class ArrayDef final : public IArrayDef, public Record, public std::enable_shared_from_this<ArrayDef> {
 public:
  explicit ArrayDef(HostEnv* env) : Record(env, "ArrayDef") {}
  std::shared_ptr<IArrayElementList> Elements() override;
  void Elements(const std::shared_ptr<IArrayElementList>& list) override;
  void Define(const ItemRefPtr& r) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  // Null until Elements is given a list. The test module attaches a list first and then adds
  // through the getter.
  std::shared_ptr<IArrayElementList> elements;
};

class CollectionMemberDef final : public ICollectionMemberDef, public Record {
 public:
  explicit CollectionMemberDef(HostEnv* env) : Record(env, "CollectionMemberDef") {}
  void Name(const std::string& n) override;
  void Description(const std::string& text) override;
  void Help(const std::string& text) override;
  void Ref(const ItemRefPtr& r) override;
  // The member name is matched exactly: the test finds "VALUE" but not "value".
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> help;
  ItemRefPtr ref;
};

class CollectionMemberList final : public ICollectionMemberList, public Record {
 public:
  explicit CollectionMemberList(HostEnv* env) : Record(env, "CollectionMemberList") {}
  void Add(const std::shared_ptr<ICollectionMemberDef>& member) override;
  std::vector<std::shared_ptr<ICollectionMemberDef>> members;
};

class CollectionDef final : public ICollectionDef, public Record, public std::enable_shared_from_this<CollectionDef> {
 public:
  explicit CollectionDef(HostEnv* env) : Record(env, "CollectionDef") {}
  std::shared_ptr<ICollectionMemberList> Members() override;
  void Members(const std::shared_ptr<ICollectionMemberList>& list) override;
  void Label(const std::string& text) override;
  void Define(const ItemRefPtr& r) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  std::shared_ptr<ICollectionMemberList> members;
  std::optional<std::string> label;
};

// ---- Menus ----

class MenuItemDef final : public IMenuItemDef, public Record {
 public:
  explicit MenuItemDef(HostEnv* env) : Record(env, "MenuItemDef") {}
  void Ref(const ItemRefPtr& r) override;
  void SetQualifier(std::int32_t code, Flag on) override;
  bool ref_written = false;
  ItemRefPtr ref;
  // One entry per qualifier code written; the last write wins.
  std::map<std::int32_t, bool> qualifiers;
};

class MenuItemList final : public IMenuItemList, public Record {
 public:
  explicit MenuItemList(HostEnv* env) : Record(env, "MenuItemList") {}
  void Add(const std::shared_ptr<IMenuItemDef>& item, std::int32_t a, std::int32_t b) override;
  std::vector<std::shared_ptr<IMenuItemDef>> items;
};

class MenuDef final : public IMenuDef, public Record, public std::enable_shared_from_this<MenuDef> {
 public:
  explicit MenuDef(HostEnv* env) : Record(env, "MenuDef") {}
  std::shared_ptr<IMenuItemList> Items() override;
  void Items(const std::shared_ptr<IMenuItemList>& list) override;
  void Label(const std::string& text) override;
  void Define(const ItemRefPtr& r) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  std::shared_ptr<IMenuItemList> items;
  std::optional<std::string> label;
};

// ---- Methods ----

class MethodClassSet final : public IMethodClassSet, public Record {
 public:
  explicit MethodClassSet(HostEnv* env) : Record(env, "MethodClassSet") {}
  void SetFlag(std::int32_t index, Flag value) override;
  // Like ClassSet, this keeps the last value per index, and touched records that the module wrote
  // at all.
  std::map<std::int32_t, bool> flags;
  bool touched = false;
};

class MethodDef final : public IMethodDef, public Record, public std::enable_shared_from_this<MethodDef> {
 public:
  explicit MethodDef(HostEnv* env);
  std::shared_ptr<IMethodClassSet> Classes() override;
  void Label(const std::string& text) override;
  void Help(const std::string& text) override;
  Flag Valid() override;
  void Define(const ItemRefPtr& r) override;
  ItemInstancePtr AsItem() override;
  std::string name() const { return ref ? ref->Name() : std::string(); }
  ItemRefPtr ref;
  // Held as the concrete MethodClassSet and reached only through Classes, which has no setter.
  std::shared_ptr<MethodClassSet> classes;
  std::optional<std::string> label;
  std::optional<std::string> help;
  // Starts as kTrue, as for VariableDef.
  Flag valid = kTrue;
};

class CharBuffer final : public ICharBuffer, public Record {
 public:
  explicit CharBuffer(HostEnv* env) : Record(env, "CharBuffer") {}
  void SetLength(std::int32_t length) override;
  std::string Text() const override;
  std::uint8_t ByteAt(std::int32_t index) const override;
  void SetByteAt(std::int32_t index, std::uint8_t byte) override;
  void SetText(const std::string& text) override;
  // The string is used as raw byte storage, and its size is the buffer length. The test shows that
  // SetLength fills with zeros, that reads outside the length throw Error, and that SetText is cut
  // to the current length.
  std::string bytes;
};

// Downcast for reading back: the record behind an interface pointer, or null.
template <class R, class I>
std::shared_ptr<R> As(const std::shared_ptr<I>& p) {
  // Shares ownership with p and returns null when the object is not an R; a null p also gives
  // null.
  return std::dynamic_pointer_cast<R>(p);
}

// The same on a hot path, for a record class nothing derives from: one comparison of the
// exact type where a dynamic_cast walks the class tree comparing type names.
template <class R, class I>
R* Exactly(I* p) {
  // R has to be final: typeid matches only the exact dynamic type, so for a class with subclasses
  // a derived object would be rejected even though it is an R.
  static_assert(std::is_final_v<R> && std::is_base_of_v<I, R>);
  // The null check comes first because typeid of a dereferenced null polymorphic pointer throws
  // std::bad_typeid.
  return p != nullptr && typeid(*p) == typeid(R) ? static_cast<R*>(p) : nullptr;
}

}  // namespace gnx::ref
