/*
 * Takes the account chosen in the picker to a connected service in two calls on the same object:
 * CheckAndGather, then Commit. Validate fills a CheckedAccount that the later checks and Gather
 * share, and the settings are written only after it returns. Commit compares the settings with the
 * account name CheckAndGather recorded, to decide whether to pause processing and drop the
 * connection. Failures travel as exceptions, so a failed step ends the sequence where it stands;
 * only the probe for a mail profile turns a failure into an answer.
 */
#include "CServiceAccountSetup.h"

#include <utility>
#include <vector>

#include "AccountPicker.h"
#include "AccountRights.h"
#include "AdsHlp.h"
#include "CAtlException.h"
#include "CComBSTR.h"
#include "CComVariant.h"
#include "CImpersonator.h"
#include "CQnTarvConfigApp.h"
#include "CSettingsHolder.h"
#include "CTarvSettings.h"
#include "ComGuard.h"
#include "HandleTable.h"
#include "LastError.h"
#include "LogonApi.h"
#include "MsFormat.h"
#include "NamingApi.h"
#include "OleAuto.h"
#include "QnTarvConfigIds.h"
#include "Registry.h"
#include "StringTable.h"
#include "WideString.h"

namespace {

// The setup's own code for an account without a mail address.
constexpr HRESULT kNoMailAddress = static_cast<HRESULT>(0x80040700u);
constexpr REGSAM kKeyAccess = 0x2001F;
constexpr char16_t kMakersKey[] = u"Software\\Quenmar Ltd";

// "DC=tarvel,DC=local" parts of a distinguished name as "tarvel.local".
std::u16string DnsDomainOf(const std::u16string& distinguishedName) {
  // For "CN=Ann,OU=Staff,DC=tarvel,DC=local" the first two parts are passed over, then "tarvel"
  // and ".local" are appended. A name without DC parts gives an empty string.
  std::u16string domain;
  size_t start = 0;
  while (start < distinguishedName.size()) {
    size_t end = distinguishedName.find(u',', start);
    if (end == std::u16string::npos) end = distinguishedName.size();
    std::u16string_view part(distinguishedName.data() + start, end - start);
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    if (part.size() > 3 && qn::EqualsIgnoreCase(part.substr(0, 3), u"DC=")) {
      if (!domain.empty()) domain += u'.';
      domain += part.substr(3);
    }
    // At the last part end equals the length, so start moves past it and the loop stops.
    start = end + 1;
  }
  return domain;
}

// The NetBIOS name of the domain with that DNS name, from its controller.
std::u16string NetbiosDomainOf(const std::u16string& dnsDomain) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  // DS_RETURN_FLAT_NAME makes DomainName the NetBIOS name even though the domain was asked for by
  // its DNS name.
  const DWORD error = DsGetDcNameW(nullptr, dnsDomain.c_str(), nullptr, nullptr, DS_RETURN_FLAT_NAME, &info);
  if (error != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(error));
  // The name is copied before the buffer, which the call allocated and this function must free, is
  // released.
  std::u16string name = info->DomainName != nullptr ? info->DomainName : u"";
  NetApiBufferFree(info);
  return name;
}

std::u16string TextAttribute(IADs* object, const char16_t* name) {
  CComVariant value;
  qn::Check(object->Get(CComBSTR(name), &value));
  // A value of another type is converted to text in place; one that cannot be converted raises the
  // conversion's error.
  if (value.vt != VT_BSTR) qn::Check(VariantChangeType(&value, &value, 0, VT_BSTR));
  return value.bstrVal != nullptr ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
}

// Only the success of the logon matters, so the token is closed at once. The logon type decides
// which right Windows demands of the account.
void LogOn(const std::u16string& user, const std::u16string& domain, const std::u16string& password, DWORD type) {
  HANDLE token = nullptr;
  if (!LogonUserW(user.c_str(), domain.c_str(), password.c_str(), type, LOGON32_PROVIDER_DEFAULT, &token))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  CloseHandle(token);
}

// An object that is not a user comes back as an empty pointer; any other failure is raised.
CComPtr<IADsUser> UserOf(IADs* object) {
  CComPtr<IADsUser> user;
  const HRESULT hr = object->QueryInterface(IID_IADsUser, reinterpret_cast<void**>(&user));
  if (hr != E_NOINTERFACE) qn::Check(hr);
  return user;
}

}  // namespace

