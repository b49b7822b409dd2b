// Small helpers for the host-call patterns every catalogue shares.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gnx/error.h"
#include "gnx/host.h"
#include "module/frame/identity.h"

namespace gnx::module {

// A new ItemRef set to (name, kind).
inline ItemRefPtr NewRef(IComponentModel& cm, std::string_view name, std::int32_t kind) {
  ItemRefPtr ref = cm.Factory().NewItemRef();
  ref->Set(std::string(name), kind);
  return ref;
}

// The one way the module fails on a missing item: where the host yielded no object although
// the call needs one (a base lookup the module does not test, a list that a record lost),
// the current call fails with an error from the library naming what is missing.
template <class T>
T& Require(const std::shared_ptr<T>& ptr, std::string_view what, std::string_view name) {
  if (!ptr) {
    throw Error(kErrNotFound, std::string(kLibraryName),
                std::string("the kernel has no ") + std::string(what) + " '" + std::string(name) + "'");
  }
  return *ptr;
}

// The registration pattern of variables, menus, methods, arrays and collections: a new
// record and a new ItemRef, ItemRef.Set(name, kind), record.Define(ref), and the record's
// AsItem added to ComponentModel.Items (fetched anew for every item).
template <class Record>
void RegisterItem(IComponentModel& cm, const std::shared_ptr<Record>& record, std::string_view name,
                  std::int32_t kind) {
  ItemRefPtr ref = cm.Factory().NewItemRef();
  ref->Set(std::string(name), kind);
  record->Define(ref);
  ItemInstancePtr item = record->AsItem();
  cm.Items()->Add(item);
}

// The current value of a variable, read through the kernel: LookupVariable(ItemRef(name, 0)).Value.
inline Value CurrentValue(IKernel& kernel, IComponentModel& cm, std::string_view name) {
  VariableDefPtr def = kernel.LookupVariable(NewRef(cm, name, kVariableItem));
  return Require(def, "variable", name).Value();
}

// First row whose .name equals `name` exactly, or null: the dispatch rule of every kind.
template <class Row>
const Row* FindByName(std::span<const Row> rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace gnx::module
