// The reference host's records, trace and kernel, with a tiny data model standing in for a module.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "gnx/error.h"
#include "platform/reference/host.h"
#include "platform/reference/operations.h"
#include "testing/stub_data_model.h"

namespace gnx::ref {
namespace {

// Registers one variable, one array and one collection, and completes them the way a
// module does; enough to see what the kernel and the trace do.
class TinyModel final : public gnx::testing::StubDataModel {
 public:
  // Registers only an ItemRef and a Define for each variable; labels and types arrive later,
  // through ComputeVarAttrs, when the kernel completes a variable.
  void InitVariables(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    for (const char* name : {"level", "index_var"}) {
      auto v = cm.Factory().NewVariableDef();
      auto r = cm.Factory().NewItemRef();
      r->Set(name, kVariableItem);
      // Define comes before AsItem, the same order the trace test pins for arrays, so the item
      // registered carries the name and kind just set.
      v->Define(r);
      cm.Items()->Add(v->AsItem());
    }
  }
  void InitCollections(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    auto c = cm.Factory().NewCollectionDef();
    auto r = cm.Factory().NewItemRef();
    r->Set("group", kCollectionItem);
    c->Define(r);
    cm.Items()->Add(c->AsItem());
  }
  // RegistrationIsTracedCallByCall expects exactly the calls made here, line by line, so any
  // change to this body changes that expectation too.
  void InitArrays(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    auto a = cm.Factory().NewArrayDef();
    auto r = cm.Factory().NewItemRef();
    r->Set("table", kArrayItem);
    a->Define(r);
    auto item = a->AsItem();
    cm.Items()->Add(item);
  }
  // Names other than "table" come back untouched. Elements go at indices 0 and 2, leaving 1 empty
  // so that the test can check a missing element.
  ArrayDefPtr ComputeArrayAttrs(IKernel&, IComponentModel& cm, Str name, ArrayDefPtr& obj) override {
    if (name != "table") return obj;
    auto list = cm.Factory().NewArrayElementList();
    obj->Elements(list);
    for (auto [index, target, kind] :
         {std::tuple{0, "level", kVariableItem}, std::tuple{2, "group", kCollectionItem}}) {
      auto e = cm.Factory().NewArrayElementDef();
      e->Index(index);
      auto r = cm.Factory().NewItemRef();
      r->Set(target, kind);
      e->Ref(r);
      // Adds through obj->Elements() and not through list, so it reads back through the getter
      // what was attached above.
      obj->Elements()->Add(e, 0, 0);
    }
    return obj;
  }
  CollectionDefPtr ComputeCollectionAttrs(IKernel&, IComponentModel& cm, Str name, CollectionDefPtr& obj) override {
    if (name != "group") return obj;
    obj->Members(cm.Factory().NewCollectionMemberList());
    auto m = cm.Factory().NewCollectionMemberDef();
    // Upper case on purpose: the test checks that "value" does not match this member.
    m->Name("VALUE");
    auto r = cm.Factory().NewItemRef();
    r->Set("level", kVariableItem);
    m->Ref(r);
    obj->Members()->Add(m);
    return obj;
  }
  // "level" is an enumeration whose label depends on its own current value.
  VariableDefPtr ComputeVarAttrs(IKernel& k, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    // Counted before the name check, so every call of the builder counts, including calls for
    // other variables.
    ++completions;
    if (name != "level") return obj;
    auto r = cm.Factory().NewItemRef();
    r->Set("level", kVariableItem);
    // The label depends on the variable's own current value: "one" when the value is 1, otherwise
    // "other", which is also what the test sees when no value was set.
    obj->Label(k.LookupVariable(r)->Value().AsLong() == 1 ? "one" : "other");
    obj->Type()->TypeCode(kEnumerated);
    auto e = cm.Factory().NewEnumValue();
    // Written as int16 because a Value's type is part of its identity (int16 1 is not int32 1),
    // and the test looks the entry up with an int16 1.
    e->Value(std::int16_t{1});
    e->Description("One");
    obj->Type()->AddEnumValue(std::int16_t{1}, e);
    return obj;
  }
  int completions = 0;
};

class ReferenceHostTest : public ::testing::Test {
 protected:
  // model_ is declared before host_, so it is constructed first. InitAll runs here, so every
  // TEST_F starts with all items registered.
  ReferenceHostTest() : host_(&model_) { host_.InitAll(); }
  ItemRefPtr Ref(const std::string& name, std::int32_t kind) {
    // Built directly and not through the factory, so no "new ItemRef" line appears in a trace
    // started before the call.
    return std::make_shared<ItemRef>(host_.env(), name, kind);
  }
  TinyModel model_;
  Host host_;
};

// Notes each Init... operation the host calls.
class InitOrderModel final : public gnx::testing::StubDataModel {
 public:
// Each expansion defines one override that appends its own name, taken with #Op, so calls records
// the order the host uses.
#define GNX_NOTE_INIT(Op) \
  void Op(IComponentModel&, IItemRefList&, IItemRefList&) override { calls.push_back(#Op); }
  GNX_NOTE_INIT(InitVariables)
  GNX_NOTE_INIT(InitCommands)
  GNX_NOTE_INIT(InitCollections)
  GNX_NOTE_INIT(InitMenus)
  GNX_NOTE_INIT(InitEditDisplays)
  GNX_NOTE_INIT(InitMethods)
  GNX_NOTE_INIT(InitRelations)
  GNX_NOTE_INIT(InitArrays)
#undef GNX_NOTE_INIT
  std::vector<std::string> calls;
};

TEST(ReferenceHostInitTest, InitAllCallsEveryInitOperationOnceInTheTablesOrder) {
  InitOrderModel model;
  Host host(&model);
  host.InitAll();
  std::vector<std::string> expected;
  // The expected order comes from the InitOperations table itself, so reordering that table moves
  // the expectation with it.
  for (const InitOperation& op : InitOperations()) expected.push_back(op.name);
  EXPECT_EQ(model.calls, expected);
  EXPECT_EQ(model.calls.size(), 8u);
  EXPECT_EQ(model.calls.front(), "InitVariables") << "variables first: every later kind refers to them";
}

TEST_F(ReferenceHostTest, RegistrationIsTracedCallByCall) {
  // A second host on which InitAll is never called, so its trace holds only the calls of this one
  // InitArrays call.
  Host fresh(&model_);
  fresh.trace().Start();
  model_.InitArrays(fresh.model(), fresh.command_list(), fresh.relation_list());
  EXPECT_EQ(fresh.trace().lines(), (std::vector<std::string>{
                                       "new ArrayDef",
                                       "new ItemRef",
                                       "ItemRef.Set(\"table\", 8:i32)",
                                       "ArrayDef.Define(ItemRef(table,8))",
                                       "ArrayDef.AsItem -> ItemInstance",
                                       "ComponentModel.Items -> ItemTable",
                                       "ItemTable.Add(ItemInstance(table,8))",
                                   }));
}

TEST_F(ReferenceHostTest, LookupsFindOnlyRegisteredItemsOfTheRightKind) {
  EXPECT_NE(host_.kernel().LookupVariable(Ref("level", kVariableItem)), nullptr);
  // Names are case-sensitive, the kind must match, and a null reference gives null and does not
  // throw.
  EXPECT_EQ(host_.kernel().LookupVariable(Ref("Level", kVariableItem)), nullptr);
  EXPECT_EQ(host_.kernel().LookupVariable(Ref("table", kVariableItem)), nullptr);
  EXPECT_EQ(host_.kernel().LookupArray(Ref("level", kArrayItem)), nullptr);
  EXPECT_EQ(host_.kernel().LookupCollection(Ref("nothing", kCollectionItem)), nullptr);
  EXPECT_EQ(host_.kernel().LookupMethod(Ref("nothing", kMethodItem)), nullptr);
  EXPECT_EQ(host_.kernel().LookupVariable(nullptr), nullptr);
}

// Complete(kind, name) is the builder of that kind: a completed record for a registered item,
// null for a name registered under another kind, for an edit display and for no kind at all.
TEST_F(ReferenceHostTest, CompleteByKindUsesThatKindsBuilder) {
  auto level = std::dynamic_pointer_cast<VariableDef>(host_.Complete(kVariableItem, "level"));
  ASSERT_NE(level, nullptr);
  // No value was set, so the builder's comparison with 1 fails and the label is "other".
  EXPECT_EQ(level->label, "other");
  EXPECT_NE(std::dynamic_pointer_cast<ArrayDef>(host_.Complete(kArrayItem, "table")), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<CollectionDef>(host_.Complete(kCollectionItem, "group")), nullptr);
  struct Case {
    std::int32_t kind;
    const char* name;
  };
  for (const Case& c : {Case{kArrayItem, "level"}, Case{kVariableItem, "table"}, Case{kEditDisplayItem, "level"},
                        Case{7, "level"}, Case{-1, "level"}}) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.name);
    EXPECT_EQ(host_.Complete(c.kind, c.name), nullptr);
  }
  // Only the "level" variable reached the module: a name registered under another kind is rejected
  // before any builder runs.
  EXPECT_EQ(model_.completions, 1);
}

// Every kind with records has exactly one row, in code order, named as ItemKindName names it.
TEST(RecordKindsTest, OneRowPerKindWithRecordsInCodeOrder) {
  std::vector<std::string> texts;
  // The table must follow the kind codes, so the texts also come out in that order.
  for (const RecordKind& k : kRecordKinds) {
    EXPECT_EQ(k.text, ItemKindName(k.kind));
    texts.emplace_back(k.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"variable", "command", "menu", "method", "refresh relation",
                                             "unit relation", "array", "collection"}));
  EXPECT_STREQ(ItemKindName(kEditDisplayItem), "edit display");
  EXPECT_STREQ(ItemKindName(7), "unknown");
}

TEST_F(ReferenceHostTest, ElementsAndMembersResolveStepByStep) {
  ArrayDefPtr array = host_.kernel().LookupArray(Ref("table", kArrayItem));
  ASSERT_TRUE(array);
  auto view = array->AsItem()->Array();
  // An empty index counts as 0.
  ItemInstancePtr first = host_.kernel().ElementOf(view, Value());
  ASSERT_TRUE(first);
  EXPECT_EQ(RefName(first->Ref()), "level");
  // Both int16 and int32 indices are accepted. Index 1 has no element because the array skips it.
  EXPECT_EQ(host_.kernel().ElementOf(view, std::int16_t{1}), nullptr);
  ItemInstancePtr group = host_.kernel().ElementOf(view, std::int32_t{2});
  ASSERT_TRUE(group);
  CollectionDefPtr collection = group->Collection();
  ASSERT_TRUE(collection);
  ItemInstancePtr member = host_.kernel().MemberOf(collection, "VALUE");
  ASSERT_TRUE(member);
  EXPECT_EQ(RefName(member->Ref()), "level");
  EXPECT_EQ(RefKind(member->Ref()), kVariableItem);
  EXPECT_EQ(host_.kernel().MemberOf(collection, "value"), nullptr);
  // A view of another kind gives null and does not throw.
  EXPECT_EQ(group->Variable(), nullptr) << "a collection is not a variable";
}

TEST_F(ReferenceHostTest, KernelBuildsAVariableAgainOnlyOnceAValueHasChanged) {
  // Set before the lookup, so that completion reads 1 and chooses the label "one".
  host_.values().Set("level", std::int16_t{1});
  auto a = host_.kernel().LookupVariable(Ref("level", kVariableItem));
  EXPECT_EQ(a->Value(), Value(std::int16_t{1}));
  auto before = model_.completions;
  // Looking inside completes it, through the module, reading the value at that moment.
  auto entry = a->Type()->EnumValueOf(std::int16_t{1});
  EXPECT_EQ(entry->Description(), "One");
  EXPECT_EQ(model_.completions, before + 1);
  EXPECT_EQ(*As<VariableDef>(a)->label, "one");
  // With the values as they were, the module is not asked again.
  auto again = host_.kernel().LookupVariable(Ref("level", kVariableItem));
  // Same pointer: with no value changed, the kernel hands back the record it already built.
  EXPECT_EQ(again, a);
  again->Type();
  EXPECT_EQ(model_.completions, before + 1);

  // Any change of a value, by the host or as read from the device, makes it built afresh.
  using Change = std::function<void(ValueStore&)>;
  // The "another variable" and "erased" cases show that the rebuild happens on any change, not
  // only a change to a value the builder read.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"set", [](ValueStore& v) { v.Set("level", std::int16_t{2}); }},
      {"read", [](ValueStore& v) { v.SetRead("level", std::int16_t{2}, std::chrono::system_clock::time_point{}); }},
      {"another variable", [](ValueStore& v) { v.Set("index_var", std::int16_t{3}); }},
      {"erased", [](ValueStore& v) { v.Erase("index_var"); }},
  };
  VariableDefPtr previous = a;
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change(host_.values());
    auto b = host_.kernel().LookupVariable(Ref("level", kVariableItem));
    // Each change gives a new record and not the cached one.
    EXPECT_NE(b, previous);
    const int completions = model_.completions;
    b->Type();
    EXPECT_EQ(model_.completions, completions + 1);
    // "other" every time: after the first change "level" stays 2, and later changes touch only
    // index_var.
    EXPECT_EQ(*As<VariableDef>(b)->label, "other");
    // 7 has no enumeration entry, so the lookup throws and does not return null.
    EXPECT_THROW(b->Type()->EnumValueOf(std::int16_t{7}), Error);
    previous = b;
  }
}

