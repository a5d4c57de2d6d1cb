// The page on which the administrator chooses the account the service runs
// under and types its password. Moving on (Next, Apply) first proves the
// account fit: a mail address, the password (before anything on the machine
// changes), the launch permission, the right to log on as a service, a
// service logon and write access to the product's key. Only then do the
// settings take the account, the service is connected (installed and moved
// to the account as needed), its mail profile made sure of, and the settings
// saved as the service account. Back stores nothing.
#pragma once

#include <string>

#include "ActiveDs.h"
#include "CComPtr.h"
#include "CPagePtr.h"
#include "CWizardInteriorPage.h"

class CAccount;
class QLineEdit;
struct IAccountPicker;

class CWizardServiceAccountPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardServiceAccountPage(bool wizardMode);

  // The logging page.
  CWizardPage* CreateNextPage() override;
  bool IsValid() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnApply() override;
  bool ApplyIsPermanent() const override { return true; }
  bool OnQueryCancel() override;
  void ExchangeData(bool save) override;

 private:
  // What the checks found out about the chosen account; the settings take
  // it once every check passed.
  struct CheckedAccount {
    std::u16string account;  // as the picker shows it
    std::u16string samAccount;
    std::u16string dnsDomain;      // of the account's directory object
    std::u16string netbiosDomain;  // the same domain's NetBIOS name
  };

  CComPtr<IAccountPicker> Picker() const;
  void InitControls();
  void LoadSettings();
  void OnBrowse();
  void OnPasswordChanged();
  // `initialised`: as the page was when the picker raised the change.
  void OnAccountChanged(const std::u16string& name, bool initialised);

  CheckedAccount ValidateAccount();
  CComPtr<IADs> OpenAccountObject() const;
  void CheckMailAddress();
  void ProvePassword(const CheckedAccount& account);
  void GrantLaunchPermission();
  void EnsureServiceLogonRight();
  void TestCredentials(const CheckedAccount& account);
  void CheckRegistryRights(const CheckedAccount& account);
  void GatherAccount(const CheckedAccount& account);
  // The connection is dropped when the account or its password changed, so
  // that the next one moves the service to them.
  void DropStaleConnection(const std::u16string& previousSamAccount);
  // Connects (installing and moving the service as needed), makes sure of
  // the service's mail profile and saves the settings as the service account.
  void ConnectAndSave();
  bool HasMapiProfile();

  std::u16string m_password;
  CPagePtr<CWizardPage> m_next;
  CAccount* m_account;
  QLineEdit* m_passwordEdit;
};
