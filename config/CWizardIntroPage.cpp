#include "CWizardIntroPage.h"

#include "ErrorReporting.h"
#include "ExteriorPageLayout.h"

CWizardIntroPage::CWizardIntroPage(bool wizardMode) : CWizardExteriorPage(136, wizardMode) {
  LayOutExteriorPage(
      this, QStringLiteral("Welcome to Quenmar Tarvel"),
      {{"purpose", QStringLiteral("Quenmar Tarvel is a great way to keep your Exchange Stores smaller, faster and "
                                  "easier to manage.")},
       {"guide", QStringLiteral("This Wizard will guide you through the simple steps required to "
                                "configure the product.")}},
      {"continue", QStringLiteral("Click Next to continue")});
}

// The service-account page follows once it exists; until then the welcome
// is the whole wizard.
CWizardPage* CWizardIntroPage::CreateNextPage() { return nullptr; }

DWORD CWizardIntroPage::GetHelpContextId() { return 1010; }
std::u16string CWizardIntroPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

bool CWizardIntroPage::OnQueryCancel() {
  bool close = false;
  Handle(this, [&] { close = QueryCancelWizard(this); });
  return close;
}
