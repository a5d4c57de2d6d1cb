#include "CMaintenanceSheet.h"

#include <initializer_list>

CMaintenanceSheet::CMaintenanceSheet(QWidget* parent) : CWizard(Form::kSheet, parent) { resize(560, 440); }

// The pages leave the tabs before they go, hidden so that no tab is
// activated on the way.
CMaintenanceSheet::~CMaintenanceSheet() {
  hide();
  while (GetPageCount() > 0) RemovePage(GetPageCount() - 1);
}

void CMaintenanceSheet::Start() {
  if (GetPageCount() == 0) {
    for (CWizardPage* page :
         std::initializer_list<CWizardPage*>{&m_status, &m_account, &m_logging, &m_mailboxes, &m_messages,
                                             &m_bestPractices, &m_statistics, &m_test, &m_about}) {
      page->Settings = Settings;
      page->WizardMode = false;
      AddPage(page);
    }
  }
  CWizard::Start();
}
