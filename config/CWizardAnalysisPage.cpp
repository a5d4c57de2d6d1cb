/*
 * Lets the user choose between analysing and processing the selected mailboxes, and keeps that
 * choice in the settings object. Values move between the widgets and the members through
 * ExchangeData: LoadSettings fills them from the settings and the service, UpdateControls
 * refreshes the hint after a click, and SaveSettings stores them. Both Next and Back save before
 * the base class moves on. The work runs under Handle, with result variables preset to the failure
 * answer.
 */
#include "CWizardAnalysisPage.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CAtlException.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizardMailboxPage.h"
#include "QnTarvConfigIds.h"
#include "ServiceOptions.h"
#include "StringTable.h"

namespace {

// The index becomes the radio's id in the group and so the value ReadGroup returns, while id only
// forms the object name: 1030 gives "c1030".
QRadioButton* Radio(QWidget* page, QButtonGroup* group, int id, int index, const char* text) {
  auto* radio = new QRadioButton(QString::fromUtf8(text), page);
  radio->setObjectName(QStringLiteral("c%1").arg(id));
  group->addButton(radio, index);
  return radio;
}

// The checked radio's index in its group; -1 for none.
void ReadGroup(QButtonGroup* group, int& index) { index = group->checkedId(); }

// An index without a radio, such as the -1 that ReadGroup yields for an unchecked group, changes
// nothing.
void WriteGroup(QButtonGroup* group, int index) {
  if (QAbstractButton* radio = group->button(index)) radio->setChecked(true);
}

}  // namespace

CWizardAnalysisPage::CWizardAnalysisPage(bool wizardMode) : CWizardInteriorPage(151, wizardMode) {
  headerTitle = qn::LoadModuleString(IDS_ANALYSIS_TITLE);
  headerSubTitle = qn::LoadModuleString(IDS_ANALYSIS_SUBTITLE);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 12, 24, 12);
  m_actionGroup = new QButtonGroup(this);
  layout->addWidget(Radio(this, m_actionGroup, 1030, 0, "Analyse selected mailboxes"));
  layout->addWidget(Radio(this, m_actionGroup, 1032, 1, "Process selected mailboxes"));
  // All four radios have the page as parent, so it takes two groups to keep the two choices
  // exclusive independently of each other.
  m_methodGroup = new QButtonGroup(this);
  m_estimateRadio = Radio(this, m_methodGroup, 1048, 0, "Compression estimate(Fast)");
  m_fullRadio = Radio(this, m_methodGroup, 1049, 1, "Full compression analysis (Slow)");
  // Created hidden and never shown.
  m_estimateRadio->hide();
  m_fullRadio->hide();
  layout->addWidget(m_estimateRadio);
  layout->addWidget(m_fullRadio);
  layout->addSpacing(12);
  m_hintLabel = new QLabel(QStringLiteral("Click Next to analyse the selected mailboxes now"), this);
  m_hintLabel->setObjectName(QStringLiteral("c1050"));
  m_hintLabel->setWordWrap(true);
  layout->addWidget(m_hintLabel);
  layout->addStretch(1);
  // Seeds the member with the label's text, so that an ExchangeData(false) made before
  // UpdateControls does not blank the label.
  m_hint = m_hintLabel->text().toStdU16String();
  // idClicked is raised by clicks and not by setChecked, so WriteGroup can set the radios without
  // coming back in here.
  connect(m_actionGroup, &QButtonGroup::idClicked, this, [this](int) {
    Handle(this, [&] {
      SetOperation(IDS_OP_CHECKING_NEXT);
      UpdateControls();
    });
  });
}

CWizardPage* CWizardAnalysisPage::CreateNextPage() { return m_next.Reset(new CWizardMailboxPage(true)); }
DWORD CWizardAnalysisPage::GetHelpContextId() { return 1005; }
std::u16string CWizardAnalysisPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

