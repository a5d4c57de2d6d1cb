/*
 * Supplies neutral help answers, zero and empty, which derived pages may override.
 */
#include "CWizardInteriorPage.h"

DWORD CWizardInteriorPage::GetHelpContextId() { return 0; }
std::u16string CWizardInteriorPage::GetHelpFile() { return {}; }
