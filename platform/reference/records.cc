/*
 * Host-side records that the module fills in through the plugin interfaces. Most setters write a
 * trace entry with their arguments through Log, and most getters through LogRead, then store or
 * return a field. Arg overloads turn each argument into trace text. ItemTable finds registered
 * ItemInstances by name and kind through an index it builds lazily. An ItemInstance resolves its
 * definition from the record it carries, or failing that from the kernel's View... functions.
 * VariableDef can hold a deferred completion step that runs the first time Classes or Type is
 * read.
 */
#include "platform/reference/records.h"

#include <algorithm>
#include <charconv>

#include "gnx/error.h"
#include "platform/reference/kernel.h"

namespace gnx::ref {

// ---- trace arguments ----

std::string Arg(const std::string& text) { return Value(text).Describe(); }
std::string Arg(const char* text) { return Value(std::string(text)).Describe(); }
// The suffix tags the width in the trace, so 5 passed as a 16-bit integer reads "5:i16".
std::string Arg(std::int16_t v) { return std::to_string(v) + ":i16"; }
std::string Arg(std::int32_t v) { return std::to_string(v) + ":i32"; }
std::string Arg(std::uint8_t v) { return std::to_string(v) + ":u8"; }
// to_chars writes the shortest text that reads back to the same float, so 0.5f becomes "0.5:f32".
std::string Arg(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // If to_chars fails, the number part is empty and only ":f32" remains.
  return std::string(buf, ec == std::errc() ? end : buf) + ":f32";
}
// Doubles, like strings, are rendered by Value's own Describe rather than given a suffix here.
std::string Arg(double v) { return Value(v).Describe(); }
std::string Arg(const Value& v) { return v.Describe(); }
std::string Arg(const ItemRefPtr& ref) { return Describe(ref.get()); }
// Raw text goes into the trace as is, without the quoting that Describe would apply.
std::string Arg(const Raw& raw) { return raw.text; }

// When Exactly yields this host's own ItemRef, the field is read directly, so no traced Name()
// call shows up in the log. A null ref gives an empty name.
std::string RefName(const ItemRefPtr& ref) {
  if (auto* r = Exactly<const ItemRef>(ref.get())) return r->name;
  return ref ? ref->Name() : std::string();
}
// Same path as RefName; a null ref gives kind -1.
std::int32_t RefKind(const ItemRefPtr& ref) {
  if (auto* r = Exactly<const ItemRef>(ref.get())) return r->kind;
  return ref ? ref->Kind() : -1;
}

// Examples: null gives "Nothing", an ItemRef gives "ItemRef(Pv,1)", another Record gives its type
// text such as "VariableDef", and a non-Record object gives "HostObject".
std::string Describe(const IHostObject* object) {
  if (object == nullptr) return "Nothing";
  if (const auto* r = dynamic_cast<const Record*>(object)) {
    if (const auto* ref = dynamic_cast<const ItemRef*>(object)) {
      return "ItemRef(" + ref->name + "," + std::to_string(ref->kind) + ")";
    }
    return r->type_;
  }
  return "HostObject";
}

// ---- naming and registration ----

std::string ItemRef::Name() const {
  LogRead("Name", name);
  return name;
}
std::int32_t ItemRef::Kind() const {
  LogRead("Kind", kind);
  return kind;
}
void ItemRef::Set(const std::string& n, std::int32_t k) {
  Log("Set", n, k);
  name = n;
  kind = k;
  // `set` records that Set was called at all, so a ref set to an empty name can be told apart from
  // one never set.
  set = true;
}

ItemRefPtr ItemInstance::Ref() {
  LogRead("Ref", ref);
  return ref;
}
VariableDefPtr ItemInstance::Variable() {
  // A carried record of the right kind is returned as is. The kernel is asked only when the
  // instance carries no record at all, so a record of another kind yields null.
  VariableDefPtr v = std::dynamic_pointer_cast<IVariableDef>(record);
  if (!v && !record && env_->kernel) v = env_->kernel->ViewVariable(ref);
  LogRead("Variable", Described{v.get()});
  return v;
}
MethodDefPtr ItemInstance::Method() {
  MethodDefPtr m = std::dynamic_pointer_cast<IMethodDef>(record);
  if (!m && !record && env_->kernel) m = env_->kernel->ViewMethod(ref);
  LogRead("Method", Described{m.get()});
  return m;
}
ArrayDefPtr ItemInstance::Array() {
  ArrayDefPtr a = std::dynamic_pointer_cast<IArrayDef>(record);
  if (!a && !record && env_->kernel) a = env_->kernel->ViewArray(ref);
  LogRead("Array", Described{a.get()});
  return a;
}
CollectionDefPtr ItemInstance::Collection() {
  CollectionDefPtr c = std::dynamic_pointer_cast<ICollectionDef>(record);
  if (!c && !record && env_->kernel) c = env_->kernel->ViewCollection(ref);
  LogRead("Collection", Described{c.get()});
  return c;
}

ItemInstancePtr ItemTable::Item(const ItemRefPtr& ref) {
  ItemInstancePtr found;
  if (ref) {
    // A null ref leaves `found` null, but the call is still traced.
    found = Find(RefName(ref), RefKind(ref));
  }
  LogReadCall("Item", Described{found.get()}, ref);
  return found;
}
void ItemTable::Add(const ItemInstancePtr& item) {
  // The trace entry is written before the type check, so a rejected Add still appears in the log.
  auto instance = std::dynamic_pointer_cast<ItemInstance>(item);
  if (tracing()) {
    Log("Add",
        Raw{instance ? "ItemInstance(" + RefName(instance->ref) + "," + std::to_string(RefKind(instance->ref)) + ")"
                     : Describe(item.get())});
  }
  // Only this host's ItemInstance can be stored; any other implementation is refused with
  // kErrInvalidArg.
  if (!instance) throw Error(kErrInvalidArg, "ItemTable.Add", "not an item of this host");
  items.push_back(instance);
}
// The key is the name, a NUL byte, then the kind in decimal: name "Pv" with kind 1 gives "Pv\0"
// followed by "1". The separator keeps ("a",12) and ("a1",2) apart.
void ItemTable::Key(std::string& key, const std::string& name, std::int32_t kind) {
  key.assign(name);
  key += '\0';
  key += std::to_string(kind);
}
ItemInstancePtr ItemTable::Find(const std::string& name, std::int32_t kind) const {
  // Only items appended since the last lookup, from indexed_ on, are keyed. Add stays a plain
  // append, and each item is keyed once, from its ref as it stands when it is first indexed.
  for (; indexed_ < items.size(); ++indexed_) {
    const ItemRefPtr& ref = items[indexed_]->ref;
    Key(key_, RefName(ref), RefKind(ref));
    // emplace never overwrites, so a lookup returns the earliest of several items with the same
    // name and kind.
    first_.emplace(key_, indexed_);  // an item registered twice keeps its first place
  }
  // key_ is a reused member buffer, which is why Key fills it in place instead of returning a
  // string.
  Key(key_, name, kind);
  auto it = first_.find(key_);
  // Null when no registered item has that name and kind.
  return it == first_.end() ? nullptr : items[it->second];
}

void ItemRefList::Add(const ItemRefPtr& ref) {
  Log("Add", ref);
  refs.push_back(ref);
}

void DiagnosticLog::Add(const std::string& text) {
  Log("Add", text);
  lines.push_back(text);
}

// ---- variables ----

void ClassSet::SetClass(std::int32_t code, Flag on) {
  Log("SetClass", code, on);
  // Switching a class off keeps an entry set to false instead of removing it; `touched` records
  // that any SetClass call was made.
  classes[code] = on != 0;
  touched = true;
}
// Only codes whose flag is on are returned; codes switched off are skipped.
std::vector<std::int32_t> ClassSet::Set() const {
  std::vector<std::int32_t> out;
  for (auto [code, on] : classes) {
    if (on) out.push_back(code);
  }
  return out;
}

void IndexValueList::Add(const gnx::Value& value) {
  Log("Add", value);
  values.push_back(value);
}

void OutputClass::SetFlag(std::int32_t code, Flag on) {
  Log("SetFlag", code, on);
  flags[code] = on != 0;
}
void OutputClass::Kind(std::int32_t k) {
  Log("Kind", k);
  kind = k;
}

void OutputClassList::Add(const std::shared_ptr<IOutputClass>& output_class) {
  Log("Add", Described{output_class.get()});
  classes.push_back(output_class);
}

std::shared_ptr<IOutputClassList> StatusClassSet::OutputClasses() {
  LogRead("OutputClasses", Described{output_classes.get()});
  return output_classes;
}
void StatusClassSet::OutputClasses(const std::shared_ptr<IOutputClassList>& list) {
  Log("OutputClasses", Described{list.get()});
  output_classes = list;
}
// The list never holds a code twice: on adds it once, and off removes its single copy. Repeated
// calls change nothing.
void StatusClassSet::SetClass(std::int32_t code, Flag on) {
  Log("SetClass", code, on);
  auto it = std::find(classes.begin(), classes.end(), code);
  if (on && it == classes.end()) classes.push_back(code);
  if (!on && it != classes.end()) classes.erase(it);
}

void EnumValue::Value(const gnx::Value& v) {
  Log("Value", v);
  value = v;
}
// A description never set reads as empty text.
std::string EnumValue::Description() const {
  std::string d = description.value_or("");
  LogRead("Description", d);
  return d;
}
void EnumValue::Description(const std::string& text) {
  Log("Description", text);
  description = text;
}
void EnumValue::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}

