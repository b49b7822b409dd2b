// The whole model of a loaded module as one JSON document ("ddhost-dump/1"), and a short
// readable summary of it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "gnx/plugin.h"
#include "platform/reference/host.h"

namespace gnx::dump {

// Identity as the KernelInformation object answers it.
nlohmann::ordered_json Identity(IKernelInformation& info);

// Every registered item completed with its Compute... operation, in registration order.
// `host` must have run InitAll. An item whose completion fails carries "error" instead of
// stopping the dump.
nlohmann::ordered_json Model(ref::Host& host, IKernelInformation& info);

// One item's JSON form, as in the dump.
nlohmann::ordered_json VariableJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json CommandJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json MenuJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json MethodJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json RefreshRelationJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json UnitRelationJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json ArrayJson(ref::Host& host, const std::string& name);
nlohmann::ordered_json CollectionJson(ref::Host& host, const std::string& name);

// The readable form: identity, counts per kind, and one line per item.
std::string Summary(const nlohmann::ordered_json& model, const std::string& language);

}  // namespace gnx::dump
