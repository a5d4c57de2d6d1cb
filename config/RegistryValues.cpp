/*
 * Reads and writes registry values without passing error codes on: a failed read gives an empty
 * string or the caller's default, and a failed write is dropped. The string reader uses a key the
 * caller has opened, while the flag functions open the settings key under HKEY_LOCAL_MACHINE anew
 * for each call.
 */
#include "RegistryValues.h"

#include "CRegKey.h"

namespace {

constexpr DWORD kStringBufferCharacters = 2048;

}  // namespace

std::u16string ReadRegString(HKEY key, const char16_t* valueName) {
  std::u16string buffer(kStringBufferCharacters, u'\0');
  DWORD type = 0;
  // The size counts bytes, not characters. Data that does not fit makes the query fail, so a long
  // value reads as empty and never as a cut-off text.
  DWORD size = kStringBufferCharacters * sizeof(char16_t);
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  if (size % sizeof(char16_t) != 0) return {};
  const size_t units = size / sizeof(char16_t);
  const size_t end = buffer.find(u'\0');
  // The buffer starts zero-filled, so a NUL may be found beyond the data; only one inside it
  // counts. Data holding "ab" without its NUL has 2 units and the search ends at 2, so it is
  // refused.
  if (end >= units) return {};
  buffer.resize(end);
  return buffer;
}

bool ReadAppFlag(const char16_t* valueName, bool defaultValue) {
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kAppSettingsKey, KEY_READ) != ERROR_SUCCESS) return defaultValue;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return defaultValue;
  return value != 0;
}

void WriteAppFlag(const char16_t* valueName, bool value) {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kAppSettingsKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
    return;
  const DWORD data = value ? 1 : 0;
  RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}
