// A data model that registers and completes nothing: every Init... does nothing, every
// Compute... hands Obj back as it came, validity is Obj's own flag. Tests derive from it
// and override the few operations their stand-in module needs.
#pragma once

#include "gnx/plugin.h"

namespace gnx::testing {

// Every override either does nothing or hands back what it was given, so a derived test module
// overrides only the operations its scenario uses and inherits these defaults for the rest.
class StubDataModel : public IDDDataModel {
 public:
  virtual ~StubDataModel() = default;
  // No interface is provided for any Guid, and the out pointer is left untouched.
  Result QueryInterface(const Guid&, void**) override { return kNoInterface; }
  // AddRef and Release count nothing and always return 1, so releasing never ends the object, and
  // its lifetime stays with whoever owns the test module.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  // Each call returns a new empty collection, so changes made to one result do not show in the
  // next.
  KeyedCollectionPtr GetCompilerAttrs() override { return std::make_shared<KeyedCollection>(); }
  // The Init methods register no items and leave both item lists as they came.
  void InitVariables(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitCommands(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitCollections(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitMenus(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitEditDisplays(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitMethods(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitRelations(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  void InitArrays(IComponentModel&, IItemRefList&, IItemRefList&) override {}
  // Each Compute method hands back the same pointer it was given, without changing the object.
  ArrayDefPtr ComputeArrayAttrs(IKernel&, IComponentModel&, Str, ArrayDefPtr& obj) override { return obj; }
  std::shared_ptr<ICommandDef> ComputeCmdAttrs(IKernel&, IComponentModel&, Str,
                                               std::shared_ptr<ICommandDef>& obj) override {
    return obj;
  }
  CollectionDefPtr ComputeCollectionAttrs(IKernel&, IComponentModel&, Str, CollectionDefPtr& obj) override {
    return obj;
  }
  HostObjectPtr ComputeEditDisplayAttrs(IKernel&, IComponentModel&, Str, HostObjectPtr& obj) override { return obj; }
  std::shared_ptr<IMenuDef> ComputeMenuAttrs(IKernel&, IComponentModel&, Str, std::shared_ptr<IMenuDef>& obj) override {
    return obj;
  }
  MethodDefPtr ComputeMethodAttrs(IKernel&, IComponentModel&, Str, MethodDefPtr& obj) override { return obj; }
  std::shared_ptr<IRefreshRelationDef> ComputeRefreshSpecifier(IKernel&, IComponentModel&, Str,
                                                               std::shared_ptr<IRefreshRelationDef>& obj) override {
    return obj;
  }
  std::shared_ptr<IUnitRelationDef> ComputeUnitSpecifier(IKernel&, IComponentModel&, Str,
                                                         std::shared_ptr<IUnitRelationDef>& obj) override {
    return obj;
  }
  VariableDefPtr ComputeVarAttrs(IKernel&, IComponentModel&, Str, VariableDefPtr& obj) override { return obj; }
  HostObjectPtr ComputeWriteAsOneSpecifier(IKernel&, IComponentModel&, Str, HostObjectPtr& obj) override { return obj; }
  // Runs nothing and leaves the abort flag as it was passed.
  void ExecuteMethodBody(IKernel&, IComponentModel&, Str, HostObjectPtr&, Flag&) override {}
  // Validity is read from the object itself, so obj must not be null here or in
  // ComputeVarValidity.
  Flag ComputeMethodValidity(IKernel&, IComponentModel&, Str, MethodDefPtr& obj) override { return obj->Valid(); }
  VariableDefPtr ComputeVarType(IKernel& kernel, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    // Goes through the virtual ComputeVarAttrs, so a derived class that overrides only
    // ComputeVarAttrs also changes what ComputeVarType returns.
    return ComputeVarAttrs(kernel, cm, name, obj);
  }
  Flag ComputeVarValidity(IKernel&, IComponentModel&, Str, VariableDefPtr& obj) override { return obj->Valid(); }
};

}  // namespace gnx::testing
