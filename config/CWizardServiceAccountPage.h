// The page on which the administrator chooses the account the service runs
// under and types its password. Moving on (Next, Apply) runs the account's
// setup (CServiceAccountSetup): the checks that prove the account fit, the
// settings taking it, and the service moved to it and the settings saved;
// the page only marks itself applied once the settings took the account.
// Back stores nothing.
#pragma once

#include <functional>
#include <string>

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
  CComPtr<IAccountPicker> Picker() const;
  void InitControls();
  void LoadSettings();
  void OnBrowse();
  void OnPasswordChanged();
  // `initialised`: as the page was when the picker raised the change.
  void OnAccountChanged(const std::u16string& name, bool initialised);
  // Under a wait cursor, the setup of the account and password typed (the
  // sheet's Apply with `keepProcessing`), then `moveOn`; a failure is
  // reported and skips what is left.
  void RunSetup(bool keepProcessing, const std::function<void()>& moveOn);

  std::u16string m_password;
  CPagePtr<CWizardPage> m_next;
  CAccount* m_account;
  QLineEdit* m_passwordEdit;
};
