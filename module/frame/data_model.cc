// DDDataModel: every operation hands its arguments to the catalogue of its kind.
#include "module/frame/catalogues.h"
#include "module/frame/com_object.h"

namespace gnx::module {
namespace {

// Each instance counts in LiveObjects through ComObject. No QueryExtra is declared here, so
// QueryInterface answers only the unknown interface and kIid; any other iid gets kNoInterface.
class DDDataModel final : public ComObject<DDDataModel, IDDDataModel> {
 public:
  static constexpr Guid kIid = kIidDataModel;

  // A fresh empty collection on each call, so no two callers share one.
  KeyedCollectionPtr GetCompilerAttrs() override { return std::make_shared<KeyedCollection>(); }

  // Each Init hands on only the lists its catalogue takes. InitCommands passes the first list and
  // InitRelations the second; every other list is ignored.
  void InitVariables(IComponentModel& cm, IItemRefList&, IItemRefList&) override { RegisterVariables(cm); }
  void InitCommands(IComponentModel& cm, IItemRefList& commands, IItemRefList&) override {
    RegisterCommands(cm, commands);
  }
  void InitCollections(IComponentModel& cm, IItemRefList&, IItemRefList&) override { RegisterCollections(cm); }
  void InitMenus(IComponentModel& cm, IItemRefList&, IItemRefList&) override { RegisterMenus(cm); }
  void InitEditDisplays(IComponentModel&, IItemRefList&, IItemRefList&) override {}  // the device has none
  void InitMethods(IComponentModel& cm, IItemRefList&, IItemRefList&) override { RegisterMethods(cm); }
  void InitRelations(IComponentModel& cm, IItemRefList&, IItemRefList& relations) override {
    RegisterRelations(cm, relations);
  }
  void InitArrays(IComponentModel& cm, IItemRefList&, IItemRefList&) override { RegisterArrays(cm); }

  // Every Compute operation ignores the bool its dispatch returns and hands back obj, which the
  // dispatch receives by reference. For a name no catalogue knows, that is the object exactly as
  // it came in.
  ArrayDefPtr ComputeArrayAttrs(IKernel& k, IComponentModel& cm, Str name, ArrayDefPtr& obj) override {
    DispatchArrayAttrs(k, cm, name, obj);
    return obj;
  }
  std::shared_ptr<ICommandDef> ComputeCmdAttrs(IKernel& k, IComponentModel& cm, Str name,
                                               std::shared_ptr<ICommandDef>& obj) override {
    DispatchCmdAttrs(k, cm, name, obj);
    return obj;
  }
  CollectionDefPtr ComputeCollectionAttrs(IKernel& k, IComponentModel& cm, Str name, CollectionDefPtr& obj) override {
    DispatchCollectionAttrs(k, cm, name, obj);
    return obj;
  }
  // Returns obj untouched whatever the name, in line with InitEditDisplays registering nothing.
  HostObjectPtr ComputeEditDisplayAttrs(IKernel&, IComponentModel&, Str, HostObjectPtr& obj) override { return obj; }
  std::shared_ptr<IMenuDef> ComputeMenuAttrs(IKernel& k, IComponentModel& cm, Str name,
                                             std::shared_ptr<IMenuDef>& obj) override {
    DispatchMenuAttrs(k, cm, name, obj);
    return obj;
  }
  MethodDefPtr ComputeMethodAttrs(IKernel& k, IComponentModel& cm, Str name, MethodDefPtr& obj) override {
    DispatchMethodAttrs(k, cm, name, obj);
    return obj;
  }
  std::shared_ptr<IRefreshRelationDef> ComputeRefreshSpecifier(IKernel& k, IComponentModel& cm, Str name,
                                                               std::shared_ptr<IRefreshRelationDef>& obj) override {
    DispatchRefreshSpecifier(k, cm, name, obj);
    return obj;
  }
  std::shared_ptr<IUnitRelationDef> ComputeUnitSpecifier(IKernel& k, IComponentModel& cm, Str name,
                                                         std::shared_ptr<IUnitRelationDef>& obj) override {
    DispatchUnitSpecifier(k, cm, name, obj);
    return obj;
  }
  VariableDefPtr ComputeVarAttrs(IKernel& k, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    DispatchVarAttrs(k, cm, name, obj);
    return obj;
  }
  HostObjectPtr ComputeWriteAsOneSpecifier(IKernel&, IComponentModel&, Str, HostObjectPtr& obj) override {
    return obj;  // the device has no write-as-one relations
  }
  // The dispatch's bool result is dropped, so an unknown method name runs nothing and reports no
  // failure.
  void ExecuteMethodBody(IKernel& k, IComponentModel& cm, Str name, HostObjectPtr& obj, Flag& in_abort) override {
    DispatchMethodBody(k, cm, name, obj, in_abort);
  }
  // No method and no variable of this device changes its own validity: the validity
  // procedures hand Obj back as it came, so the answer is the host object's own flag.
  Flag ComputeMethodValidity(IKernel&, IComponentModel&, Str, MethodDefPtr& obj) override { return obj->Valid(); }
  // Reuses ComputeVarAttrs, so a type request completes the variable exactly as an attribute
  // request does; the tests compare the two traces for every registered variable.
  VariableDefPtr ComputeVarType(IKernel& k, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    return ComputeVarAttrs(k, cm, name, obj);
  }
  // As for methods, the name plays no part: the answer is whatever Valid() reports on obj.
  Flag ComputeVarValidity(IKernel&, IComponentModel&, Str, VariableDefPtr& obj) override { return obj->Valid(); }
};

}  // namespace

// The new object starts with a reference count of 1 from ComObject, owned by the caller;
// ClassFactory::CreateInstance releases it after QueryInterface.
IDDDataModel* NewDataModel() { return new DDDataModel(); }

}  // namespace gnx::module
