#include "platform/reference/host.h"

namespace gnx::ref {

Host::Host(IDDDataModel* module)
    : module_(module),
      env_{&trace_, &values_, nullptr},
      factory_(&env_),
      model_(std::make_shared<ComponentModel>(&env_, &factory_)),
      kernel_(std::make_shared<Kernel>(&env_, &factory_, model_.get())),
      command_list_(std::make_shared<ItemRefList>(&env_, "CommandList")),
      relation_list_(std::make_shared<ItemRefList>(&env_, "RelationList")) {
  env_.kernel = kernel_.get();
  kernel_->Attach(module_);
}

void Host::InitAll() {
  IComponentModel& cm = *model_;
  module_->InitVariables(cm, *command_list_, *relation_list_);
  module_->InitCommands(cm, *command_list_, *relation_list_);
  module_->InitCollections(cm, *command_list_, *relation_list_);
  module_->InitMenus(cm, *command_list_, *relation_list_);
  module_->InitEditDisplays(cm, *command_list_, *relation_list_);
  module_->InitMethods(cm, *command_list_, *relation_list_);
  module_->InitRelations(cm, *command_list_, *relation_list_);
  module_->InitArrays(cm, *command_list_, *relation_list_);
}

namespace {

// A fresh record bound to the registered item, completed by the module's Compute...
// operation for its kind; null when the table has no such item.
template <class R, class I, class Op>
std::shared_ptr<R> Complete(HostEnv* env, const ItemTable& table, IDDDataModel& module, Kernel& kernel,
                            ComponentModel& model, const std::string& name, std::int32_t kind, Op op) {
  if (!table.Find(name, kind)) return nullptr;
  auto def = std::make_shared<R>(env);
  def->ref = std::make_shared<ItemRef>(env, name, kind);
  std::shared_ptr<I> obj = def;
  (module.*op)(kernel, model, name, obj);
  return def;
}

}  // namespace

#define GNX_COMPLETE(Record, Interface, kind, Op) \
  Complete<Record, Interface>(&env_, items(), *module_, *kernel_, *model_, name, kind, &IDDDataModel::Op)

std::shared_ptr<VariableDef> Host::Variable(const std::string& name) {
  return GNX_COMPLETE(VariableDef, IVariableDef, kVariableItem, ComputeVarAttrs);
}
std::shared_ptr<CommandDef> Host::Command(const std::string& name) {
  return GNX_COMPLETE(CommandDef, ICommandDef, kCommandItem, ComputeCmdAttrs);
}
std::shared_ptr<MenuDef> Host::Menu(const std::string& name) {
  return GNX_COMPLETE(MenuDef, IMenuDef, kMenuItem, ComputeMenuAttrs);
}
std::shared_ptr<MethodDef> Host::Method(const std::string& name) {
  return GNX_COMPLETE(MethodDef, IMethodDef, kMethodItem, ComputeMethodAttrs);
}
std::shared_ptr<RefreshRelationDef> Host::RefreshRelation(const std::string& name) {
  return GNX_COMPLETE(RefreshRelationDef, IRefreshRelationDef, kRefreshRelationItem, ComputeRefreshSpecifier);
}
std::shared_ptr<UnitRelationDef> Host::UnitRelation(const std::string& name) {
  return GNX_COMPLETE(UnitRelationDef, IUnitRelationDef, kUnitRelationItem, ComputeUnitSpecifier);
}
std::shared_ptr<ArrayDef> Host::Array(const std::string& name) {
  return GNX_COMPLETE(ArrayDef, IArrayDef, kArrayItem, ComputeArrayAttrs);
}
std::shared_ptr<CollectionDef> Host::Collection(const std::string& name) {
  return GNX_COMPLETE(CollectionDef, ICollectionDef, kCollectionItem, ComputeCollectionAttrs);
}

#undef GNX_COMPLETE

}  // namespace gnx::ref
