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
};