void CWizardAnalysisPage::ExchangeData(bool save) {
  if (save) {
    ReadGroup(m_actionGroup, m_action);
    ReadGroup(m_methodGroup, m_method);
    m_hint = m_hintLabel->text().toStdU16String();
    return;
  }
  WriteGroup(m_actionGroup, m_action);
  WriteGroup(m_methodGroup, m_method);
  m_hintLabel->setText(QString::fromStdU16String(m_hint));
}

void CWizardAnalysisPage::OnInitDialog() {
  CWaitCursor wait;
  CWizardInteriorPage::OnInitDialog();
  // One handler covers both steps, so UpdateControls is skipped when loading throws. It has to
  // come second because it reads the radios that LoadSettings sets.
  Handle(this, [&] {
    SetOperation(IDS_OP_INIT_DATA);
    LoadSettings();
    SetOperation(IDS_OP_CHECKING_NEXT);
    UpdateControls();
  });
}

void CWizardAnalysisPage::LoadSettings() {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  m_action = Settings->AnalyseFirst ? 0 : 1;
  // Written before the service is asked, so the action radio is right even if the read below
  // throws.
  WriteGroup(m_actionGroup, m_action);
  VARIANT_BOOL estimate = VARIANT_FALSE;
  qn::Check(ServiceAttachmentProcessor(Settings)->get_EstimateZipSaving(&estimate));
  m_method = estimate == VARIANT_TRUE ? 0 : 1;
  m_methodRead = true;
  WriteGroup(m_methodGroup, m_method);
}

// Reads the radios first, then replaces the hint. The order matters: ExchangeData(true) also
// copies the label into m_hint and would overwrite a hint chosen earlier. The closing
// ExchangeData(false) puts the new text on the label.
void CWizardAnalysisPage::UpdateControls() {
  ExchangeData(true);
  const bool analyse = m_action == 0;
  m_hint = qn::LoadModuleString(analyse ? IDS_ANALYSIS_HINT : IDS_NO_HINT);
  m_estimateRadio->setEnabled(analyse);
  m_fullRadio->setEnabled(analyse);
  ExchangeData(false);
  UpdateButtons(false);
}

void CWizardAnalysisPage::SaveSettings() {
  ExchangeData(true);
  if (!Settings) AtlThrow(E_UNEXPECTED);
  // Set before the service is touched, so this choice is kept in the settings object even if the
  // service save then throws.
  Settings->AnalyseFirst = m_action == 0;
  // With a failed read and no method radio checked, m_method is -1 here; without the m_methodRead
  // test that would be sent to the service as VARIANT_FALSE, a full analysis.
  SaveServiceOptions(Settings, [&] {
    if (m_methodRead)
      qn::Check(
          ServiceAttachmentProcessor(Settings)->put_EstimateZipSaving(m_method == 0 ? VARIANT_TRUE : VARIANT_FALSE));
  });
}

int CWizardAnalysisPage::OnWizardNext() {
  CWaitCursor wait;
  // Stays -1 unless both the save and the base class call complete.
  int answer = -1;
  Handle(this, [&] {
    SetOperation(IDS_OP_GATHERING_DATA);
    SaveSettings();
    answer = CWizardInteriorPage::OnWizardNext();
  });
  return answer;
}

// Going back saves as well, so a changed choice is not lost; a failed save gives -1, just as for
// Next.
int CWizardAnalysisPage::OnWizardBack() {
  CWaitCursor wait;
  int answer = -1;
  Handle(this, [&] {
    SetOperation(IDS_OP_GATHERING_DATA);
    SaveSettings();
    answer = CWizardInteriorPage::OnWizardBack();
  });
  return answer;
}

bool CWizardAnalysisPage::OnApply() {
  bool applied = false;
  // The base class does the applying; if it throws, applied is still false.
  Handle(this, [&] { applied = CWizardInteriorPage::OnApply(); });
  return applied;
}

bool CWizardAnalysisPage::OnQueryCancel() { return QueryCancelUnderHandler(); }
