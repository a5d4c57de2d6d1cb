// The sheet the program shows once the first-cycle wizard has been completed:
// the pages as tabs, in sheet mode, with OK, Cancel, Apply and Help. The sheet
// owns its pages; each is built when the sheet is and initialised when its
// tab is first shown.
#pragma once

#include "CWizard.h"
#include "CWizardAboutPage.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardServiceAccountPage.h"
#include "CWizardStatusPage.h"
#include "CWizardTestSettingsPage.h"

class CMaintenanceSheet : public CWizard {
  Q_OBJECT

 public:
  explicit CMaintenanceSheet(QWidget* parent = nullptr);
  ~CMaintenanceSheet() override;

  // Hands every page the settings and adds them in tab order, then shows the
  // sheet on its first tab.
  void Start() override;

 private:
  // In tab order.
  CWizardStatusPage m_status{false};
  CWizardServiceAccountPage m_account{false};
  CWizardLoggingPage m_logging{false};
  CWizardMailboxPage m_mailboxes{false};
  CWizardAttachmentsPage m_messages{false};
  CWizardBestPractisesPage m_bestPractices{false};
  CWizardTestSettingsPage m_statistics{false};
  CWizardAnalysingMailboxesPage m_test{false};
  CWizardAboutPage m_about{false};
};