void BitEnumValue::Value(const gnx::Value& mask) {
  Log("Value", mask);
  value = mask;
}
void BitEnumValue::Description(const std::string& text) {
  Log("Description", text);
  description = text;
}
void BitEnumValue::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
// The *_written flags record that the setter was called, so an explicit null can be told apart
// from a value never written.
void BitEnumValue::Classes(const std::shared_ptr<IClassSet>& c) {
  Log("Classes", Described{c.get()});
  classes_written = true;
  classes = c;
}
std::shared_ptr<IStatusClassSet> BitEnumValue::StatusClasses() {
  LogRead("StatusClasses", Described{status_classes.get()});
  return status_classes;
}
void BitEnumValue::StatusClasses(const std::shared_ptr<IStatusClassSet>& set) {
  Log("StatusClasses", Described{set.get()});
  status_classes_written = true;
  status_classes = set;
}
void BitEnumValue::Action(const ItemRefPtr& method) {
  Log("Action", method);
  action_written = true;
  action = method;
}

void TypeSpec::TypeCode(std::int32_t code) {
  Log("TypeCode", code);
  type_code = code;
}
void TypeSpec::Size(std::int16_t s) {
  Log("Size", s);
  size = s;
}
void TypeSpec::RangeCount(std::int16_t count) {
  Log("RangeCount", count);
  range_count = count;
}
void TypeSpec::MinValue(std::int16_t index, const gnx::Value& v) {
  Log("MinValue", index, v);
  ranges[index].min = v;
}
void TypeSpec::MaxValue(std::int16_t index, const gnx::Value& v) {
  Log("MaxValue", index, v);
  ranges[index].max = v;
}
void TypeSpec::ScalingFactor(const gnx::Value& v) {
  Log("ScalingFactor", v);
  scaling_factor = v;
}
void TypeSpec::DisplayFormat(const std::string& f) {
  Log("DisplayFormat", f);
  display_format = f;
}
void TypeSpec::EditFormat(const std::string& f) {
  Log("EditFormat", f);
  edit_format = f;
}
void TypeSpec::EnumMaximum(std::int32_t m) {
  Log("EnumMaximum", m);
  enum_maximum = m;
}
void TypeSpec::BitEnumMaximum(std::int32_t m) {
  Log("BitEnumMaximum", m);
  bit_enum_maximum = m;
}
// Keys are compared as doubles, so an integer 3 matches a double 3.0. The earliest entry added for
// a value wins.
std::shared_ptr<IEnumValue> TypeSpec::EnumValueOf(const gnx::Value& v) {
  std::shared_ptr<IEnumValue> found;
  for (const auto& [key, entry] : enum_values) {
    if (key.AsDouble() == v.AsDouble()) {
      found = entry;
      break;
    }
  }
  LogReadCall("EnumValueOf", Described{found.get()}, v);
  // The lookup is traced before the throw, so a miss still shows up in the log.
  if (!found) {
    throw Error(kErrNotFound, "TypeSpec.EnumValueOf", "the list has no entry with the value " + v.AsString());
  }
  return found;
}
void TypeSpec::AddEnumValue(const gnx::Value& v, const std::shared_ptr<IEnumValue>& entry) {
  Log("AddEnumValue", v, Described{entry.get()});
  // Entries keep the order they were added in, and duplicates are kept.
  enum_values.emplace_back(v, entry);
}
void TypeSpec::AddBitEnumValue(const gnx::Value& mask, const std::shared_ptr<IBitEnumValue>& entry) {
  Log("AddBitEnumValue", mask, Described{entry.get()});
  bit_enum_values.emplace_back(mask, entry);
}
ArrayDefPtr TypeSpec::IndexedArray() {
  LogRead("IndexedArray", Described{indexed_array.get()});
  return indexed_array;
}
void TypeSpec::IndexedArray(const ArrayDefPtr& array) {
  Log("IndexedArray", Described{array.get()});
  indexed_array = array;
}
std::shared_ptr<IIndexValueList> TypeSpec::IndexValues() {
  LogRead("IndexValues", Described{index_values.get()});
  return index_values;
}
void TypeSpec::IndexValues(const std::shared_ptr<IIndexValueList>& list) {
  Log("IndexValues", Described{list.get()});
  index_values = list;
}

