/*
 * Moves the account settings between the product key and memory, and connects to the service under
 * them. EnsureConnected installs the service if absent, compares its logon account, deletes the
 * old profile and reconfigures where needed, then creates the control. Each step that locks the
 * service database uses its own manager object and gives the lock back on return, so the next step
 * can take it. The current password is held beside the one the service is taken to have, and a
 * difference alone forces a reconfiguration.
 */
#include "CTarvSettings.h"

#include "CAtlException.h"
#include "CServiceControlMgr.h"
#include "ComGuard.h"
#include "LastError.h"
#include "ObjBase.h"
#include "WideString.h"
#include "CRegKey.h"
#include "PasswordProtection.h"
#include "RegTreeSnapshot.h"
#include "RegistryValues.h"

CTarvSettings::CTarvSettings() { Load(); }

void CTarvSettings::Load() {
  CRegKey key;
  const LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (status == ERROR_FILE_NOT_FOUND) return;
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  Account = ReadRegString(key, u"Account");
  const std::u16string stored = ReadRegString(key, u"Password");
  sAMAccount = ReadRegString(key, u"sAMAccount");
  UPNDomain = ReadRegString(key, u"UPNDomain");
  SAMDomain = ReadRegString(key, u"SAMDomain");
  if (stored.empty())
    SetPassword(u"");
  else
    SetPassword(UnprotectPassword(stored).c_str());
  // A loaded password counts as the one the service has. On a first load SetPassword compares it
  // with the still unset m_configuredPassword and raises the flag, which would make
  // EnsureConnected reconfigure the service.
  m_configuredPassword = m_password;
  m_passwordChanged = false;
}

void CTarvSettings::Save() {
  CRegKey key;
  const LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  qn::RegTreeSnapshot values;
  values.SetString(u"Account", Account);
  values.SetString(u"Password", ProtectPassword(m_password));
  values.SetString(u"sAMAccount", sAMAccount);
  values.SetString(u"UPNDomain", UPNDomain);
  values.SetString(u"SAMDomain", SAMDomain);
  // As with single value writes, a refused write is not reported.
  qn::RegSetValues(key, values);
}

void CTarvSettings::SetPassword(const char16_t* password) {
  m_password = password != nullptr ? password : u"";
  // The flag is recomputed, not latched: setting another password raises it, and going back to the
  // configured one clears it.
  m_passwordChanged = m_password != m_configuredPassword;
}

namespace {

CComPtr<ITarvelControl> CreateControl() {
  CComPtr<IUnknown> unknown;
  qn::Check(
      CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<ITarvelControl> control;
  qn::Check(unknown->QueryInterface(IID_ITarvelControl, reinterpret_cast<void**>(&control)));
  return control;
}

}  // namespace

CComPtr<ITarvelControl> CTarvSettings::GetControl() {
  EnsureConnected();
  return Connection;
}

void CTarvSettings::EnsureConnected() {
  if (Connection) return;
  try {
    if (!IsServiceInstalled()) InstallService();
    bool readable = false;
    const bool current = IsServiceAccountCurrent(readable);
    // An unreadable configuration counts as not current, so the account is set anew but no profile
    // is deleted. A changed password alone also leaves the profile in place.
    if (!current || m_passwordChanged) {
      // The profile belongs to the account the service leaves.
      if (!current && readable) DeleteServiceProfile();
      // Must follow the deletion, which starts the service under the old account; this stops it,
      // so that CreateControl starts it under the new one.
      ConfigureServiceAccount();
    }
    Connection = CreateControl();
  } catch (const CAtlException&) {
    Connection.Release();
    // The original failure is what the caller reports.
    qn::ComGuard([] { StopConfigService(); });
    throw;
  }
}

void CTarvSettings::ForgetConnectionAfter(HRESULT hr) {
  if (LeavingService(hr)) Connection.Release();
}

bool IsServiceGone(HRESULT hr) {
  // Win32 codes are wrapped before comparing, 1722 becoming 0x800706BA; RPC_E_DISCONNECTED is an
  // HRESULT already.
  return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
         hr == RPC_E_DISCONNECTED;
}

bool LeavingService(HRESULT hr) { return IsServiceGone(hr) || hr == CO_E_SERVER_STOPPING; }

std::u16string CTarvSettings::ServiceAccountName() const { return SAMDomain + u"\\" + sAMAccount; }

bool CTarvSettings::IsServiceAccountCurrent(bool& readable) const {
  readable = false;
  CServiceControlMgr manager;
  manager.Lock();
  bool current = false;
  // A service whose configuration cannot be read counts as not current.
  qn::ComGuard([&] {
    const CServiceControl service = manager.OpenService(SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
    // The flag readable is set last, so a failure in either call leaves both answers false.
    // CORP\svc and corp\SVC count as equal.
    current = lstrcmpiW(service.GetServiceAccount().c_str(), ServiceAccountName().c_str()) == 0;
    readable = true;
  });
  return current;
}

void CTarvSettings::ConfigureServiceAccount() {
  CServiceControlMgr manager;
  // Stopping comes before locking, so the database is not held locked during a wait of some ten
  // seconds.
  manager.StopService();
  manager.Lock();
  const CServiceControl service = manager.OpenService(SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  // Null and SERVICE_NO_CHANGE leave a setting as it is. The start type is touched only once the
  // account was accepted.
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            nullptr, ServiceAccountName().c_str(), m_password.c_str(), nullptr) ||
      !ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  // Reached only when both changes succeeded; after a failure a raised flag stays, and the next
  // attempt passes the password again.
  m_configuredPassword = m_password;
  m_passwordChanged = false;
}

void DeleteServiceProfile() {
  qn::ComGuard([] {
    CComPtr<ITarvelControl> control = CreateControl();
    // Neither this result nor a failure of CreateControl reaches the caller, so a profile that
    // cannot be deleted does not hold up the account change.
    control->DeleteProfile();
  });
}
