#include "CTarvSettings.h"

#include "CAtlException.h"
#include "CRegKey.h"
#include "ObjBase.h"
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
}

void CTarvSettings::Save() {
  CRegKey key;
  const LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  qn::RegTreeSnapshot values;
  values.SetString(u"Account", Account);
  values.SetString(u"Password", ProtectPassword(Password));
  values.SetString(u"sAMAccount", sAMAccount);
  values.SetString(u"UPNDomain", UPNDomain);
  values.SetString(u"SAMDomain", SAMDomain);
  // As with single value writes, a refused write is not reported.
  qn::RegSetValues(key, values);
}

void CTarvSettings::SetPassword(const char16_t* password) { Password = password != nullptr ? password : u""; }

CComPtr<ITarvelControl> CTarvSettings::GetControl() {
  EnsureConnected();
  return Connection;
}

void CTarvSettings::EnsureConnected() {
  if (Connection) return;
  // Activating the control starts the service.
  CComPtr<IUnknown> unknown;
  qn::Check(
      CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<ITarvelControl> control;
  qn::Check(unknown->QueryInterface(IID_ITarvelControl, reinterpret_cast<void**>(&control)));
  Connection = control;
}
