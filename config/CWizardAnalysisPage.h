// The wizard's choice between analysing the selected mailboxes first and
// processing them at once. It also carries the estimate-or-full choice of the
// compression analysis, whose radios stay hidden: the page writes back what
// it read from the service.
#pragma once

#include <optional>

#include "CPagePtr.h"
#include "CWizardInteriorPage.h"

class QButtonGroup;
class QLabel;
class QRadioButton;

class CWizardAnalysisPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardAnalysisPage(bool wizardMode);

  // The mailbox selection page.
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnApply() override;
  bool OnQueryCancel() override;
  void ExchangeData(bool save) override;

 private:
  void LoadSettings();
  void UpdateControls();
  // The choices into the settings and the service, then the service's save.
  void SaveSettings();

  int m_action = 0;  // 0: analyse, 1: process
  int m_method = 0;  // 0: estimate, 1: full analysis
  // Whether the method was read from the service: only then is it written
  // back, so that a failed read never becomes a choice nobody made.
  bool m_methodRead = false;
  std::u16string m_hint;
  CPagePtr<CWizardPage> m_next;

  QButtonGroup* m_actionGroup;
  QButtonGroup* m_methodGroup;
  QRadioButton* m_estimateRadio;
  QRadioButton* m_fullRadio;
  QLabel* m_hintLabel;
};
