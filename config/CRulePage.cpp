#include "CRulePage.h"

#include "CTarvSettings.h"
#include "ServiceOptions.h"

void CRulePage::OnInitDialog() {
  CWizardInteriorPage::OnInitDialog();
  SetOperation(185);  // "Initializing dialog controls"
  if (FAILED(Handle(this, [&] { InitControls(); }))) return;
  SetOperation(186);  // "Initializing dialog data"
  if (FAILED(Handle(this, [&] { LoadSettings(); }))) return;
  SetOperation(189);  // "Checking Next button enabling"
  Handle(this, [&] { UpdateControls(); });
}

void CRulePage::OnUserChange() {
  SetOperation(189);
  Handle(this, [&] {
    if (Initialised) {
      Modified = true;
      UpdateButtons(false);
    }
    UpdateControls();
  });
}

bool CRulePage::Save() {
  SetOperation(187);  // "Gathering dialog data"
  const HRESULT hr = qn::ComGuard([&] { SaveSettings(); });
  if (FAILED(hr)) {
    // Options set before the failure would stay in the running service and
    // go to the registry with the next save by anyone.
    RestoreSavedConfiguration(Settings);
  }
  ReportError(this, hr);
  return SUCCEEDED(hr);
}

int CRulePage::OnWizardNext() { return Save() ? CWizardInteriorPage::OnWizardNext() : -1; }
int CRulePage::OnWizardBack() { return Save() ? CWizardInteriorPage::OnWizardBack() : -1; }
bool CRulePage::OnApply() { return Save() && CWizardInteriorPage::OnApply(); }

bool CRulePage::OnQueryCancel() { return QueryCancelUnderHandler(); }

std::u16string CRulePage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
