// The values of the product key that the control reads and writes directly.
#include "CClientImpersonation.h"
#include "CTarvelControl.h"

#include <algorithm>
#include "ServiceRoutines.h"

namespace {

using qn::service::FromWin32Status;

// Opens (or, for writing, creates) the product key; a refusal is tried once
// more as the calling client when retryAsClient is set.
LSTATUS OpenProductKey(CRegKey& key, bool forWriting, bool retryAsClient, CClientImpersonation& impersonation) {
  const auto open = [&] {
    return forWriting ? key.Create(HKEY_LOCAL_MACHINE, CTarvelControl::kProductKey, CTarvelControl::kWriteAccess)
                      : key.Open(HKEY_LOCAL_MACHINE, CTarvelControl::kProductKey, KEY_READ);
  };
  LSTATUS status = open();
  if (status == ERROR_ACCESS_DENIED && retryAsClient) {
    impersonation.Begin();
    status = open();
  }
  return status;
}

// A REG_DWORD value of the key, or nothing when the value is missing, of
// another type or longer than four bytes.
bool QueryDword(HKEY key, LPCWSTR name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  value = data;
  return true;
}

}  // namespace

DWORD CTarvelControl::ReadProductDword(LPCWSTR name, DWORD defaultValue) {
  CRegKey key;
  qn::Check(FromWin32Status(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ)));
  DWORD value = defaultValue;
  QueryDword(key, name, value);
  return value;
}

bool CTarvelControl::ReadProductBool(LPCWSTR name, bool defaultValue) {
  const DWORD value = ReadProductDword(name, defaultValue ? 0xFFFFFFFFu : 0u);
  return static_cast<VARIANT_BOOL>(value & 0xFFFF) == VARIANT_TRUE;
}

// Seconds times 1000 overflow 32 bits from 4,294,968 s on, which would give a
// short wait; INFINITE would give one without end.
DWORD CTarvelControl::ReadProductWait(LPCWSTR name, DWORD defaultSeconds) {
  const uint64_t milliseconds = uint64_t{ReadProductDword(name, defaultSeconds)} * 1000;
  return static_cast<DWORD>(std::min<uint64_t>(milliseconds, INFINITE - 1));
}

HRESULT CTarvelControl::ReadProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CClientImpersonation impersonation;
  CRegKey key;
  const HRESULT hr = FromWin32Status(OpenProductKey(key, false, retryAsClient, impersonation));
  if (FAILED(hr)) return hr;
  DWORD value = 0;
  *pVal = QueryDword(key, name, value) ? static_cast<VARIANT_BOOL>(value & 0xFFFF) : VARIANT_FALSE;
  return S_OK;
}

// The VARIANT_BOOL sign-extended to 32 bits; any value is written. A refused
// write is reported: a flag that did not reach the registry must not read as
// stored.
HRESULT CTarvelControl::WriteProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL value) {
  CClientImpersonation impersonation;
  CRegKey key;
  const HRESULT hr = FromWin32Status(OpenProductKey(key, true, retryAsClient, impersonation));
  if (FAILED(hr)) return hr;
  const DWORD data = static_cast<DWORD>(static_cast<LONG>(value));
  return FromWin32Status(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

STDMETHODIMP CTarvelControl::get_WizardCompleted(VARIANT_BOOL* pVal) {
  return ReadProductFlag(u"WizardComplete", true, pVal);
}
STDMETHODIMP CTarvelControl::put_WizardCompleted(VARIANT_BOOL newVal) {
  return WriteProductFlag(u"WizardComplete", true, newVal);
}
STDMETHODIMP CTarvelControl::get_Activated(VARIANT_BOOL* pVal) { return ReadProductFlag(u"Activated", false, pVal); }
STDMETHODIMP CTarvelControl::put_Activated(VARIANT_BOOL newVal) {
  return WriteProductFlag(u"Activated", false, newVal);
}
