/*
 * Welcomes the user and, while the page opens, switches the service inactive and stops it. That
 * happens only where the service is installed and already runs as the configured account. Settings
 * must be set before OnInitDialog; without it DeactivateService throws, and Handle catches the
 * failure. The next page is made on request and kept in m_next.
 */
#include "CWizardIntroPage.h"

#include "CAtlException.h"
#include "CServiceControlMgr.h"
#include "CTarvSettings.h"
#include "CWizardServiceAccountPage.h"
#include "ExteriorPageLayout.h"
#include "QnTarvConfigIds.h"

CWizardIntroPage::CWizardIntroPage(bool wizardMode) : CWizardExteriorPage(136, wizardMode) {
  LayOutExteriorPage(
      this, QStringLiteral("Welcome to Quenmar Tarvel"),
      {{"purpose", QStringLiteral("Quenmar Tarvel is a great way to keep your Exchange Stores smaller, faster and "
                                  "easier to manage.")},
       {"guide", QStringLiteral("This Wizard will guide you through the simple steps required to "
                                "configure the product.")}},
      {"continue", QStringLiteral("Click Next to continue")});
}

CWizardPage* CWizardIntroPage::CreateNextPage() { return m_next.Reset(new CWizardServiceAccountPage(true)); }

DWORD CWizardIntroPage::GetHelpContextId() { return 1010; }
std::u16string CWizardIntroPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

bool CWizardIntroPage::OnQueryCancel() { return QueryCancelUnderHandler(); }
void CWizardIntroPage::OnInitDialog() {
  CWizardExteriorPage::OnInitDialog();
  Handle(this, [&] {
    SetOperation(IDS_OP_DEACTIVATING_SERVICE);
    DeactivateService();
  });
}

void CWizardIntroPage::DeactivateService() {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  if (!IsServiceInstalled()) return;
  bool readable = false;
  // A service that does not yet run as the configured account is left to the
  // service-account page, which reconfigures it.
  if (!Settings->IsServiceAccountCurrent(readable)) return;
  {
    // The inner block lets go of this pointer before the connection is released and the service
    // stopped, so no local reference to the control outlives them.
    CComPtr<ITarvelControl> control = Settings->GetControl();
    qn::Check(control->put_Active(VARIANT_FALSE));
  }
  Settings->Connection.Release();
  StopConfigService();
}