// Every VariableDef starts with its own ClassSet and TypeSpec, so Classes() and Type() return
// objects until the Type setter replaces one.
VariableDef::VariableDef(HostEnv* env)
    : Record(env, "VariableDef"), classes(std::make_shared<ClassSet>(env)), type(std::make_shared<TypeSpec>(env)) {}

// `complete` is moved out and cleared before it runs. A Classes() or Type() call made from inside
// the step finds it empty and returns at once, and the step runs at most once.
void VariableDef::CompleteOnce() {
  if (!complete) return;
  auto run = std::move(complete);
  complete = nullptr;
  run(*this);
}
// Completion runs first so that a deferred step can fill the class set before it is handed out.
std::shared_ptr<IClassSet> VariableDef::Classes() {
  CompleteOnce();
  LogRead("Classes", Raw{"ClassSet"});
  return classes;
}
void VariableDef::ConstantUnit(const std::string& text) {
  Log("ConstantUnit", text);
  constant_unit = text;
}
void VariableDef::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
void VariableDef::Label(const std::string& text) {
  Log("Label", text);
  label = text;
}
// Only the list is kept; the two numbers appear in the trace alone. The same holds for the other
// three action setters.
void VariableDef::PreEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) {
  Log("PreEditActions", Described{list.get()}, a, b);
  pre_edit = list;
}
void VariableDef::PostEditActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) {
  Log("PostEditActions", Described{list.get()}, a, b);
  post_edit = list;
}
void VariableDef::PostReadActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) {
  Log("PostReadActions", Described{list.get()}, a, b);
  post_read = list;
}
void VariableDef::PostWriteActions(const std::shared_ptr<IItemRefList>& list, std::int32_t a, std::int32_t b) {
  Log("PostWriteActions", Described{list.get()}, a, b);
  post_write = list;
}
std::shared_ptr<ITypeSpec> VariableDef::Type() {
  CompleteOnce();
  LogRead("Type", Described{type.get()});
  return type;
}
void VariableDef::Type(const std::shared_ptr<ITypeSpec>& t) {
  Log("Type", Described{t.get()});
  type = t;
}
Flag VariableDef::Valid() {
  LogRead("Valid", valid);
  return valid;
}
// Flags other than read and write are traced and otherwise ignored.
void VariableDef::SetHandling(std::int32_t flag, Flag on) {
  Log("SetHandling", flag, on);
  if (flag == kHandlingRead) handling_read = on != 0;
  if (flag == kHandlingWrite) handling_write = on != 0;
}
void VariableDef::Define(const ItemRefPtr& r) {
  Log("Define", r);
  ref = r;
}
// Each call makes a new ItemInstance that shares this record. shared_from_this needs the record to
// be owned by a shared_ptr.
ItemInstancePtr VariableDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}
gnx::Value VariableDef::Value() {
  // The value comes from the shared value store by the ref's name. With no store or no ref it is
  // an empty Value, and a name never set also reads as empty.
  gnx::Value v = env_->values && ref ? env_->values->Get(RefName(ref)) : gnx::Value();
  LogRead("Value", v);
  return v;
}

