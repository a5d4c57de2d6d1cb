// Reading class registrations from HKEY_CLASSES_ROOT: the one place the
// runtime reads the registry (activation, ProgIDs, local servers).
#pragma once

#include <string>
#include <string_view>

#include "Win32Types.h"

namespace qn {

// The string value `valueName` (null: the key's default value) of
// HKEY_CLASSES_ROOT\subKey. ERROR_FILE_NOT_FOUND when the key or the value is
// missing or the value is not a string; another code when the registry
// cannot be read.
LONG ReadClassesRootString(std::u16string_view subKey, LPCWSTR valueName, std::u16string& text);

// ERROR_SUCCESS when HKEY_CLASSES_ROOT\subKey exists, ERROR_FILE_NOT_FOUND
// when not, another code when the registry cannot be read.
LONG ClassesRootKeyExists(std::u16string_view subKey);

// "CLSID\{XXXXXXXX-...}", followed by "\" and `below` when given.
std::u16string ClsidSubKey(REFCLSID clsid, std::u16string_view below = {});

// The activation result for a registry read that failed for a reason other
// than a missing key.
HRESULT RegistryReadFailure(LONG status);

}  // namespace qn
