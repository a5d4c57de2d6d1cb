// The kind of the wizard's first and last pages: no header, the watermark
// beside them, and a large title (control 1000) when the page has one.
#pragma once

#include "CWizardPage.h"

class CWizardExteriorPage : public CWizardPage {
  Q_OBJECT

 public:
  using CWizardPage::CWizardPage;

  bool CanGoBack() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  void OnInitDialog() override;
};
