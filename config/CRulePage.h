// The kind of the pages that edit the engine's options in the service (the
// message and housekeeping rules): their initialisation steps, saving when
// the page is left by Next, Back or Apply, and a change by the user marking
// the page modified. A save that fails part-way puts the service's options
// back as last saved, so that no half-set rule is processed or saved later.
#pragma once

#include <string>

#include "CWizardInteriorPage.h"

class CRulePage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  using CWizardInteriorPage::CWizardInteriorPage;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnApply() override;
  bool OnQueryCancel() override;
  std::u16string GetHelpFile() override;

  virtual void InitControls() = 0;
  virtual void LoadSettings() = 0;
  // Sets every option in the service, then saves the configuration.
  virtual void SaveSettings() = 0;
  virtual void UpdateControls() = 0;

 protected:
  // A box, field or slider changed by the user.
  void OnUserChange();

 private:
  // SaveSettings under operation "Gathering dialog data"; false after a
  // reported failure.
  bool Save();
};
