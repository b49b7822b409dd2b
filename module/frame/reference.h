// Evaluation of DD references that only the kernel can resolve: an element of an array, a
// member of an element that is a collection, an element chosen by an index variable's
// current value, a member of a collection. Each place in the DD that holds such an
// expression is a ReferenceSite, fixed when the module was generated; the evaluation is
// straight-line code, one routine per form. A failed step writes one line to the
// component model's DiagnosticLog: "<locator>: <text>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gnx/host.h"

namespace gnx::module {

// DD sources as they appear in locators.
inline constexpr std::string_view kUniversalDd = "00\\\\02\\\\0501\\\\UNIV5.DDL";
inline constexpr std::string_view kCommonPracticeDd = "00\\\\03\\\\0701\\\\COMMON7.DDL";
inline constexpr std::string_view kDeviceDd = "5A\\\\09\\\\0102\\\\TA090102.DDL";
inline constexpr std::string_view kUnitParameterDd = "5A\\\\09\\\\0702\\\\TV090702.ddl";

struct ReferenceSite {
  std::string_view base;            // the array or collection the expression starts from
  std::int16_t index = 0;           // constant element index
  std::string_view index_variable;  // or: the index variable whose current value is the index
  std::string_view member;          // member name of the element or collection, if any
  std::string_view source;          // one of the DD sources above
  int line = 0;
  int column = 0;
};

// "<source>:<line in 4>,<column in 3>", the locator that opens every diagnostic line.
std::string Locator(const ReferenceSite& site);

// array[index].MEMBER, the result must be a variable. Empty reference on failure.
ItemRefPtr EvaluateElementMember(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site);
// array[index_variable], any kind. Empty reference on failure.
ItemRefPtr EvaluateIndexedElement(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site);
// array[index], any kind. Null when the element is missing: the caller then gives no reference at all.
ItemRefPtr EvaluateElement(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site);
// array[index].MEMBER, the result must be a variable, menu, edit display or method.
ItemRefPtr EvaluateElementMemberItem(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site);
// collection.MEMBER, nothing checked or logged.
ItemRefPtr EvaluateCollectionMember(IKernel& Kernel, IComponentModel& ComponentModel, const ReferenceSite& site);
// The array view of `array`, for an INDEX variable's type. Nothing logged.
ArrayDefPtr BindArray(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view array);

}  // namespace gnx::module