// ---- commands ----

void DataItemDef::Mask(std::int32_t m) {
  Log("Mask", m);
  mask = m;
}
void DataItemDef::Index(Flag on) {
  Log("Index", on);
  index = on;
}
void DataItemDef::Info(Flag on) {
  Log("Info", on);
  info = on;
}
void DataItemDef::ItemType(std::int32_t t) {
  Log("ItemType", t);
  item_type = t;
}
void DataItemDef::Constant(std::int16_t v) {
  Log("Constant", v);
  constant = v;
}
void DataItemDef::Ref(const ItemRefPtr& r) {
  Log("Ref", r);
  ref_written = true;
  ref = r;
}

// The third number is only traced.
void DataItemList::Add(const std::shared_ptr<IDataItemDef>& item, std::int32_t position, std::int32_t third) {
  Log("Add", Described{item.get()}, position, third);
  // 1-based insertion position; anything past the end appends.
  std::size_t at = position <= 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(position - 1), items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), item);
}

void TransactionDef::Number(std::int32_t n) {
  Log("Number", n);
  number = n;
}
std::shared_ptr<IDataItemList> TransactionDef::Request() {
  LogRead("Request", Described{request.get()});
  return request;
}
void TransactionDef::Request(const std::shared_ptr<IDataItemList>& list) {
  Log("Request", Described{list.get()});
  request = list;
}
std::shared_ptr<IDataItemList> TransactionDef::Reply() {
  LogRead("Reply", Described{reply.get()});
  return reply;
}
void TransactionDef::Reply(const std::shared_ptr<IDataItemList>& list) {
  Log("Reply", Described{list.get()});
  reply = list;
}

