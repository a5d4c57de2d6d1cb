#include "CWizardServiceAccountPage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "AccountPicker.h"
#include "AccountRights.h"
#include "AdsHlp.h"
#include "CAccount.h"
#include "CAtlException.h"
#include "CComBSTR.h"
#include "CComVariant.h"
#include "CImpersonator.h"
#include "CQnTarvConfigApp.h"
#include "CRegKey.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "CWizardLoggingPage.h"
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

// The page's own code for an account without a mail address.
constexpr HRESULT kNoMailAddress = static_cast<HRESULT>(0x80040700u);
constexpr REGSAM kKeyAccess = 0x2001F;
constexpr char16_t kMakersKey[] = u"Software\\Quenmar Ltd";

// The display name of the user who runs the program; empty when it has none.
std::u16string CurrentUserDisplayName() {
  std::vector<char16_t> buffer(260);
  ULONG size = static_cast<ULONG>(buffer.size());
  if (!GetUserNameExW(NameDisplay, buffer.data(), &size)) return {};
  return std::u16string(buffer.data(), size);
}

// "DC=tarvel,DC=local" parts of a distinguished name as "tarvel.local".
std::u16string DnsDomainOf(const std::u16string& distinguishedName) {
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
    start = end + 1;
  }
  return domain;
}

// The NetBIOS name of the domain with that DNS name, from its controller.
std::u16string NetbiosDomainOf(const std::u16string& dnsDomain) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  const DWORD error = DsGetDcNameW(nullptr, dnsDomain.c_str(), nullptr, nullptr, DS_RETURN_FLAT_NAME, &info);
  if (error != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(error));
  std::u16string name = info->DomainName != nullptr ? info->DomainName : u"";
  NetApiBufferFree(info);
  return name;
}

std::u16string TextAttribute(IADs* object, const char16_t* name) {
  CComVariant value;
  qn::Check(object->Get(CComBSTR(name), &value));
  if (value.vt != VT_BSTR) qn::Check(VariantChangeType(&value, &value, 0, VT_BSTR));
  return value.bstrVal != nullptr ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
}

void LogOn(const std::u16string& user, const std::u16string& domain, const std::u16string& password, DWORD type) {
  HANDLE token = nullptr;
  if (!LogonUserW(user.c_str(), domain.c_str(), password.c_str(), type, LOGON32_PROVIDER_DEFAULT, &token))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  CloseHandle(token);
}

