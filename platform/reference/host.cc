#include "platform/reference/host.h"

#include "platform/reference/operations.h"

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
  // The module registers its items in the order of the operations table.
  for (const InitOperation& op : InitOperations()) (module_->*op.call)(*model_, *command_list_, *relation_list_);
}

namespace {

// A fresh record bound to the registered item, completed by the module's Compute...
// operation for its kind; null when the table has no such item.
template <class R, class I, class Op>
std::shared_ptr<R> Fresh(HostEnv* env, const ItemTable& table, IDDDataModel& module, Kernel& kernel,
                         ComponentModel& model, const std::string& name, std::int32_t kind, Op op) {
  if (!table.Find(name, kind)) return nullptr;
  auto def = std::make_shared<R>(env);
  def->ref = std::make_shared<ItemRef>(env, name, kind);
  std::shared_ptr<I> obj = def;
  (module.*op)(kernel, model, name, obj);
  return def;
}

}  // namespace

#define GNX_ITEM_KIND(Name, code, text, list, Compute)                                                      \
  std::shared_ptr<Name##Def> Host::Name(const std::string& name) {                                          \
    return Fresh<Name##Def, I##Name##Def>(&env_, items(), *module_, *kernel_, *model_, name, k##Name##Item, \
                                          &IDDDataModel::Compute);                                          \
  }
#include "gnx/item_kinds.def"

HostObjectPtr Host::Complete(std::int32_t kind, const std::string& name) {
  switch (kind) {
#define GNX_ITEM_KIND(Name, code, text, list, Compute) \
  case k##Name##Item:                                  \
    return Name(name);
#include "gnx/item_kinds.def"
    default:
      return nullptr;
  }
}

}  // namespace gnx::ref
