/*
 * Gives wizard pages without a header fixed answers, no way back and no help topic, and enlarges
 * the title where control c1000 exists.
 */
#include "CWizardExteriorPage.h"

#include <QFont>

bool CWizardExteriorPage::CanGoBack() { return false; }
DWORD CWizardExteriorPage::GetHelpContextId() { return 0; }
std::u16string CWizardExteriorPage::GetHelpFile() { return {}; }

void CWizardExteriorPage::OnInitDialog() {
  CWizardPage::OnInitDialog();
  if (auto* title = findChild<QWidget*>(QStringLiteral("c1000"))) {
    QFont font(QStringLiteral("Verdana"), 12);
    font.setWeight(QFont::ExtraBold);
    title->setFont(font);
  }
}
