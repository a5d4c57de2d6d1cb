/*
 * Closes the wizard by switching the service to unattended processing. The constructor fills an
 * exterior page, and the short overrides tell the sheet that no page follows, that Cancel is
 * unavailable and that Finish replaces Next. OnWizardFinish then does the real work through the
 * service's control object, and its return value tells whether all of it succeeded.
 */
#include "CWizardOutroPage.h"

#include "CAtlException.h"
#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "ComGuard.h"
#include "ExteriorPageLayout.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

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
// The base UpdateButtons does not need this answer in wizard mode: UseFinishButton and IsFinish
// are both true here, so they decide which button shows, is enabled and is the default.
bool CWizardOutroPage::IsValid() { return false; }
bool CWizardOutroPage::CanCancel() { return false; }
bool CWizardOutroPage::IsFinish() { return true; }
bool CWizardOutroPage::UseFinishButton() { return true; }
DWORD CWizardOutroPage::GetHelpContextId() { return 1016; }
std::u16string CWizardOutroPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

bool CWizardOutroPage::OnWizardFinish() {
  bool finished = false;
  CWizard* sheet = Sheet();
  // A failure inside the guarded block comes back as hr, and the steps after it are skipped.
  const HRESULT hr = qn::ComGuard([&] {
    CWaitCursor wait;
    CWizardExteriorPage::OnWizardFinish();
    SetOperation(IDS_OP_CONFIGURING_BACKGROUND);
    if (sheet) sheet->hide();
    if (!Settings) AtlThrow(E_UNEXPECTED);
    CComPtr<ITarvelControl> control = Settings->GetControl();
    qn::Check(control->put_ContinuousMode(VARIANT_TRUE));
    qn::Check(control->put_AnalysisMode(VARIANT_FALSE));
    qn::Check(control->put_Active(VARIANT_TRUE));
    qn::Check(control->put_WizardCompleted(VARIANT_TRUE));
    TheApp().Services().prompter->Prompt({this, IDS_BACKGROUND_NOTICE, qn::LoadModuleString(IDS_PRODUCT_NAME),
                                          qn::LoadModuleString(IDS_BACKGROUND_NOTICE), MB_OK | MB_ICONINFORMATION});
    // Reached only when every step above succeeded; otherwise the caller gets false.
    finished = true;
  });
  // The sheet was hidden before the service calls, so it must be visible again before ReportError
  // uses this page as its parent.
  if (FAILED(hr) && sheet) sheet->show();
  ReportError(this, hr);
  return finished;
}