void TransactionList::Add(const std::shared_ptr<ITransactionDef>& t) {
  Log("Add", Described{t.get()});
  transactions.push_back(t);
}

void ResponseCodeDef::Code(std::int32_t c) {
  Log("Code", c);
  code = c;
}
void ResponseCodeDef::Description(const std::string& text) {
  Log("Description", text);
  description = text;
}
void ResponseCodeDef::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
void ResponseCodeDef::Type(std::int32_t t) {
  Log("Type", t);
  type = t;
}

void ResponseCodeList::Add(const std::shared_ptr<IResponseCodeDef>& c) {
  Log("Add", Described{c.get()});
  codes.push_back(c);
}

// The transaction list exists from construction and has no setter, so transactions are added to
// this one list.
CommandDef::CommandDef(HostEnv* env)
    : Record(env, "CommandDef"), transactions(std::make_shared<TransactionList>(env)) {}
void CommandDef::Number(std::int32_t n) {
  Log("Number", n);
  number = n;
}
std::shared_ptr<ITransactionList> CommandDef::Transactions() {
  LogRead("Transactions", Raw{"TransactionList"});
  return transactions;
}
std::shared_ptr<IResponseCodeList> CommandDef::ResponseCodes() {
  LogRead("ResponseCodes", Described{response_codes.get()});
  return response_codes;
}
void CommandDef::ResponseCodes(const std::shared_ptr<IResponseCodeList>& list) {
  Log("ResponseCodes", Described{list.get()});
  response_codes = list;
}
void CommandDef::Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) {
  Log("Define", r, a, b);
  ref = r;
}
void CommandDef::Operation(std::int32_t op) {
  Log("Operation", op);
  operation = op;
}
ItemInstancePtr CommandDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

// ---- relations ----

void RelationItemList::Add(const ItemRefPtr& r) {
  Log("Add", r);
  refs.push_back(r);
}

