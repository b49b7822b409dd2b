// The whole model at once: every reference that a completed menu, command, relation, array,
// collection or variable hands out names an item the module registered, of a kind that
// place may hold.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "module/arrays/parameters.h"
#include "platform/reference/records.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using testing::ModuleTest;

// Walks every item the module registered and checks each reference it hands out against the set
// collected at construction.
class ModelSweepTest : public ModuleTest {
 protected:
  ModelSweepTest() {
    // Records each registered item as a (name, kind) pair before any test body runs; a name
    // registered under two kinds appears twice.
    for (const auto& item : host().items().items) registered_.emplace(ref::RefName(item->ref), ref::RefKind(item->ref));
  }

  // `ref` is set, names a registered item of its own kind, and that kind is one of `kinds`.
  void ExpectRegistered(const ItemRefPtr& ref, std::initializer_list<std::int32_t> kinds, const std::string& where) {
    // Counted before the null check, so failed checks also count toward the floor that the test
    // asserts.
    ++checked_;
    if (!ref) {
      ADD_FAILURE() << where << ": no reference";
      return;
    }
    std::string name = ref::RefName(ref);
    std::int32_t kind = ref::RefKind(ref);
    // Both name and kind must match: a registered name of another kind fails here.
    EXPECT_TRUE(registered_.count({name, kind}))
        << where << ": " << name << " (" << ItemKindName(kind) << ") is not registered";
    // Kept apart from the registration check, so one reference can fail both with two messages.
    EXPECT_TRUE(std::set<std::int32_t>(kinds).count(kind))
        << where << ": " << name << " is a " << ItemKindName(kind) << ", which this place may not hold";
  }

  template <class List>
  void ExpectVariables(const std::shared_ptr<List>& list, const std::string& where) {
    // Relation lists must be of the reference host's concrete type; an ASSERT only leaves this
    // helper, and the sweep goes on with the next item.
    auto* l = dynamic_cast<ref::RelationItemList*>(list.get());
    ASSERT_NE(l, nullptr) << where;
    // An empty trigger or dependent list counts as a failure.
    EXPECT_FALSE(l->refs.empty()) << where;
    for (const auto& ref : l->refs) ExpectRegistered(ref, {kVariableItem}, where);
  }

  void ExpectMethods(const std::shared_ptr<IItemRefList>& list, const std::string& where) {
    // Unlike relation lists, a list of another type is skipped without failure.
    auto* l = dynamic_cast<ref::ItemRefList*>(list.get());
    if (!l) return;  // no actions of this kind
    for (const auto& ref : l->refs) ExpectRegistered(ref, {kMethodItem}, where);
  }

  void ExpectFields(const std::shared_ptr<IDataItemList>& list, const std::string& where) {
    auto* l = dynamic_cast<ref::DataItemList*>(list.get());
    ASSERT_NE(l, nullptr) << where;
    for (const auto& item : l->items) {
      auto* field = dynamic_cast<ref::DataItemDef*>(item.get());
      ASSERT_NE(field, nullptr) << where;
      // Only reference fields carry a ref; other fields are not checked.
      if (field->item_type == kReferenceField) ExpectRegistered(field->ref, {kVariableItem}, where);
    }
  }

  void SweepCommand(const std::string& name) {
    auto command = host().Command(name);
    ASSERT_NE(command, nullptr) << name;
    // A command with no transactions fails here.
    ASSERT_FALSE(command->transactions->transactions.empty()) << name;
    for (const auto& t : command->transactions->transactions) {
      auto* transaction = dynamic_cast<ref::TransactionDef*>(t.get());
      ASSERT_NE(transaction, nullptr) << name;
      // A transaction without a number is labelled -1 in messages.
      std::string where = "command " + name + " transaction " + std::to_string(transaction->number.value_or(-1));
      ExpectFields(transaction->request, where + " request");
      ExpectFields(transaction->reply, where + " reply");
    }
  }

