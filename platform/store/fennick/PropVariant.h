// Property values as VARIANTs, the way the mail objects hand them out and
// take them in: times as DATE (UTC), text as BSTR, binary as a byte array.
#pragma once

#include "OleTypes.h"
#include "PropValue.h"

namespace qn::fennick {

// The value as seen through a tag of `tagType`; VT_EMPTY when missing.
HRESULT PropToVariant(const qn::store::PropValue& value, ULONG tagType, VARIANT* out);
// A VARIANT converted to a property of `tagType` (VariantChangeType rules);
// DISP_E_TYPEMISMATCH and the like when it does not convert,
// MAPI_E_INVALID_TYPE for a type the store does not keep.
HRESULT VariantToProp(const VARIANT& in, ULONG tagType, qn::store::PropValue* out);

}  // namespace qn::fennick
