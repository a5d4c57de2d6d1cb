// The housekeeping rules (dialog 146, the "Best Practices" tab of the
// maintenance sheet): which old sent, deleted, junk, calendar and task items
// the service removes for good; the options of the engine's housekeeping in
// the service. In the wizard Next leads to the analysing page or, without
// the analysis first, to the process-mailboxes page.
#pragma once

#include <functional>

#include "CPagePtr.h"
#include "CRulePage.h"
#include "CountRule.h"

class CWizardProcessMailboxesPage;

class CWizardBestPractisesPage : public CRulePage {
  Q_OBJECT

 public:
  explicit CWizardBestPractisesPage(bool wizardMode);
  ~CWizardBestPractisesPage() override;

  CWizardPage* CreateNextPage() override;
  bool IsValid() override;
  DWORD GetHelpContextId() override;
  void ExchangeData(bool save) override;

  void InitControls() override;
  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;

  bool RemoveSentItems = false;
  LONG SentItems = 0;
  bool RemoveSentAttachments = false;
  bool RemoveDeletedItems = false;
  LONG DeletedItems = 0;
  bool RemoveJunkEmail = false;
  LONG Junk = 0;
  bool RemoveOldAppointments = false;
  LONG OldAppointments = 0;
  bool RemoveCompletedTasks = false;
  LONG CompletedTasks = 0;

  // Makes the page that analyses first when set; the analysing run page
  // otherwise.
  std::function<CWizardPage*()> newAnalysingPage;

 private:
  std::vector<CountRule> Rules() const;

  CPagePtr<CWizardPage> m_analysingPage;
  CPagePtr<CWizardProcessMailboxesPage> m_processPage;
  CountRule m_sent, m_sentAttachments, m_deleted, m_junk, m_appointments, m_tasks;
};
