// The first page of the first-cycle wizard: the welcome.
#pragma once

#include "CPagePtr.h"
#include "CWizardExteriorPage.h"

class CWizardIntroPage : public CWizardExteriorPage {
  Q_OBJECT

 public:
  explicit CWizardIntroPage(bool wizardMode);

  // The service-account page.
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  bool OnQueryCancel() override;
  // Takes a running, configured service out of work before the wizard
  // configures it; a failure is reported and the page opens all the same.
  void OnInitDialog() override;

 private:
  void DeactivateService();

  CPagePtr<CWizardPage> m_next;
};
