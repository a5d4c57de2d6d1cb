/*
 * Reads the logon account from a service's configuration through the handle it owns, which is
 * closed on destruction.
 */
#include "CServiceControl.h"

#include <vector>

#include "CAtlException.h"
#include "LastError.h"

CServiceControl::~CServiceControl() {
  if (m_handle != nullptr) CloseServiceHandle(m_handle);
}

std::u16string CServiceControl::GetServiceAccount() const {
  DWORD needed = 0;
  // Without a buffer this call fails but stores the required byte count in needed; a real error
  // surfaces in the second call.
  QueryServiceConfigW(m_handle, nullptr, 0, &needed);
  // QUERY_SERVICE_CONFIGW's pointers need their alignment in the buffer.
  std::vector<ULONGLONG> buffer((needed + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG) + 1, 0);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  if (!QueryServiceConfigW(m_handle, config, needed, &needed)) AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  return config->lpServiceStartName != nullptr ? std::u16string(config->lpServiceStartName) : std::u16string();
}
