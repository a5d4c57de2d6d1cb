/*
 * Fetches the process's standard global interface table; the caller owns the returned reference.
 */
#include "CComGITPtr.h"

HRESULT AtlGetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept {
  if (!ppGIT) return E_POINTER;
  *ppGIT = nullptr;
  return ::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                            reinterpret_cast<void**>(ppGIT));
}