TEST_F(ReferenceHostTest, TheTableFindsTheFirstRegisteredItemOfANameAndKind) {
  ItemTable& table = host_.items();
  const auto level = table.Find("level", kVariableItem);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(table.Find("level", kArrayItem), nullptr) << "same name, other kind";
  EXPECT_EQ(table.Find("lev", kVariableItem), nullptr);
  // Registered after the first lookup: a second "level" variable and a "level" array.
  auto add = [&](std::int32_t kind) {
    // An item with a null record, like those the kernel resolves by reference.
    table.Add(std::make_shared<ItemInstance>(host_.env(), Ref("level", kind), nullptr));
    return table.items.back();
  };
  add(kVariableItem);
  const auto array = add(kArrayItem);
  // The second "level" variable does not replace the first in the index.
  EXPECT_EQ(table.Find("level", kVariableItem), level) << "the first registered wins";
  EXPECT_EQ(table.Find("level", kArrayItem), array);
}

TEST_F(ReferenceHostTest, TheKernelsOwnWorkLeavesNoTraceLines) {
  host_.values().Set("level", std::int16_t{1});
  host_.trace().Start();
  auto v = host_.kernel().LookupVariable(Ref("level", kVariableItem));
  v->Type();
  host_.trace().Stop();
  // Only the test's own calls appear. The module's builder, and its nested LookupVariable, run
  // while the kernel completes the variable and add no lines.
  EXPECT_EQ(host_.trace().lines(), (std::vector<std::string>{
                                       "Kernel.LookupVariable(ItemRef(level,0)) -> VariableDef",
                                       "VariableDef.Type -> TypeSpec",
                                   }));
}

