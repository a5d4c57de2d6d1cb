// The program's own registry values under the product key: strings read the
// tolerant way, and the display flags under "App Settings".
#pragma once

#include <string>

#include "Registry.h"

inline constexpr char16_t kProductKey[] = u"Software\\Quenmar Ltd\\Tarvel";
inline constexpr char16_t kAppSettingsKey[] = u"Software\\Quenmar Ltd\\Tarvel\\App Settings";

// The text of a REG_SZ (or, unexpanded, REG_EXPAND_SZ) value of the open key,
// up to 2047 characters; empty when the query fails, the value has another
// type or its data is no NUL-terminated UTF-16 text.
std::u16string ReadRegString(HKEY key, const char16_t* valueName);

// "App Settings" flags: a REG_DWORD of size 4 is TRUE when not zero; a missing
// key or value, or another type, gives `defaultValue`.
bool ReadAppFlag(const char16_t* valueName, bool defaultValue);
// Writes REG_DWORD 1 or 0, creating the key; does nothing when it cannot.
void WriteAppFlag(const char16_t* valueName, bool value);
