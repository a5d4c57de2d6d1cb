#include "CTarvelControlLite.h"

#include "Registry.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelControlLite, CTarvelControlLite)

// The value holds the VARIANT_BOOL widened with its sign (VARIANT_TRUE is
// 0xFFFFFFFF); reading takes its low 16 bits back. A value that is missing or
// not a 4-byte REG_DWORD reads as not completed.
STDMETHODIMP CTarvelControlLite::get_WizardCompleted(VARIANT_BOOL* pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    CRegKey key;
    LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    status = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(data)) {
      *pVal = static_cast<VARIANT_BOOL>(static_cast<USHORT>(data & 0xFFFFu));
    } else {
      *pVal = VARIANT_FALSE;
    }
    return S_OK;
  });
}

// A write that fails is reported: answering S_OK would let the caller believe
// that the next start shows the maintenance sheet.
STDMETHODIMP CTarvelControlLite::put_WizardCompleted(VARIANT_BOOL newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    CRegKey key;
    LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    const DWORD data = static_cast<DWORD>(static_cast<LONG>(newVal));
    status = RegSetValueExW(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    return S_OK;
  });
}