TEST_F(ReferenceHostTest, ArgumentsCarryTheirTypes) {
  auto spec = std::make_shared<TypeSpec>(host_.env());
  auto list = std::make_shared<DataItemList>(host_.env());
  host_.trace().Start();
  // Arguments are traced with their types: a double as f64, an int16 as i16. Texts are quoted, an
  // empty Value shows as "empty" and a null record as "Nothing".
  spec->MinValue(0, 3.6);
  spec->MaxValue(0, std::int16_t{20});
  spec->DisplayFormat("6.4f");
  spec->ScalingFactor(Value());
  auto item = std::make_shared<DataItemDef>(host_.env());
  item->Ref(nullptr);
  item->Info(kTrue);
  list->Add(item, 1, 0);
  host_.trace().Stop();
  EXPECT_EQ(host_.trace().lines(), (std::vector<std::string>{
                                       "TypeSpec.MinValue(0:i16, 3.6:f64)",
                                       "TypeSpec.MaxValue(0:i16, 20:i16)",
                                       "TypeSpec.DisplayFormat(\"6.4f\")",
                                       "TypeSpec.ScalingFactor(empty)",
                                       "DataItemDef.Ref(Nothing)",
                                       "DataItemDef.Info(-1:i16)",
                                       "DataItemList.Add(DataItemDef, 1:i32, 0:i32)",
                                   }));
}

