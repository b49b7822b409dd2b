// The module's Init... and Compute... operations by name, as a host calls them one at a
// time (ddhost trace): each Compute... operation with the kind of item it completes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/reference/host.h"

namespace gnx::ref {

struct InitOperation {
  const char* name;
  void (IDDDataModel::*call)(IComponentModel&, IItemRefList&, IItemRefList&);
};

struct ComputeOperation {
  const char* name;
  std::int32_t kind;  // the kind of item it completes
  // Completes `name` on a fresh record built outside the module.
  void (*call)(Host& host, const std::string& name);
};

std::span<const InitOperation> InitOperations();
std::span<const ComputeOperation> ComputeOperations();

// Null when there is no operation of that name.
const InitOperation* FindInitOperation(std::string_view name);
const ComputeOperation* FindComputeOperation(std::string_view name);

// Every operation name, Init... first, separated by ", ".
std::string OperationNames();

}  // namespace gnx::ref
