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
template <class R>
std::shared_ptr<R> Fresh(HostEnv* env, const ItemTable& table, const std::string& name, std::int32_t kind) {
  if (!table.Find(name, kind)) return nullptr;
  auto def = std::make_shared<R>(env);
  def->ref = std::make_shared<ItemRef>(env, name, kind);
  return def;
}
}  // namespace

std::shared_ptr<VariableDef> Host::Variable(const std::string& name) {
  auto def = Fresh<VariableDef>(&env_, items(), name, kVariableItem);
  if (!def) return nullptr;
  VariableDefPtr obj = def;
  module_->ComputeVarAttrs(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<CommandDef> Host::Command(const std::string& name) {
  auto def = Fresh<CommandDef>(&env_, items(), name, kCommandItem);
  if (!def) return nullptr;
  std::shared_ptr<ICommandDef> obj = def;
  module_->ComputeCmdAttrs(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<MenuDef> Host::Menu(const std::string& name) {
  auto def = Fresh<MenuDef>(&env_, items(), name, kMenuItem);
  if (!def) return nullptr;
  std::shared_ptr<IMenuDef> obj = def;
  module_->ComputeMenuAttrs(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<MethodDef> Host::Method(const std::string& name) {
  auto def = Fresh<MethodDef>(&env_, items(), name, kMethodItem);
  if (!def) return nullptr;
  MethodDefPtr obj = def;
  module_->ComputeMethodAttrs(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<RefreshRelationDef> Host::RefreshRelation(const std::string& name) {
  auto def = Fresh<RefreshRelationDef>(&env_, items(), name, kRefreshRelationItem);
  if (!def) return nullptr;
  std::shared_ptr<IRefreshRelationDef> obj = def;
  module_->ComputeRefreshSpecifier(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<UnitRelationDef> Host::UnitRelation(const std::string& name) {
  auto def = Fresh<UnitRelationDef>(&env_, items(), name, kUnitRelationItem);
  if (!def) return nullptr;
  std::shared_ptr<IUnitRelationDef> obj = def;
  module_->ComputeUnitSpecifier(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<ArrayDef> Host::Array(const std::string& name) {
  auto def = Fresh<ArrayDef>(&env_, items(), name, kArrayItem);
  if (!def) return nullptr;
  ArrayDefPtr obj = def;
  module_->ComputeArrayAttrs(*kernel_, *model_, name, obj);
  return def;
}
std::shared_ptr<CollectionDef> Host::Collection(const std::string& name) {
  auto def = Fresh<CollectionDef>(&env_, items(), name, kCollectionItem);
  if (!def) return nullptr;
  CollectionDefPtr obj = def;
  module_->ComputeCollectionAttrs(*kernel_, *model_, name, obj);
  return def;
}

}  // namespace gnx::ref
