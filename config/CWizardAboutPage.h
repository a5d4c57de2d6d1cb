// The last tab of the maintenance sheet (dialog 166): the product's name and
// version and its ownership notice. It reads nothing from the service and has
// nothing to save, so it never holds back OK or Apply.
#pragma once

#include <string>

#include "CWizardInteriorPage.h"

class QLabel;

class CWizardAboutPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardAboutPage(bool wizardMode);

  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  void OnInitDialog() override;
  void OnSetActive() override;
  void ExchangeData(bool save) override;

  void FillTexts();

  std::u16string versionText;
  std::u16string ownershipText;

 private:
  QLabel* m_version = nullptr;
  QLabel* m_ownership = nullptr;
};