std::shared_ptr<IRelationItemList> RefreshRelationDef::Dependents() {
  LogRead("Dependents", Described{dependents.get()});
  return dependents;
}
void RefreshRelationDef::Dependents(const std::shared_ptr<IRelationItemList>& list) {
  Log("Dependents", Described{list.get()});
  dependents = list;
}
std::shared_ptr<IRelationItemList> RefreshRelationDef::Triggers() {
  LogRead("Triggers", Described{triggers.get()});
  return triggers;
}
void RefreshRelationDef::Triggers(const std::shared_ptr<IRelationItemList>& list) {
  Log("Triggers", Described{list.get()});
  triggers = list;
}
void RefreshRelationDef::Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) {
  Log("Define", r, a, b);
  ref = r;
}
ItemInstancePtr RefreshRelationDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

std::shared_ptr<IRelationItemList> UnitRelationDef::Dependents() {
  LogRead("Dependents", Described{dependents.get()});
  return dependents;
}
void UnitRelationDef::Dependents(const std::shared_ptr<IRelationItemList>& list) {
  Log("Dependents", Described{list.get()});
  dependents = list;
}
void UnitRelationDef::Unit(const ItemRefPtr& u) {
  Log("Unit", u);
  unit_written = true;
  unit = u;
}
void UnitRelationDef::Define(const ItemRefPtr& r, std::int32_t a, std::int32_t b) {
  Log("Define", r, a, b);
  ref = r;
}
ItemInstancePtr UnitRelationDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

// ---- arrays and collections ----

std::int16_t ArrayElementDef::Index() const {
  // An index never set reads as 0, and the stored 32-bit index is narrowed to 16 bits on the way
  // out.
  auto i = static_cast<std::int16_t>(index.value_or(0));
  LogRead("Index", i);
  return i;
}
void ArrayElementDef::Index(std::int32_t i) {
  Log("Index", i);
  index = i;
}
void ArrayElementDef::Description(const std::string& text) {
  Log("Description", text);
  description = text;
}
void ArrayElementDef::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
void ArrayElementDef::Ref(const ItemRefPtr& r) {
  Log("Ref", r);
  ref = r;
}

void ArrayElementList::Add(const std::shared_ptr<IArrayElementDef>& element, std::int32_t a, std::int32_t b) {
  Log("Add", Described{element.get()}, a, b);
  elements.push_back(element);
}
std::vector<std::shared_ptr<IArrayElementDef>> ArrayElementList::Elements() const {
  // The count text is built only while tracing. The caller gets a copy of the vector.
  if (tracing()) LogRead("Elements", Raw{std::to_string(elements.size()) + " elements"});
  return elements;
}

std::shared_ptr<IArrayElementList> ArrayDef::Elements() {
  LogRead("Elements", Described{elements.get()});
  return elements;
}
void ArrayDef::Elements(const std::shared_ptr<IArrayElementList>& list) {
  Log("Elements", Described{list.get()});
  elements = list;
}
void ArrayDef::Define(const ItemRefPtr& r) {
  Log("Define", r);
  ref = r;
}
ItemInstancePtr ArrayDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

void CollectionMemberDef::Name(const std::string& n) {
  Log("Name", n);
  name = n;
}
void CollectionMemberDef::Description(const std::string& text) {
  Log("Description", text);
  description = text;
}
void CollectionMemberDef::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
void CollectionMemberDef::Ref(const ItemRefPtr& r) {
  Log("Ref", r);
  ref = r;
}

void CollectionMemberList::Add(const std::shared_ptr<ICollectionMemberDef>& member) {
  Log("Add", Described{member.get()});
  members.push_back(member);
}

std::shared_ptr<ICollectionMemberList> CollectionDef::Members() {
  LogRead("Members", Described{members.get()});
  return members;
}
void CollectionDef::Members(const std::shared_ptr<ICollectionMemberList>& list) {
  Log("Members", Described{list.get()});
  members = list;
}
void CollectionDef::Label(const std::string& text) {
  Log("Label", text);
  label = text;
}
void CollectionDef::Define(const ItemRefPtr& r) {
  Log("Define", r);
  ref = r;
}
ItemInstancePtr CollectionDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

// ---- menus ----

void MenuItemDef::Ref(const ItemRefPtr& r) {
  Log("Ref", r);
  // As with the other *_written flags, this separates an explicit null ref from one never written.
  ref_written = true;
  ref = r;
}
void MenuItemDef::SetQualifier(std::int32_t code, Flag on) {
  Log("SetQualifier", code, on);
  qualifiers[code] = on != 0;
}

