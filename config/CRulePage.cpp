#include "CRulePage.h"

#include "CTarvSettings.h"
#include "ComGuard.h"
#include "QnTarvConfigIds.h"
#include "ServiceOptions.h"

void CRulePage::OnInitDialog() {
  CWizardInteriorPage::OnInitDialog();
  SetOperation(IDS_OP_INIT_CONTROLS);
  if (FAILED(Handle(this, [&] { InitControls(); }))) return;
  SetOperation(IDS_OP_INIT_DATA);
  const HRESULT loaded = Handle(this, [&] { LoadSettings(); });
  SetOperation(IDS_OP_CHECKING_NEXT);
  // The fields follow their boxes even when the settings could not be read
  // (its one box has said so): a field beside an unticked rule is not usable.
  if (FAILED(loaded)) {
    qn::ComGuard([&] { UpdateControls(); });
    return;
  }
  Handle(this, [&] { UpdateControls(); });
}

void CRulePage::OnUserChange() {
  SetOperation(IDS_OP_CHECKING_NEXT);
  Handle(this, [&] {
    if (Initialised) {
      Modified = true;
      UpdateButtons(false);
    }
    UpdateControls();
  });
}

bool CRulePage::Save() {
  // A ticked rule whose field holds no number would be saved as 0 days.
  if (!IsValid()) return false;
  SetOperation(IDS_OP_GATHERING_DATA);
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
