// The dispatch contract every IDDDataModel operation shares.
#include <gtest/gtest.h>

#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using testing::ModuleTest;

class DataModelTest : public ModuleTest {};

// Each name here must miss, because dispatch is exact and case-sensitive. The list covers names
// that differ from a catalogue name only in case or a trailing space, the empty name, and names no
// catalogue holds. Each miss must leave obj as the same pointer with its fields unset and must
// produce no traced line.
TEST_F(DataModelTest, UnknownOrCaseDifferentNamesLeaveObjUntouched) {
  for (const char* name : {"Tag", "TAG", "tag ", "", "no_such_item", "Read_PV", "ROOT_MENU"}) {
    SCOPED_TRACE(name);
    auto lines = Traced([&] {
      auto var = std::make_shared<ref::VariableDef>(host().env());
      VariableDefPtr obj = var;
      VariableDefPtr same = obj;
      EXPECT_EQ(dm().ComputeVarAttrs(host().kernel(), host().model(), name, obj), same);
      EXPECT_EQ(obj, same);
      EXPECT_FALSE(var->label);
      auto cmd = std::make_shared<ref::CommandDef>(host().env());
      std::shared_ptr<ICommandDef> cobj = cmd;
      EXPECT_EQ(dm().ComputeCmdAttrs(host().kernel(), host().model(), name, cobj), cmd);
      EXPECT_FALSE(cmd->number);
      auto menu = std::make_shared<ref::MenuDef>(host().env());
      std::shared_ptr<IMenuDef> mobj = menu;
      EXPECT_EQ(dm().ComputeMenuAttrs(host().kernel(), host().model(), name, mobj), menu);
      EXPECT_FALSE(menu->items);
      HostObjectPtr none;
      Flag in_abort = kFalse;
      // Obj is null here, so the call relies on the unknown name running no method body.
      dm().ExecuteMethodBody(host().kernel(), host().model(), name, none, in_abort);
    });
    // The streamed lines.front() is evaluated only when the expectation fails, that is when lines
    // is not empty, so it never reads an empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
}

// Both flags, with a plausible and an unknown name, show that validity depends on obj alone.
TEST_F(DataModelTest, ValidityIsTheFlagOfTheObjectPassedIn) {
  for (Flag flag : {kTrue, kFalse}) {
    for (const char* name : {"tag", "unknown_variable"}) {
      auto var = std::make_shared<ref::VariableDef>(host().env());
      var->valid = flag;
      VariableDefPtr obj = var;
      EXPECT_EQ(dm().ComputeVarValidity(host().kernel(), host().model(), name, obj), flag) << name;
      auto method = std::make_shared<ref::MethodDef>(host().env());
      method->valid = flag;
      MethodDefPtr mobj = method;
      EXPECT_EQ(dm().ComputeMethodValidity(host().kernel(), host().model(), name, mobj), flag) << name;
    }
  }
}

// The unchanged item count shows edit displays register no item. Both pass-through operations must
// return h and leave it as the same object.
TEST_F(DataModelTest, EditDisplaysAndWriteAsOneRelationsDoNothing) {
  auto before = host().items().items.size();
  auto lines = Traced([&] {
    dm().InitEditDisplays(host().model(), host().command_list(), host().relation_list());
    auto obj = std::make_shared<ref::MenuDef>(host().env());
    HostObjectPtr h = obj;
    EXPECT_EQ(dm().ComputeEditDisplayAttrs(host().kernel(), host().model(), "root_menu", h), obj);
    EXPECT_EQ(dm().ComputeWriteAsOneSpecifier(host().kernel(), host().model(), "bias_refresh", h), obj);
    EXPECT_EQ(h, obj);
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(host().items().items.size(), before);
}

// Adding to a must leave b empty, which holds only if each call returns its own collection.
TEST_F(DataModelTest, CompilerAttributesAreANewEmptyCollectionEachTime) {
  KeyedCollectionPtr a = dm().GetCompilerAttrs();
  KeyedCollectionPtr b = dm().GetCompilerAttrs();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->size(), 0u);
  a->Add("x", Value(std::int16_t{1}));
  EXPECT_EQ(b->size(), 0u);
}

// Runs over every variable item the host registered, with a fresh VariableDef for each of the two
// calls, and requires identical traced lines.
TEST_F(DataModelTest, VarTypeCompletesExactlyWhatVarAttrsCompletes) {
  for (const auto& item : host().items().items) {
    if (ref::RefKind(item->ref) != kVariableItem) continue;
    std::string name = ref::RefName(item->ref);
    SCOPED_TRACE(name);
    auto attrs = Traced([&] {
      auto v = std::make_shared<ref::VariableDef>(host().env());
      VariableDefPtr obj = v;
      dm().ComputeVarAttrs(host().kernel(), host().model(), name, obj);
    });
    auto type = Traced([&] {
      auto v = std::make_shared<ref::VariableDef>(host().env());
      VariableDefPtr obj = v;
      dm().ComputeVarType(host().kernel(), host().model(), name, obj);
    });
    EXPECT_EQ(attrs, type);
  }
}

// rfind(prefix, 0) looks for prefix only at position 0. It returns 0 for a line beginning
// "CommandList" and npos otherwise, so no traced line may start with either list name.
TEST_F(DataModelTest, InitVariablesIgnoresTheCommandAndRelationLists) {
  auto lines = Traced([&] { dm().InitVariables(host().model(), host().command_list(), host().relation_list()); });
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("CommandList", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("RelationList", 0), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace gnx::module
