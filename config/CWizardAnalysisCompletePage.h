// The page after a pass (dialog 156): the pass's final statistics; after an
// analysis the choice between processing with these settings and changing
// them (back through the mailbox and option pages to a new analysis); after
// processing only the note that the store has been compressed. The pages
// before it are gone, so there is no way back.
#pragma once

#include "CPagePtr.h"
#include "CWizardInteriorPage.h"

class CRunStatistics;
class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

class CWizardAnalysisCompletePage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardAnalysisCompletePage(bool wizardMode);
  ~CWizardAnalysisCompletePage() override;

  bool IsValid() override;
  bool CanGoBack() override;
  bool CanCancel() override;
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  bool OnQueryCancel() override;
  void ExchangeData(bool save) override;
  // "View Log...": the product log after processing, the analysis log after
  // an analysis, through the shell; a failure shows nothing.
  void OnViewLog();

  CRunStatistics* Statistics() const { return m_statistics; }

  // A processing pass came before (set by the run page).
  bool processing = false;
  // 0: process with these settings, 1: change the settings.
  int nextStep = 0;

 private:
  void InitControls();
  void UpdateStatistics();

  CRunStatistics* m_statistics = nullptr;
  QPushButton* m_viewLog = nullptr;
  QGroupBox* m_nextGroup = nullptr;
  QButtonGroup* m_choices = nullptr;
  QRadioButton* m_process = nullptr;
  QRadioButton* m_change = nullptr;
  CPagePtr<CWizardPage> m_next;
};