  // Dispatches on the registered kind; each case fetches the completed item from the host by name
  // and checks every reference it holds.
  void Sweep(const std::string& name, std::int32_t kind) {
    switch (kind) {
      case kVariableItem: {
        auto v = host().Variable(name);
        ASSERT_NE(v, nullptr) << name;
        // All four action lists of a variable go through ExpectMethods, which tolerates a list of
        // another type.
        for (auto [list, which] : {std::pair{v->pre_edit, "pre-edit"}, std::pair{v->post_edit, "post-edit"},
                                   std::pair{v->post_read, "post-read"}, std::pair{v->post_write, "post-write"}}) {
          ExpectMethods(list, "variable " + name + " " + which + " actions");
        }
        // Only variables whose type is indexed by an array hold that array reference.
        if (auto* type = dynamic_cast<ref::TypeSpec*>(v->type.get()); type && type->indexed_array) {
          auto* array = dynamic_cast<ref::ArrayDef*>(type->indexed_array.get());
          ASSERT_NE(array, nullptr) << name;
          ExpectRegistered(array->ref, {kArrayItem}, "variable " + name + " indexed array");
        }
        break;
      }
      case kCommandItem:
        SweepCommand(name);
        break;
      case kMenuItem: {
        auto m = host().Menu(name);
        // A null menu and a menu whose item list has another type both end at the ASSERT below.
        auto* items = m ? dynamic_cast<ref::MenuItemList*>(m->items.get()) : nullptr;
        ASSERT_NE(items, nullptr) << name;
        EXPECT_FALSE(items->items.empty()) << name;
        for (const auto& it : items->items) {
          auto* item = dynamic_cast<ref::MenuItemDef*>(it.get());
          ASSERT_NE(item, nullptr) << name;
          // A menu may hold variables, menus, edit displays and methods, the same kinds that form
          // 4 references accept.
          ExpectRegistered(item->ref, {kVariableItem, kMenuItem, kEditDisplayItem, kMethodItem}, "menu " + name);
        }
        break;
      }
      case kRefreshRelationItem: {
        auto r = host().RefreshRelation(name);
        ASSERT_NE(r, nullptr) << name;
        ExpectVariables(r->triggers, "refresh relation " + name + " triggers");
        ExpectVariables(r->dependents, "refresh relation " + name + " dependents");
        break;
      }
      case kUnitRelationItem: {
        auto r = host().UnitRelation(name);
        ASSERT_NE(r, nullptr) << name;
        // The unit itself must be a variable, and so must each dependent.
        ExpectRegistered(r->unit, {kVariableItem}, "unit relation " + name + " unit");
        ExpectVariables(r->dependents, "unit relation " + name + " dependents");
        break;
      }
      case kArrayItem: {
        auto a = host().Array(name);
        auto* elements = a ? dynamic_cast<ref::ArrayElementList*>(a->elements.get()) : nullptr;
        ASSERT_NE(elements, nullptr) << name;
        EXPECT_FALSE(elements->elements.empty()) << name;
        for (const auto& el : elements->elements) {
          auto* e = dynamic_cast<ref::ArrayElementDef*>(el.get());
          ASSERT_NE(e, nullptr) << name;
          // Array elements may be variables or collections, nothing else.
          ExpectRegistered(e->ref, {kVariableItem, kCollectionItem},
                           "array " + name + " element " + std::to_string(e->index.value_or(-1)));
        }
        break;
      }
      case kCollectionItem: {
        auto c = host().Collection(name);
        auto* members = c ? dynamic_cast<ref::CollectionMemberList*>(c->members.get()) : nullptr;
        ASSERT_NE(members, nullptr) << name;
        EXPECT_FALSE(members->members.empty()) << name;
        for (const auto& mm : members->members) {
          auto* m = dynamic_cast<ref::CollectionMemberDef*>(mm.get());
          ASSERT_NE(m, nullptr) << name;
          // Unnamed members show as "?" in the message.
          ExpectRegistered(m->ref, {kVariableItem}, "collection " + name + " member " + m->name.value_or("?"));
        }
        break;
      }
      default:
        break;  // methods refer to nothing
    }
  }

  std::set<std::pair<std::string, std::int32_t>> registered_;
  // Number of ExpectRegistered calls made during this fixture's lifetime.
  int checked_ = 0;
};

// With the parameter index at a parameter the device has, every reference resolves; the
// commands that reach parameters by number are swept again at every parameter number.
TEST_F(ModelSweepTest, EveryReferenceNamesARegisteredItemOfTheKindItsPlaceHolds) {
  // The index variable is set first, so that references through it resolve to a parameter the
  // device has rather than to nothing.
  host().values().Set(kParameterIndex, ParameterNumber("display_at_04"));
  std::vector<std::pair<std::string, std::int32_t>> items(registered_.begin(), registered_.end());
  for (const auto& [name, kind] : items) {
    SCOPED_TRACE(name);
    Sweep(name, kind);
  }
  EXPECT_GT(checked_, 500);  // the sweep reached the model, not an empty table

  auto parameters = host().Array("variable_array_val");
  ASSERT_NE(parameters, nullptr);
  // Element indexes come from the array itself, so only numbers the device has are tried.
  for (const auto& el : parameters->elements->Elements()) {
    std::int16_t number = el->Index();
    SCOPED_TRACE("variable_array_index " + std::to_string(number));
    host().values().Set(kParameterIndex, number);
    SweepCommand("read_unit_parameter");
    SweepCommand("write_unit_parameter");
  }
  // No pass, including the per-parameter ones, may have written a diagnostic line.
  EXPECT_TRUE(host().diagnostics().lines.empty()) << host().diagnostics().lines.front();
}

}  // namespace
}  // namespace gnx::module
