// The last page of the first-cycle wizard: Finish only.
#pragma once

#include "CWizardExteriorPage.h"

class CWizardOutroPage : public CWizardExteriorPage {
  Q_OBJECT

 public:
  explicit CWizardOutroPage(bool wizardMode);

  CWizardPage* CreateNextPage() override;
  bool IsValid() override;
  bool CanCancel() override;
  bool IsFinish() override;
  bool UseFinishButton() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  // Switches continuous processing on in the service and only then marks the
  // wizard completed, so that the flag never stands for a service that does
  // not run. After a failure the wizard is shown again before the error box
  // and stays open for another try.
  bool OnWizardFinish() override;
};
