// The service account's setup without a page or a service: the checks over
// the machine's directory, LSA and registry, driven through a picker of the
// test's own. What the page's tests see through the page (a missing mail
// address, a wrong password, the service moved to the account) is left to
// them; here the checks that pass, the last one failing after the rights are
// granted, and a picker that offers no interface.
#include <QString>
#include <optional>

#include "AccountPicker.h"
#include "AccountRights.h"
#include "Atl.h"
#include "CServiceAccountSetup.h"
#include "CSettingsHolder.h"
#include "CTarvSettings.h"
#include "ComGuard.h"
#include "ConfigFixture.h"
#include "Directory.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

constexpr char16_t kPassword[] = u"Setup-Password-1";

// A picker that shows one account of the directory, as the page's picker
// does once the account is typed.
class CFixedPicker : public CComObjectRootEx<CComMultiThreadModel>, public IAccountPicker {
 public:
  BEGIN_COM_MAP(CFixedPicker)
    COM_INTERFACE_ENTRY(IAccountPicker)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  std::u16string shown;
  std::u16string path;
  bool hasMail = true;

  STDMETHODIMP get_AccountName(BSTR* value) override { return CComBSTR(shown).CopyTo(value); }
  STDMETHODIMP get_ADsPath(BSTR* value) override { return CComBSTR(path).CopyTo(value); }
  STDMETHODIMP get_HasMailAddress(VARIANT_BOOL* value) override {
    *value = hasMail ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_OptionA(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_OptionA(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_OptionB(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_OptionB(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_OptionC(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_OptionC(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP put_AccountName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_EntryKind(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP Browse() override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

class ServiceAccountSetup : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    KeepOutOfTheRoot(kPassword);
  }

  // Settings that hold another account, and a picker showing a new account
  // of the directory.
  void Prepare(const char16_t* samAccount) {
    m_account = qn::Directory::Open().AddAccount({.samAccountName = samAccount}, kPassword);
    m_settings.emplace();
    m_settings->Account = u"svc-before";
    m_settings->sAMAccount = u"svc-before";
    m_settings->SetPassword(u"Before-Password-1");
    m_holder.Settings = &*m_settings;
    m_holder.Operation.clear();
    CComObject<CFixedPicker>* picker = nullptr;
    ASSERT_EQ(CComObject<CFixedPicker>::CreateInstance(&picker), S_OK);
    m_picker = picker;
    picker->shown = u"Setup Account";
    picker->path = m_account.distinguishedName;
    m_prompter->shown.clear();
  }

  qn::DirectoryAccount m_account;
  std::optional<CTarvSettings> m_settings;
  CSettingsHolder m_holder;
  CComPtr<IAccountPicker> m_picker;
};

// The checks in their order: the account's rights are granted (the logon
// right with its message, owned by no window here) before its service logon
// and its write access to the product's key are proved, and only an account
// that passed them all reaches the settings.
TEST_F(ServiceAccountSetup, TheSettingsTakeOnlyAnAccountThatPassedEveryCheck) {
  const struct {
    const char16_t* account;
    bool keyDenied;
    bool pickerOffered;
    HRESULT code;
    UINT operation;  // of the step that failed
    bool granted;
  } cases[] = {
      {u"svc-passes", false, true, S_OK, 0, true},
      {u"svc-keyless", true, true, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), IDS_OP_CHECKING_REGISTRY_RIGHTS, true},
      {u"svc-unpicked", false, false, E_NOINTERFACE, IDS_OP_CHECKING_MAIL_ADDRESS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.account).toStdString());
    ASSERT_NO_FATAL_FAILURE(Prepare(c.account));
    if (c.keyDenied) {
      const std::u16string identity = u"TARVEL\\" + std::u16string(c.account);
      ASSERT_EQ(
          qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd", identity.c_str(), qn::kRegDenyWrite),
          ERROR_SUCCESS);
    }
    CComPtr<IAccountPicker> offered = c.pickerOffered ? m_picker : nullptr;
    CServiceAccountSetup setup(
        m_holder, [offered] { return offered; }, kPassword, nullptr);
    EXPECT_EQ(qn::ComGuard([&] { setup.CheckAndGather(); }), c.code);
    if (FAILED(c.code)) {
      EXPECT_EQ(m_holder.Operation, qn::LoadModuleString(c.operation));
    }

    EXPECT_EQ(HasServiceLogonRight(m_account.objectSid), c.granted);
    if (c.granted) {
      ASSERT_EQ(m_prompter->shown.size(), 1u);
      EXPECT_EQ(m_prompter->shown[0].owner, nullptr);
      EXPECT_EQ(m_prompter->shown[0].text,
                u"The account Setup Account has been granted the Log On As A Service right on this computer.");
    } else {
      EXPECT_TRUE(m_prompter->shown.empty());
    }
    const bool taken = SUCCEEDED(c.code);
    EXPECT_EQ(m_settings->Account, taken ? u"Setup Account" : u"svc-before");
    EXPECT_EQ(m_settings->sAMAccount, taken ? std::u16string(c.account) : u"svc-before");
    EXPECT_EQ(m_settings->Password(), taken ? kPassword : u"Before-Password-1");
    EXPECT_EQ(m_settings->SAMDomain, taken ? u"TARVEL" : u"");
    EXPECT_EQ(m_settings->UPNDomain, taken ? u"tarvel.local" : u"");
  }
}

TEST_F(ServiceAccountSetup, NeedsTheRunsSettings) {
  CSettingsHolder none;
  EXPECT_EQ(qn::ComGuard([&] {
              CServiceAccountSetup(
                  none, [] { return CComPtr<IAccountPicker>(); }, kPassword, nullptr);
            }),
            E_UNEXPECTED);
}

}  // namespace
