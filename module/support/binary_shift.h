// Bit shifts on byte, short and long values, and a test for non-finite doubles. Offered to
// generated code; nothing in the module calls them.
#pragma once

#include <cstdint>

#include "gnx/value.h"

namespace gnx::module {

// Logical right shift (zeros from the top) of a byte, short or long; the result has the
// input's type. A negative count shifts left. Throws gnx::Error for any other type
// (0x80070057, "wrong data type") and for the count -2147483648 (overflow).
Value RShift(const Value& value, std::int32_t count);
// Left shift; bits shifted out of the type's width are lost. A negative count shifts right.
Value LShift(const Value& value, std::int32_t count);
// True (-1) for NaN and both infinities, false (0) otherwise.
Flag IsNotFinite(double x);

}  // namespace gnx::module
