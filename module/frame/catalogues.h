// The module's generated catalogues, one registration routine and one name dispatch per
// kind of request. DDDataModel hands every operation to exactly one of these.
//
// A dispatch compares the name with its catalogue in registration order (exact,
// case-sensitive, first match wins) and returns false, touching nothing, when no name is
// equal.
#pragma once

#include <string>

#include "gnx/host.h"

namespace gnx::module {

void RegisterVariables(IComponentModel& ComponentModel);
void RegisterCommands(IComponentModel& ComponentModel, IItemRefList& CommandList);
void RegisterCollections(IComponentModel& ComponentModel);
void RegisterMenus(IComponentModel& ComponentModel);
void RegisterMethods(IComponentModel& ComponentModel);
void RegisterRelations(IComponentModel& ComponentModel, IItemRefList& RelationList);
void RegisterArrays(IComponentModel& ComponentModel);

bool DispatchArrayAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, ArrayDefPtr& Obj);
bool DispatchCmdAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                      std::shared_ptr<ICommandDef>& Obj);
bool DispatchCollectionAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                             CollectionDefPtr& Obj);
bool DispatchMenuAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                       std::shared_ptr<IMenuDef>& Obj);
bool DispatchMethodAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, MethodDefPtr& Obj);
bool DispatchRefreshSpecifier(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                              std::shared_ptr<IRefreshRelationDef>& Obj);
bool DispatchUnitSpecifier(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                           std::shared_ptr<IUnitRelationDef>& Obj);
bool DispatchVarAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, VariableDefPtr& Obj);
// Runs the named method body; InAbort is true (-1) when it runs as an abort method.
bool DispatchMethodBody(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, HostObjectPtr& Obj,
                        Flag& InAbort);

}  // namespace gnx::module
