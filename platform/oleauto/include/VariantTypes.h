// Which VARTYPEs a VARIANT may carry and the size of a plain value, shared by
// the VARIANT functions and the marshaller.
#pragma once

#include "OleTypes.h"

namespace qn::oleaut {

// True for a type a VARIANT can hold: a base type, its by-ref form, or an
// array of it (VT_VARIANT only by reference or in an array).
bool IsValidVariantType(VARTYPE vt);

// Size of the value a by-ref pointer of this base type points at, 0 when the
// type is not a plain value (BSTR, interfaces, VARIANT, DECIMAL, arrays).
size_t PlainValueSize(VARTYPE base);

}  // namespace qn::oleaut
