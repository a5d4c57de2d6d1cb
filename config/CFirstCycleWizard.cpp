#include "CFirstCycleWizard.h"

#include "CWizardIntroPage.h"

CFirstCycleWizard::CFirstCycleWizard(QWidget* parent) : CWizard(Form::kWizard, parent) {}

CWizardPage* CFirstCycleWizard::CreateFirstPage() { return new CWizardIntroPage(true); }