CServiceAccountSetup::CServiceAccountSetup(CSettingsHolder& holder, PickerSource picker, std::u16string password,
                                           QWidget* owner)
    : m_holder(holder), m_picker(std::move(picker)), m_password(std::move(password)), m_owner(owner) {
  // Checked once here, because the other methods dereference Settings without a test.
  if (m_holder.Settings == nullptr) AtlThrow(E_UNEXPECTED);
}

CComPtr<IAccountPicker> CServiceAccountSetup::Picker() const {
  CComPtr<IAccountPicker> picker = m_picker();
  if (!picker) AtlThrow(E_NOINTERFACE);
  return picker;
}

// Binds to the picker's path afresh on each call, with no name or password given, so the directory
// is read as the current user and not as the chosen account.
CComPtr<IADs> CServiceAccountSetup::OpenAccountObject() const {
  CComBSTR path;
  qn::Check(Picker()->get_ADsPath(&path));
  const std::u16string ldap = u"LDAP://" + std::u16string(path.View());
  CComPtr<IADs> object;
  qn::Check(ADsOpenObject(ldap.c_str(), nullptr, nullptr, 0, IID_IADs, reinterpret_cast<void**>(&object)));
  return object;
}

void CServiceAccountSetup::CheckAndGather() {
  // Must be recorded before Gather overwrites sAMAccount; Commit has no other way to tell that the
  // account changed.
  m_previousSamAccount = m_holder.Settings->sAMAccount;
  const CheckedAccount account = Validate();
  m_holder.SetOperation(IDS_OP_GATHERING_DATA);
  Gather(account);
}

CServiceAccountSetup::CheckedAccount CServiceAccountSetup::Validate() {
  m_holder.SetOperation(IDS_OP_CHECKING_MAIL_ADDRESS);
  CheckMailAddress();
  const CheckedAccount account = ReadAccount();
  // A wrong password must change nothing on the machine.
  m_holder.SetOperation(IDS_OP_TESTING_CREDENTIALS);
  ProvePassword(account);
  m_holder.SetOperation(IDS_OP_GRANTING_LAUNCH_RIGHTS);
  GrantLaunchPermission();
  m_holder.SetOperation(IDS_OP_CHECKING_LOGON_RIGHT);
  EnsureServiceLogonRight();
  m_holder.SetOperation(IDS_OP_TESTING_CREDENTIALS);
  TestCredentials(account);
  m_holder.SetOperation(IDS_OP_CHECKING_REGISTRY_RIGHTS);
  CheckRegistryRights(account);
  return account;
}

void CServiceAccountSetup::CheckMailAddress() {
  VARIANT_BOOL hasMail = VARIANT_FALSE;
  qn::Check(Picker()->get_HasMailAddress(&hasMail));
  if (hasMail == VARIANT_FALSE) AtlThrow(kNoMailAddress);
}

CServiceAccountSetup::CheckedAccount CServiceAccountSetup::ReadAccount() {
  CheckedAccount account;
  CComBSTR shown;
  qn::Check(Picker()->get_AccountName(&shown));
  account.account = shown.View();
  CComBSTR path;
  qn::Check(Picker()->get_ADsPath(&path));
  const CComPtr<IADs> object = OpenAccountObject();
  account.samAccount = TextAttribute(object, u"sAMAccountName");
  // The service logs on, and every check logs on, in the domain that holds
  // the account's directory object.
  account.dnsDomain = DnsDomainOf(std::u16string(path.View()));
  account.netbiosDomain = NetbiosDomainOf(account.dnsDomain);
  return account;
}

// A network logon does not need the right to log on as a service, so the password can be proved
// before that right is granted.
void CServiceAccountSetup::ProvePassword(const CheckedAccount& account) {
  LogOn(account.samAccount, account.netbiosDomain, m_password, LOGON32_LOGON_NETWORK);
}

void CServiceAccountSetup::GrantLaunchPermission() { AddLaunchPermission(GetObjectSid(UserOf(OpenAccountObject()))); }

void CServiceAccountSetup::EnsureServiceLogonRight() {
  const std::vector<BYTE> sid = GetObjectSid(UserOf(OpenAccountObject()));
  // An account that already holds the right is left alone and no message is shown.
  if (HasServiceLogonRight(sid)) return;
  m_holder.SetOperation(IDS_OP_GRANTING_LOGON_RIGHT);
  GrantServiceLogonRight(sid);
  CComBSTR name;
  qn::Check(Picker()->get_AccountName(&name));
  const std::u16string text = qn::MsFormat(qn::LoadModuleString(IDS_LOGON_RIGHT_GRANTED), name.View());
  TheApp().Services().prompter->Prompt(
      {m_owner, IDS_LOGON_RIGHT_GRANTED, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK | MB_ICONEXCLAMATION});
}