void MenuItemList::Add(const std::shared_ptr<IMenuItemDef>& item, std::int32_t a, std::int32_t b) {
  Log("Add", Described{item.get()}, a, b);
  items.push_back(item);
}

std::shared_ptr<IMenuItemList> MenuDef::Items() {
  LogRead("Items", Described{items.get()});
  return items;
}
void MenuDef::Items(const std::shared_ptr<IMenuItemList>& list) {
  Log("Items", Described{list.get()});
  items = list;
}
void MenuDef::Label(const std::string& text) {
  Log("Label", text);
  label = text;
}
void MenuDef::Define(const ItemRefPtr& r) {
  Log("Define", r);
  ref = r;
}
ItemInstancePtr MenuDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

// ---- methods ----

void MethodClassSet::SetFlag(std::int32_t index, Flag value) {
  Log("SetFlag", index, value);
  // Like ClassSet, switching off keeps a false entry, and `touched` records that any call was
  // made.
  flags[index] = value != 0;
  touched = true;
}

// Unlike VariableDef, a MethodDef has no deferred completion step; its class set exists from
// construction.
MethodDef::MethodDef(HostEnv* env) : Record(env, "MethodDef"), classes(std::make_shared<MethodClassSet>(env)) {}
std::shared_ptr<IMethodClassSet> MethodDef::Classes() {
  LogRead("Classes", Raw{"MethodClassSet"});
  return classes;
}
void MethodDef::Label(const std::string& text) {
  Log("Label", text);
  label = text;
}
void MethodDef::Help(const std::string& text) {
  Log("Help", text);
  help = text;
}
Flag MethodDef::Valid() {
  LogRead("Valid", valid);
  return valid;
}
void MethodDef::Define(const ItemRefPtr& r) {
  Log("Define", r);
  ref = r;
}
ItemInstancePtr MethodDef::AsItem() {
  LogRead("AsItem", Raw{"ItemInstance"});
  return std::make_shared<ItemInstance>(env_, ref, shared_from_this());
}

void CharBuffer::SetLength(std::int32_t length) {
  Log("SetLength", length);
  // The old contents are discarded and the buffer becomes `length` zero bytes; a negative length
  // gives an empty buffer.
  bytes.assign(static_cast<std::size_t>(std::max(0, length)), '\0');
}
std::string CharBuffer::Text() const {
  // The text ends at the first NUL byte, or takes the whole buffer when there is none.
  std::string text = bytes.substr(0, bytes.find('\0'));
  LogRead("Text", text);
  return text;
}
std::uint8_t CharBuffer::ByteAt(std::int32_t index) const {
  // Reads are bounds-checked against the current length and throw instead of growing the buffer.
  if (index < 0 || static_cast<std::size_t>(index) >= bytes.size()) {
    throw Error(kErrInvalidArg, "CharBuffer.ByteAt", "index " + std::to_string(index) + " is outside the buffer");
  }
  auto b = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(index)]);
  LogReadCall("ByteAt", b, index);
  return b;
}
void CharBuffer::SetByteAt(std::int32_t index, std::uint8_t byte) {
  if (index < 0) throw Error(kErrInvalidArg, "CharBuffer.SetByteAt", "negative index");
  // Writing past the end grows the buffer with zero bytes: with length 4, index 6 gives length 7,
  // with bytes 4 and 5 zero.
  if (static_cast<std::size_t>(index) >= bytes.size()) bytes.resize(static_cast<std::size_t>(index) + 1, '\0');
  bytes[static_cast<std::size_t>(index)] = static_cast<char>(byte);
}
void CharBuffer::SetText(const std::string& text) {
  // Keeps the buffer's length where one was set: longer texts are cut, shorter ones padded.
  if (bytes.empty()) {
    // With no length set, the text is taken whole and its length becomes the buffer's length. For
    // a length of 4 set earlier, the other branch turns "abcdef" into "abcd" and "ab" into "ab"
    // plus two NUL bytes.
    bytes = text;
  } else {
    std::string t = text.substr(0, bytes.size());
    t.resize(bytes.size(), '\0');
    bytes = t;
  }
}

}  // namespace gnx::ref
