// The error box every failure of the program ends in: the step, the code,
// the system's description of the code and a recommendation.
#pragma once

#include <string>

#include "Win32Types.h"

class QWidget;
class CWizardPage;

// The text of the code (MAPI's for one of MAPI's codes, else the system's),
// or string 113 when neither has one.
std::u16string FormatSystemError(HRESULT hr);
// The recommendation for the code; for a missing privilege it names the user
// running the program.
std::u16string GetErrorRecommendation(HRESULT hr);
// The program's own error text (string 114) for the step and code.
std::u16string LocalErrorText(HRESULT hr, const std::u16string& operation);
// Shows the error box with `text`, owned by `window` (or by no window).
void ShowErrorBox(QWidget* window, const std::u16string& text);
// Shows the box in the program's own layout with the given step, without
// asking the service; nothing for a success code.
void ReportErrorText(HRESULT hr, QWidget* window, const std::u16string& operation);

// Whether the sheet of `page` may close on Cancel: at once in the maintenance
// sheet, after the administrator says Yes in the wizard.
bool QueryCancelWizard(CWizardPage* page);
