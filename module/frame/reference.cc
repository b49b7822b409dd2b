// Reference evaluation: one straight-line routine per form, each step a kernel call in the
// order the host observes. The module checks only what it must to keep going; a base
// lookup that yields nothing fails the call with an error naming the missing item.
#include "module/frame/reference.h"

#include <cstdio>

#include "gnx/error.h"
#include "module/frame/host_calls.h"

namespace gnx::module {
namespace {

constexpr std::string_view kNothing = "reference evaluates to Nothing";
constexpr std::string_view kNotVariable = "reference must evaluate to variable";
// The trailing blank is part of the text: hosts compare whole lines.
constexpr std::string_view kNotMenuItem = "reference must evaluate to variables, menus, edit displays, or methods ";

// One line per message, and the log fetched anew for each: the host may swap it between.
void Report(IComponentModel& ComponentModel, const ReferenceSite& site, std::string_view text) {
  ComponentModel.Diagnostics()->Add(Locator(site) + ": " + std::string(text));
}

std::string MemberPath(const ReferenceSite& site) { return std::string(site.base) + "." + std::string(site.member); }

// ItemRef(array, 8), LookupArray, AsItem: the array's instance.
ItemInstancePtr ArrayInstance(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view array) {
  ArrayDefPtr def = Kernel.LookupArray(NewRef(ComponentModel, array, kArrayItem));
  ItemInstancePtr instance = Require(def, "array", array).AsItem();
  Require(instance, "item of array", array);
  return instance;
}

// ... then ItemInstance.Array: the view ElementOf takes.
ArrayDefPtr ArrayView(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view array) {
  return ArrayInstance(Kernel, ComponentModel, array)->Array();
}

bool IsVariable(std::int32_t kind) { return kind == kVariableItem; }
bool IsMenuItemKind(std::int32_t kind) {
  return kind == kVariableItem || kind == kMenuItem || kind == kEditDisplayItem || kind == kMethodItem;
}

// Forms 1 and 4: array[index].MEMBER with a kind check. A missing element is reported at
// the element step and again at the member step; hosts count on both lines.
ItemRefPtr ElementMember(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site,
                         bool (*accepts)(std::int32_t), std::string_view kind_text) {
  ArrayDefPtr array = ArrayView(Kernel, ComponentModel, site.base);
  ItemInstancePtr item = Kernel.ElementOf(array, Value(site.index));
  if (!item) {
    Report(ComponentModel, site, kNothing);
  } else {
    item = Kernel.MemberOf(item->Collection(), std::string(site.member));
  }
  if (!item) {
    Report(ComponentModel, site, kNothing);
    return nullptr;
  }
  ItemRefPtr ref = item->Ref();
  if (!accepts(Require(ref, "reference of member", MemberPath(site)).Kind())) {
    Report(ComponentModel, site, kind_text);
    return nullptr;
  }
  return ref;
}

}  // namespace

std::string Locator(const ReferenceSite& site) {
  char position[32];
  std::snprintf(position, sizeof position, ":%4d,%3d", site.line, site.column);
  return std::string(site.source) + position;
}

ItemRefPtr EvaluateElementMember(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site) {
  return ElementMember(Kernel, ComponentModel, site, &IsVariable, kNotVariable);
}

ItemRefPtr EvaluateIndexedElement(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site) {
  ItemInstancePtr array = ArrayInstance(Kernel, ComponentModel, site.base);
  Value index = CurrentValue(Kernel, ComponentModel, site.index_variable);
  ItemInstancePtr element = Kernel.ElementOf(array->Array(), index);
  if (!element) {
    Report(ComponentModel, site, kNothing);
    return nullptr;
  }
  return element->Ref();
}

ItemRefPtr EvaluateElement(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site) {
  ItemInstancePtr element = Kernel.ElementOf(ArrayView(Kernel, ComponentModel, site.base), Value(site.index));
  if (!element) {
    Report(ComponentModel, site, kNothing);
    return nullptr;
  }
  return element->Ref();
}

ItemRefPtr EvaluateElementMemberItem(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site) {
  return ElementMember(Kernel, ComponentModel, site, &IsMenuItemKind, kNotMenuItem);
}

ItemRefPtr EvaluateCollectionMember(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site) {
  CollectionDefPtr def = Kernel.LookupCollection(NewRef(ComponentModel, site.base, kCollectionItem));
  ItemInstancePtr instance = Require(def, "collection", site.base).AsItem();
  ItemInstancePtr member =
      Kernel.MemberOf(Require(instance, "item of collection", site.base).Collection(), std::string(site.member));
  return Require(member, "member", MemberPath(site)).Ref();
}

ArrayDefPtr BindArray(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view array) {
  return ArrayView(Kernel, ComponentModel, array);
}

}  // namespace gnx::module
