/*
 * Shows a program icon, a version line, an ownership notice and a fixed warning on a single page.
 * The constructor builds the labels, leaving the version and ownership ones empty. OnInitDialog
 * and OnSetActive both call FillTexts, which sets the two public strings and has ExchangeData copy
 * them into those labels.
 */
#include "CWizardAboutPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ProgramBitmaps.h"
#include "QnTarvConfigIds.h"

namespace {

constexpr char16_t kProductName[] = u"Quenmar Tarvel";
// The same version as the program's version resource.
constexpr char16_t kProductVersion[] = u"1.1.1207.3325";
constexpr char16_t kOwnershipNotice[] = u"Copyright \u00A9 Quenmar Ltd. All rights reserved.";

// The label is created without a parent; adding it to a layout already installed on the page makes
// the page its owner, so callers need not delete it.
QLabel* AddLabel(QVBoxLayout* layout, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace

CWizardAboutPage::CWizardAboutPage(bool wizardMode) : CWizardInteriorPage(166, wizardMode) {
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  auto* icon = AddLabel(layout, "icon");
  icon->setPixmap(ProgramBitmap(kProgramIcon));
  m_version = AddLabel(layout, "c1088");
  m_ownership = AddLabel(layout, "c1089");
  layout->addSpacing(12);
  // The pointer is not kept because this text never changes.
  AddLabel(layout, "warning",
           QStringLiteral("Warning: this program is protected by copyright law and international treaties.\n"
                          "Unauthorised copying or distribution of it, or of any part of it, is prosecuted."));
  layout->addStretch(1);
}

CWizardPage* CWizardAboutPage::CreateNextPage() { return nullptr; }
DWORD CWizardAboutPage::GetHelpContextId() { return 1000; }
std::u16string CWizardAboutPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

void CWizardAboutPage::OnInitDialog() {
  CWizardInteriorPage::OnInitDialog();
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { FillTexts(); });
}

void CWizardAboutPage::OnSetActive() {
  CWizardInteriorPage::OnSetActive();
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { FillTexts(); });
}

void CWizardAboutPage::FillTexts() {
  // The leading std::u16string is needed, since two character arrays cannot be joined with +.
  versionText = std::u16string(kProductName) + u" - " + kProductVersion;
  ownershipText = kOwnershipNotice;
  ExchangeData(false);
}

// Towards the dialog only: the texts are not the administrator's to edit.
void CWizardAboutPage::ExchangeData(bool save) {
  // Saving leaves both strings as they were.
  if (save) return;
  m_version->setText(QString::fromStdU16String(versionText));
  m_ownership->setText(QString::fromStdU16String(ownershipText));
}
