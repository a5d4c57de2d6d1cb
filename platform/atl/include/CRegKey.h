// An open registry key, closed when it goes.
#pragma once

#include <string_view>
#include <utility>

#include "Registry.h"

class CRegKey {
 public:
  CRegKey() noexcept = default;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}
  ~CRegKey() { Close(); }

  // Creates (or opens) hKeyParent\lpszKeyName for writing.
  LSTATUS Create(HKEY hKeyParent, LPCWSTR lpszKeyName, REGSAM samDesired = KEY_READ | KEY_WRITE) noexcept;
  LSTATUS Open(HKEY hKeyParent, LPCWSTR lpszKeyName, REGSAM samDesired = KEY_READ | KEY_WRITE) noexcept;
  LSTATUS Close() noexcept;

  // A REG_SZ value; a null name is the key's default value.
  LSTATUS SetStringValue(LPCWSTR pszValueName, std::u16string_view value) noexcept;
  // Creates the subkey and sets its default value (null: the key alone).
  LSTATUS SetKeyValue(LPCWSTR lpszKeyName, LPCWSTR lpszValue, LPCWSTR lpszValueName = nullptr) noexcept;
  // Deletes the subkey and everything under it; a missing key is no failure.
  LSTATUS RecurseDeleteKey(LPCWSTR lpszKey) noexcept;

  operator HKEY() const noexcept { return m_hKey; }

  HKEY m_hKey = nullptr;
};
