/*
 * Owns one registry key handle and writes strings and subkeys below it. Create and Open close the
 * held handle only once the new one is open, so a failure keeps the old key, and the parent may be
 * the very handle being replaced.
 */
#include "CRegKey.h"

LSTATUS CRegKey::Create(HKEY hKeyParent, LPCWSTR lpszKeyName, REGSAM samDesired) noexcept {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(hKeyParent, lpszKeyName, 0, nullptr, REG_OPTION_NON_VOLATILE, samDesired, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    Close();
    m_hKey = key;
  }
  return status;
}

LSTATUS CRegKey::Open(HKEY hKeyParent, LPCWSTR lpszKeyName, REGSAM samDesired) noexcept {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(hKeyParent, lpszKeyName, 0, samDesired, &key);
  if (status == ERROR_SUCCESS) {
    Close();
    m_hKey = key;
  }
  return status;
}

LSTATUS CRegKey::Close() noexcept {
  if (!m_hKey) return ERROR_SUCCESS;
  // The member is emptied before the call, so a second Close does nothing.
  return RegCloseKey(std::exchange(m_hKey, nullptr));
}

LSTATUS CRegKey::SetStringValue(LPCWSTR pszValueName, std::u16string_view value) noexcept {
  // REG_SZ carries its terminating NUL.
  std::u16string text(value);
  // The size is in bytes: "AppID" takes (5 + 1) * 2 = 12.
  return RegSetValueExW(m_hKey, pszValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

LSTATUS CRegKey::SetKeyValue(LPCWSTR lpszKeyName, LPCWSTR lpszValue, LPCWSTR lpszValueName) noexcept {
  CRegKey sub;
  LSTATUS status = sub.Create(m_hKey, lpszKeyName);
  // Null text creates the key and writes no value.
  if (status != ERROR_SUCCESS || !lpszValue) return status;
  return sub.SetStringValue(lpszValueName, lpszValue);
}

LSTATUS CRegKey::RecurseDeleteKey(LPCWSTR lpszKey) noexcept {
  if (!lpszKey || !*lpszKey) return ERROR_INVALID_PARAMETER;  // never the key itself
  LSTATUS status = RegDeleteTreeW(m_hKey, lpszKey);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}
