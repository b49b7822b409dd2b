/*
 * Builds the fixed tables of the module's Init... and Compute... operations and finds entries in
 * them by name. Each Init entry pairs a name with a member pointer into IDDDataModel. Each Compute
 * entry pairs a name and an item kind with a function that runs it on a Host. Most Compute entries
 * come from the X-macro list in item_kinds.def and call the Host member named in it. The last
 * three build a blank record themselves and hand it to the module's own Compute call.
 */
#include "platform/reference/operations.h"

#include <algorithm>
#include <iterator>

namespace gnx::ref {
namespace {

constexpr InitOperation kInits[] = {
    {"InitVariables", &IDDDataModel::InitVariables},       {"InitCommands", &IDDDataModel::InitCommands},
    {"InitCollections", &IDDDataModel::InitCollections},   {"InitMenus", &IDDDataModel::InitMenus},
    {"InitEditDisplays", &IDDDataModel::InitEditDisplays}, {"InitMethods", &IDDDataModel::InitMethods},
    {"InitRelations", &IDDDataModel::InitRelations},       {"InitArrays", &IDDDataModel::InitArrays},
};
// Checked at compile time, so a change to the table must change this count too.
static_assert(std::size(kInits) == 8);

// Each line of item_kinds.def expands to one entry: its Compute column gives the name, its code
// the kind, and its Name column the Host member that is called.
constexpr ComputeOperation kComputes[] = {
#define GNX_ITEM_KIND(Name, code, text, list, Compute) \
  {#Compute, code, [](Host& h, const std::string& n) { h.Name(n); }},
#include "gnx/item_kinds.def"
    {"ComputeVarType", kVariableItem,
     [](Host& h, const std::string& n) {
       // The blank record is made here, not by the module, and the lambda keeps no reference to it
       // once the call returns.
       VariableDefPtr obj = std::make_shared<VariableDef>(h.env());
       h.module().ComputeVarType(h.kernel(), h.model(), n, obj);
     }},
    {"ComputeVarValidity", kVariableItem,
     [](Host& h, const std::string& n) {
       VariableDefPtr obj = std::make_shared<VariableDef>(h.env());
       h.module().ComputeVarValidity(h.kernel(), h.model(), n, obj);
     }},
    {"ComputeMethodValidity", kMethodItem,
     [](Host& h, const std::string& n) {
       MethodDefPtr obj = std::make_shared<MethodDef>(h.env());
       h.module().ComputeMethodValidity(h.kernel(), h.model(), n, obj);
     }},
};
// 11 is the entries from item_kinds.def plus the three written out here, so the .def list must
// hold eight.
static_assert(std::size(kComputes) == 11);

template <class T>
const T* Find(std::span<const T> all, std::string_view name) {
  // The match is exact and case-sensitive, and the first entry in table order wins.
  auto it = std::find_if(all.begin(), all.end(), [&](const T& op) { return name == op.name; });
  return it == all.end() ? nullptr : &*it;
}

}  // namespace

std::span<const InitOperation> InitOperations() { return kInits; }
std::span<const ComputeOperation> ComputeOperations() { return kComputes; }
const InitOperation* FindInitOperation(std::string_view name) { return Find(InitOperations(), name); }
const ComputeOperation* FindComputeOperation(std::string_view name) { return Find(ComputeOperations(), name); }

std::string OperationNames() {
  std::string names;
  // Only the first Init name goes in without a separator, and kInits is never empty, so every
  // Compute name can take a leading ", ". The result reads like "InitVariables, InitCommands, ...,
  // ComputeVarType, ComputeVarValidity, ComputeMethodValidity".
  for (const auto& op : kInits) names += (names.empty() ? "" : ", ") + std::string(op.name);
  for (const auto& op : kComputes) names += ", " + std::string(op.name);
  return names;
}

}  // namespace gnx::ref
