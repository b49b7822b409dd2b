// The value lists of the enumerated and bit-enumerated variables.
#pragma once

#include <string_view>

#include "gnx/host.h"

namespace gnx::module {

// Writes the upper bound (EnumMaximum or BitEnumMaximum) and then every entry of the value
// list of `variable` into `type`, reading current values and other variables' entries
// through the kernel where the list depends on them. Returns false, writing nothing, when
// the variable has no value list. Called after TypeCode and Size are written.
bool WriteValueList(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view variable, ITypeSpec& type);

}  // namespace gnx::module