// Needs the right that EnsureServiceLogonRight has just made sure of; run earlier, it could fail
// for an account with a correct password.
void CServiceAccountSetup::TestCredentials(const CheckedAccount& account) {
  LogOn(account.samAccount, account.netbiosDomain, m_password, LOGON32_LOGON_SERVICE);
}

// Opens the key while impersonating the account, so the result reflects its rights and not those
// of the user running the setup. A missing key is created and stays.
void CServiceAccountSetup::CheckRegistryRights(const CheckedAccount& account) {
  const CImpersonator impersonation(account.netbiosDomain, account.samAccount, m_password);
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMakersKey, 0, nullptr, 0, kKeyAccess, nullptr, &key, nullptr);
  // Registry functions return their error code directly, so GetLastError is not consulted.
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  RegCloseKey(key);
}

void CServiceAccountSetup::Gather(const CheckedAccount& account) {
  CTarvSettings& settings = *m_holder.Settings;
  settings.Account = account.account;
  settings.SetPassword(m_password.c_str());
  settings.UPNDomain = account.dnsDomain;
  settings.SAMDomain = account.netbiosDomain;
  settings.sAMAccount = account.samAccount;
}

// Call after CheckAndGather. Processing is switched off over the existing connection, so this has
// to come before DropStaleConnection releases it.
void CServiceAccountSetup::Commit(bool keepProcessing) {
  CTarvSettings& settings = *m_holder.Settings;
  bool reactivate = false;
  if (keepProcessing && settings.sAMAccount != m_previousSamAccount) {
    m_holder.SetOperation(IDS_OP_DEACTIVATING_SERVICE);
    VARIANT_BOOL active = VARIANT_FALSE;
    qn::Check(settings.GetControl()->get_Active(&active));
    if (active == VARIANT_TRUE) {
      qn::Check(settings.GetControl()->put_Active(VARIANT_FALSE));
      // Set only when processing was running and has been stopped, so a service that was off is
      // not switched on below.
      reactivate = true;
    }
  }
  DropStaleConnection();
  ConnectAndSave();
  if (reactivate) {
    m_holder.SetOperation(IDS_OP_ACTIVATING_SERVICE);
    qn::Check(settings.GetControl()->put_Active(VARIANT_TRUE));
  }
}

// The connection is dropped when the account or its password changed, so
// that the next one moves the service to them.
void CServiceAccountSetup::DropStaleConnection() {
  CTarvSettings& settings = *m_holder.Settings;
  // A new password for the same account counts too, since the open connection was made with the
  // old one.
  if (settings.sAMAccount != m_previousSamAccount || settings.PasswordChanged()) settings.Connection.Release();
}

// Any failure to get a mail session, whatever its cause, is read as having no profile and leads to
// CreateProfile.
bool CServiceAccountSetup::HasMapiProfile() {
  bool has = false;
  qn::ComGuard([&] {
    CComPtr<IFennickMailSession2> session;
    qn::Check(m_holder.Settings->GetControl()->get_MailSession(&session));
    has = true;
  });
  return has;
}

void CServiceAccountSetup::ConnectAndSave() {
  CTarvSettings& settings = *m_holder.Settings;
  m_holder.SetOperation(IDS_OP_STARTING_SERVICE);
  // Called for its effect: it makes the connection here, so a failure is reported under the
  // starting step.
  settings.GetControl();
  m_holder.SetOperation(IDS_OP_CHECKING_PROFILE);
  if (!HasMapiProfile()) {
    m_holder.SetOperation(IDS_OP_CREATING_PROFILE);
    qn::Check(settings.GetControl()->CreateProfile());
    m_holder.SetOperation(IDS_OP_TESTING_PROFILE);
    CComPtr<IFennickMailSession2> session;
    // Unlike the probe, this second request raises its error, so a new profile that gives no
    // session stops the run before the settings are saved.
    qn::Check(settings.GetControl()->get_MailSession(&session));
  }
  m_holder.SetOperation(IDS_OP_SAVING_SETTINGS);
  // Must stay in scope until Save returns, so that the settings are written as the service
  // account.
  const CImpersonator impersonation(m_holder);
  settings.Save();
}
