#include "CWizardOutroPage.h"

#include "ExteriorPageLayout.h"

CWizardOutroPage::CWizardOutroPage(bool wizardMode) : CWizardExteriorPage(162, wizardMode) {
  LayOutExteriorPage(
      this, QStringLiteral("The Quenmar Tarvel has been successfully configured."),
      {{"background", QStringLiteral("Quenmar Tarvel will continue to process mailboxes in the background as a service "
                                     "without any further action or your part.")},
       {"rerun", QStringLiteral("Re-run this application to update your settings or monitor the "
                                "status of Quenmar Tarvel.")}},
      {"finish", QStringLiteral("Click Finish to complete this Wizard")});
}

CWizardPage* CWizardOutroPage::CreateNextPage() { return nullptr; }
bool CWizardOutroPage::IsValid() { return false; }
bool CWizardOutroPage::CanCancel() { return false; }
bool CWizardOutroPage::IsFinish() { return true; }
bool CWizardOutroPage::UseFinishButton() { return true; }
DWORD CWizardOutroPage::GetHelpContextId() { return 1016; }
std::u16string CWizardOutroPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
