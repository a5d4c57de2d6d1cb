// The kind of the wizard's inner pages: the sheet shows their header title and
// subtitle in the strip above them.
#pragma once

#include <string>

#include "CWizardPage.h"

class CWizardInteriorPage : public CWizardPage {
  Q_OBJECT

 public:
  using CWizardPage::CWizardPage;

  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  std::u16string headerTitle;
  std::u16string headerSubTitle;
};