TEST_F(ReferenceHostTest, DataItemsInsertedAtOneReadInWireOrder) {
  auto list = std::make_shared<DataItemList>(host_.env());
  const std::vector<std::shared_ptr<DataItemDef>> fields = {std::make_shared<DataItemDef>(host_.env()),
                                                            std::make_shared<DataItemDef>(host_.env()),
                                                            std::make_shared<DataItemDef>(host_.env())};
  // Each field is inserted at position 1, in reverse, so the list ends up in wire order.
  for (int i = 2; i >= 0; --i) list->Add(fields[static_cast<std::size_t>(i)], 1, 0);
  ASSERT_EQ(list->items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list->items[i], fields[i]);
  auto extra = std::make_shared<DataItemDef>(host_.env());
  list->Add(extra, 99, 0);
  EXPECT_EQ(list->items.back(), extra) << "a position past the end appends";
}

TEST_F(ReferenceHostTest, MethodContextsNeedMethodServices) {
  // Without method services, which are null here, creating a context throws Error.
  EXPECT_THROW(host_.model().CreateMethodContext(nullptr, "any"), Error);
}

TEST_F(ReferenceHostTest, CharBufferBoundsAreChecked) {
  CharBuffer buffer(host_.env());
  buffer.SetLength(3);
  buffer.SetByteAt(0, 7);
  EXPECT_EQ(buffer.ByteAt(0), 7);
  // SetLength fills with zeros, so a byte that was never written reads 0.
  EXPECT_EQ(buffer.ByteAt(2), 0);
  EXPECT_THROW(buffer.ByteAt(3), Error);
  EXPECT_THROW(buffer.ByteAt(-1), Error);
  buffer.SetText("abcdef");
  // SetText keeps the buffer at length 3, so "abcdef" is cut to "abc".
  EXPECT_EQ(buffer.Text(), "abc") << "the length set stays";
}

TEST(ValueTest, NumericReadingsAndDescriptions) {
  EXPECT_EQ(Value().AsDouble(), 0);
  EXPECT_EQ(Value("12.5").AsDouble(), 12.5);
  EXPECT_EQ(Value("abc").AsLong(), 0);
  // A double out of range clamps to the largest int32 and does not wrap.
  EXPECT_EQ(Value(1e12).AsLong(), 2147483647);
  EXPECT_EQ(Value(std::uint8_t{200}).Describe(), "200:u8");
  // The inner quote is escaped with a backslash in the description.
  EXPECT_EQ(Value("a\"b").Describe(), "\"a\\\"b\"");
  EXPECT_EQ(Value(22.5).AsString(), "22.5");
  EXPECT_NE(Value(std::int16_t{1}), Value(std::int32_t{1})) << "the type is part of the value";
}

}  // namespace
}  // namespace gnx::ref