QLabel* Static(const QString& text, QWidget* parent, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

CWizardServiceAccountPage::CWizardServiceAccountPage(bool wizardMode) : CWizardInteriorPage(148, wizardMode) {
  HeaderTitle = qn::LoadModuleString(IDS_SERVICE_ACCOUNT_TITLE);
  HeaderSubTitle = qn::LoadModuleString(IDS_SERVICE_ACCOUNT_SUBTITLE);
  if (!wizardMode) setWindowTitle(QString::fromStdU16String(qn::LoadModuleString(IDS_ACCOUNT_TAB)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);
  layout->addWidget(Static(QStringLiteral("The account that you enter must have the following attributes:"), this));
  auto* bullets = new QVBoxLayout();
  bullets->setContentsMargins(12, 0, 0, 0);
  for (const char* line : {"An associated Mailbox that is not hidden from the Global Address List",
                           "Full access rights to the HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd registry key.",
                           "Membership of the Exchange Administrators group",
                           "Full access rights to the file system location where status logs are written to",
                           "Rights to send notification emails from this computer (If feature enabled)"})
    bullets->addWidget(Static(QStringLiteral("\u2022  ") + QString::fromUtf8(line), this));
  layout->addLayout(bullets);
  layout->addWidget(Static(QStringLiteral("The account will be granted rights to run as a service on this computer if "
                                          "it does not already have them."),
                           this));
  auto* grid = new QGridLayout();
  // Mnemonics clear of the sheets' own: Alt+A is Apply, Alt+B is Back.
  auto* accountLabel = Static(QStringLiteral("A&ccount:"), this, false);
  m_account = new CAccount(1012, this);
  auto* browse = new QPushButton(QStringLiteral("B&rowse..."), this);
  browse->setObjectName(QStringLiteral("c1003"));
  accountLabel->setBuddy(m_account);
  auto* passwordLabel = Static(QStringLiteral("&Password:"), this, false);
  m_passwordEdit = new QLineEdit(this);
  m_passwordEdit->setObjectName(QStringLiteral("c1042"));
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(m_passwordEdit);
  grid->addWidget(accountLabel, 0, 0);
  grid->addWidget(m_account, 0, 1);
  grid->addWidget(browse, 0, 2);
  grid->addWidget(passwordLabel, 1, 0);
  grid->addWidget(m_passwordEdit, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  setTabOrder(m_account, browse);
  setTabOrder(browse, m_passwordEdit);

  connect(browse, &QPushButton::clicked, this, &CWizardServiceAccountPage::OnBrowse);
  connect(m_passwordEdit, &QLineEdit::textChanged, this, &CWizardServiceAccountPage::OnPasswordChanged);
  m_account->Advise(this, [this](DISPID id, const std::u16string& name, bool initialised) {
    if (id == 1)
      OnAccountChanged(name, initialised);
    else if (id == 3 || id == 4)
      UpdateButtons(false);
  });
}

CWizardPage* CWizardServiceAccountPage::CreateNextPage() { return m_next.Reset(new CWizardLoggingPage(true)); }

bool CWizardServiceAccountPage::IsValid() {
  // Every check runs when the administrator moves on.
  SetOperation(IDS_OP_CHECKING_ACCOUNT_NAME);
  return true;
}

DWORD CWizardServiceAccountPage::GetHelpContextId() { return Sheet() && !Sheet()->IsWizardMode() ? 1018 : 1017; }
std::u16string CWizardServiceAccountPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
bool CWizardServiceAccountPage::OnQueryCancel() { return QueryCancelUnderHandler(); }

void CWizardServiceAccountPage::ExchangeData(bool save) {
  if (save)
    m_password = m_passwordEdit->text().toStdU16String();
  else
    m_passwordEdit->setText(QString::fromStdU16String(m_password));
}

CComPtr<IAccountPicker> CWizardServiceAccountPage::Picker() const {
  CComPtr<IAccountPicker> picker = m_account->Picker();
  if (!picker) AtlThrow(E_NOINTERFACE);
  return picker;
}

void CWizardServiceAccountPage::OnInitDialog() {
  const bool again = Initialised;
  CWizardInteriorPage::OnInitDialog();
  if (again) {
    Modified = true;
    UpdateButtons(false);
  }
  CWaitCursor wait;
  Handle(this, [&] {
    SetOperation(IDS_OP_INIT_CONTROLS);
    InitControls();
    SetOperation(IDS_OP_INIT_DATA);
    LoadSettings();
  });
}

void CWizardServiceAccountPage::InitControls() {
  const CComPtr<IAccountPicker> picker = Picker();
  qn::Check(picker->put_OptionB(VARIANT_FALSE));
  qn::Check(picker->put_OptionC(VARIANT_TRUE));
  qn::Check(picker->put_OptionA(VARIANT_FALSE));
}

void CWizardServiceAccountPage::LoadSettings() {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  std::u16string account = Settings->Account;
  if (account.empty()) account = CurrentUserDisplayName();
  qn::Check(Picker()->put_AccountName(CComBSTR(account)));
  m_password = Settings->Password();
  ExchangeData(false);
  if (Initialised) {
    Modified = false;
    UpdateButtons(false);
  }
}

void CWizardServiceAccountPage::OnBrowse() {
  Handle(this, [&] {
    SetOperation(IDS_OP_BROWSING_DIRECTORY);
    qn::Check(Picker()->Browse());
  });
}

void CWizardServiceAccountPage::OnPasswordChanged() {
  if (!Initialised) return;
  Modified = true;
  UpdateButtons(false);
}

void CWizardServiceAccountPage::OnAccountChanged(const std::u16string& name, bool initialised) {
  if (!initialised || !Settings || name == Settings->Account) return;
  Modified = true;
  UpdateButtons(false);
}

CComPtr<IADs> CWizardServiceAccountPage::OpenAccountObject() const {
  CComBSTR path;
  qn::Check(Picker()->get_ADsPath(&path));
  const std::u16string ldap = u"LDAP://" + std::u16string(path.View());
  CComPtr<IADs> object;
  qn::Check(ADsOpenObject(ldap.c_str(), nullptr, nullptr, 0, IID_IADs, reinterpret_cast<void**>(&object)));
  return object;
}

CWizardServiceAccountPage::CheckedAccount CWizardServiceAccountPage::ValidateAccount() {
  ExchangeData(true);
  SetOperation(IDS_OP_CHECKING_MAIL_ADDRESS);
  CheckMailAddress();
  CheckedAccount account;
  {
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
  }
  // A wrong password must change nothing on the machine.
  SetOperation(IDS_OP_TESTING_CREDENTIALS);
  ProvePassword(account);
  SetOperation(IDS_OP_GRANTING_LAUNCH_RIGHTS);
  GrantLaunchPermission();
  SetOperation(IDS_OP_CHECKING_LOGON_RIGHT);
  EnsureServiceLogonRight();
  SetOperation(IDS_OP_TESTING_CREDENTIALS);
  TestCredentials(account);
  SetOperation(IDS_OP_CHECKING_REGISTRY_RIGHTS);
  CheckRegistryRights(account);
  return account;
}

void CWizardServiceAccountPage::CheckMailAddress() {
  VARIANT_BOOL hasMail = VARIANT_FALSE;
  qn::Check(Picker()->get_HasMailAddress(&hasMail));
  if (hasMail == VARIANT_FALSE) AtlThrow(kNoMailAddress);
}

void CWizardServiceAccountPage::ProvePassword(const CheckedAccount& account) {
  LogOn(account.samAccount, account.netbiosDomain, m_password, LOGON32_LOGON_NETWORK);
}

namespace {

CComPtr<IADsUser> UserOf(IADs* object) {
  CComPtr<IADsUser> user;
  const HRESULT hr = object->QueryInterface(IID_IADsUser, reinterpret_cast<void**>(&user));
  if (hr != E_NOINTERFACE) qn::Check(hr);
  return user;
}

}  // namespace

void CWizardServiceAccountPage::GrantLaunchPermission() {
  AddLaunchPermission(GetObjectSid(UserOf(OpenAccountObject())));
}

void CWizardServiceAccountPage::EnsureServiceLogonRight() {
  const std::vector<BYTE> sid = GetObjectSid(UserOf(OpenAccountObject()));
  if (HasServiceLogonRight(sid)) return;
  SetOperation(IDS_OP_GRANTING_LOGON_RIGHT);
  GrantServiceLogonRight(sid);
  CComBSTR name;
  qn::Check(Picker()->get_AccountName(&name));
  const std::u16string text = qn::MsFormat(qn::LoadModuleString(IDS_LOGON_RIGHT_GRANTED), name.View());
  TheApp().Services().prompter->Prompt(
      {this, IDS_LOGON_RIGHT_GRANTED, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK | MB_ICONEXCLAMATION});
}

void CWizardServiceAccountPage::TestCredentials(const CheckedAccount& account) {
  LogOn(account.samAccount, account.netbiosDomain, m_password, LOGON32_LOGON_SERVICE);
}

void CWizardServiceAccountPage::CheckRegistryRights(const CheckedAccount& account) {
  const CImpersonator impersonation(account.netbiosDomain, account.samAccount, m_password);
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMakersKey, 0, nullptr, 0, kKeyAccess, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  RegCloseKey(key);
}

void CWizardServiceAccountPage::GatherAccount(const CheckedAccount& account) {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  Settings->Account = account.account;
  Settings->SetPassword(m_password.c_str());
  Settings->UPNDomain = account.dnsDomain;
  Settings->SAMDomain = account.netbiosDomain;
  Settings->sAMAccount = account.samAccount;
  if (Initialised) {
    Modified = false;
    UpdateButtons(false);
  }
}

void CWizardServiceAccountPage::DropStaleConnection(const std::u16string& previousSamAccount) {
  if (Settings->sAMAccount != previousSamAccount || Settings->PasswordChanged()) Settings->Connection.Release();
}

bool CWizardServiceAccountPage::HasMapiProfile() {
  bool has = false;
  qn::ComGuard([&] {
    CComPtr<IFennickMailSession2> session;
    qn::Check(Settings->GetControl()->get_MailSession(&session));
    has = true;
  });
  return has;
}

void CWizardServiceAccountPage::ConnectAndSave() {
  SetOperation(IDS_OP_STARTING_SERVICE);
  Settings->GetControl();
  SetOperation(IDS_OP_CHECKING_PROFILE);
  if (!HasMapiProfile()) {
    SetOperation(IDS_OP_CREATING_PROFILE);
    qn::Check(Settings->GetControl()->CreateProfile());
    SetOperation(IDS_OP_TESTING_PROFILE);
    CComPtr<IFennickMailSession2> session;
    qn::Check(Settings->GetControl()->get_MailSession(&session));
  }
  SetOperation(IDS_OP_SAVING_SETTINGS);
  const CImpersonator impersonation(*this);
  Settings->Save();
}

int CWizardServiceAccountPage::OnWizardNext() {
  CWaitCursor wait;
  int answer = -1;
  Handle(this, [&] {
    if (!Settings) AtlThrow(E_UNEXPECTED);
    const std::u16string previous = Settings->sAMAccount;
    const CheckedAccount account = ValidateAccount();
    SetOperation(IDS_OP_GATHERING_DATA);
    GatherAccount(account);
    DropStaleConnection(previous);
    ConnectAndSave();
    answer = CWizardInteriorPage::OnWizardNext();
  });
  return answer;
}

// Nothing typed here reaches the settings unchecked: Back leaves them, and
// the connection, as they are.
int CWizardServiceAccountPage::OnWizardBack() { return CWizardInteriorPage::OnWizardBack(); }

bool CWizardServiceAccountPage::OnApply() {
  CWaitCursor wait;
  bool applied = false;
  Handle(this, [&] {
    if (!Settings) AtlThrow(E_UNEXPECTED);
    const std::u16string previous = Settings->sAMAccount;
    const CheckedAccount account = ValidateAccount();
    SetOperation(IDS_OP_GATHERING_DATA);
    GatherAccount(account);
    bool reactivate = false;
    if (Settings->sAMAccount != previous) {
      SetOperation(IDS_OP_DEACTIVATING_SERVICE);
      VARIANT_BOOL active = VARIANT_FALSE;
      qn::Check(Settings->GetControl()->get_Active(&active));
      if (active == VARIANT_TRUE) {
        qn::Check(Settings->GetControl()->put_Active(VARIANT_FALSE));
        reactivate = true;
      }
    }
    DropStaleConnection(previous);
    ConnectAndSave();
    if (reactivate) {
      SetOperation(IDS_OP_ACTIVATING_SERVICE);
      qn::Check(Settings->GetControl()->put_Active(VARIANT_TRUE));
    }
    applied = CWizardInteriorPage::OnApply();
  });
  return applied;
}
