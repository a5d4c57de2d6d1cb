// GUID text ("{8-4-4-4-12}", upper-case hexadecimal) and new GUIDs.
#pragma once

#include <string>
#include <string_view>

#include "Win32Types.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
constexpr RPC_STATUS RPC_S_OK = 0;

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and answers its length with the
// terminating NUL (39), or 0 when cchMax is too small (or a pointer is null).
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses exactly the braced form (either case of hex digits). A null text gives
// GUID_NULL. Malformed text: CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG
// (IIDFromString); a null out-pointer: E_INVALIDARG.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A random (version 4) GUID. CoCreateGuid(nullptr) answers E_INVALIDARG.
HRESULT CoCreateGuid(GUID* pguid);
RPC_STATUS UuidCreate(UUID* Uuid);

namespace qn {
std::u16string GuidToString(REFGUID guid);
// The braced form only; false for anything else.
bool ParseGuid(std::u16string_view text, GUID& guid);
}  // namespace qn
