/*
 * Closes a pass by showing its statistics and, unless the pass was a processing one, offering the
 * choice of what to do next. The constructor builds the widgets for both cases, and OnInitDialog
 * then fits them to the processing flag, so that flag has to be set before the dialog is
 * initialised. OnWizardNext switches analysis mode off and stores the radio choice in nextStep,
 * which CreateNextPage reads to pick the page that follows. Steps that can throw run under Handle,
 * which gives back an HRESULT; the log button has its own catch.
 */
#include "CWizardAnalysisCompletePage.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CAnalysisLog.h"
#include "CComBSTR.h"
#include "CQnTarvConfigApp.h"
#include "CRunStatistics.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

CWizardAnalysisCompletePage::CWizardAnalysisCompletePage(bool wizardMode) : CWizardInteriorPage(156, wizardMode) {
  headerSubTitle = qn::LoadModuleString(IDS_ANALYSIS_COMPLETE_SUBTITLE);
  headerTitle = qn::LoadModuleString(IDS_ANALYSIS_COMPLETE_TITLE);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);
  m_statistics = new CRunStatistics(this);
  layout->addWidget(m_statistics, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  m_viewLog = new QPushButton(QStringLiteral("View Log..."), this);
  m_viewLog->setObjectName(QStringLiteral("c1061"));
  row->addWidget(m_viewLog);
  layout->addLayout(row);
  connect(m_viewLog, &QPushButton::clicked, this, [this] { OnViewLog(); });

  m_nextGroup = new QGroupBox(QStringLiteral("Next"), this);
  m_nextGroup->setObjectName(QStringLiteral("c1063"));
  auto* inner = new QVBoxLayout(m_nextGroup);
  m_choices = new QButtonGroup(this);
  m_process = new QRadioButton(QStringLiteral("Process mailboxes using these settings"), m_nextGroup);
  m_process->setObjectName(QStringLiteral("c1068"));
  m_change = new QRadioButton(QStringLiteral("Change settings"), m_nextGroup);
  m_change->setObjectName(QStringLiteral("c1057"));
  // The group ids are the nextStep values themselves, so ExchangeData copies them without
  // translation. Renumbering them here means changing the test in CreateNextPage too.
  m_choices->addButton(m_process, 0);
  m_choices->addButton(m_change, 1);
  inner->addWidget(m_process);
  inner->addWidget(m_change);
  layout->addWidget(m_nextGroup);
}

CWizardAnalysisCompletePage::~CWizardAnalysisCompletePage() = default;

bool CWizardAnalysisCompletePage::IsValid() { return true; }
bool CWizardAnalysisCompletePage::CanGoBack() { return false; }
bool CWizardAnalysisCompletePage::CanCancel() { return true; }
DWORD CWizardAnalysisCompletePage::GetHelpContextId() { return 1004; }
std::u16string CWizardAnalysisCompletePage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
bool CWizardAnalysisCompletePage::OnQueryCancel() { return QueryCancelUnderHandler(); }

void CWizardAnalysisCompletePage::ExchangeData(bool save) {
  if (save) {
    // checkedId() is -1 while no radio is checked; that is stored as 0, so nextStep holds 0 or 1
    // after a save.
    nextStep = m_choices->checkedId() < 0 ? 0 : m_choices->checkedId();
  } else if (QAbstractButton* radio = m_choices->button(nextStep)) {
    // button() gives null for an id outside the group, in which case the radios keep their state.
    radio->setChecked(true);
  }
}

void CWizardAnalysisCompletePage::OnInitDialog() {
  CWaitCursor wait;
  CWizardInteriorPage::OnInitDialog();
  SetOperation(IDS_OP_INIT_CONTROLS);
  // A failure here ends the initialisation before any statistics are read.
  if (FAILED(Handle(this, [&] { InitControls(); }))) return;
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { UpdateStatistics(); });
}

// Needs the final value of processing. After a processing pass there is nothing left to choose, so
// the whole group is hidden along with its radios.
void CWizardAnalysisCompletePage::InitControls() {
  if (processing) {
    m_nextGroup->hide();
    headerTitle = qn::LoadModuleString(IDS_PROCESSING_COMPLETE_TITLE);
    headerSubTitle = qn::LoadModuleString(IDS_PROCESSING_COMPLETE_SUBTITLE);
  } else {
    headerTitle = qn::LoadModuleString(IDS_ANALYSIS_COMPLETE_TITLE);
    headerSubTitle = qn::LoadModuleString(IDS_ANALYSIS_COMPLETE_SUBTITLE);
  }
  // The titles have just changed, and if this page is already the active one the sheet has to
  // present its frame again to pick them up. An inactive page is left alone.
  if (Sheet() && Sheet()->GetActivePage() == this) Sheet()->ShowPageFrame(this);
}

// Both reads go through the same control object and come before WriteFields, so an exception from
// either leaves the fields unwritten.
void CWizardAnalysisCompletePage::UpdateStatistics() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  const CComPtr<ITarvelControl> control = Settings->GetControl();
  m_statistics->ReadMailboxes(control);
  m_statistics->ReadCounters(control);
  m_statistics->WriteFields();
}

// Chooses the log by the kind of pass: the transaction logger's file after processing, the
// CAnalysisLog path otherwise. A missing settings, logging or logger object ends the method
// quietly.
void CWizardAnalysisCompletePage::OnViewLog() {
  try {
    if (Settings == nullptr) return;
    const CComPtr<ITarvelControl> control = Settings->GetControl();
    std::u16string file;
    if (processing) {
      CComPtr<ITVLogging> logging;
      qn::Check(control->get_Logging(&logging));
      if (!logging) return;
      CComPtr<ITransactionLogger> logger;
      qn::Check(logging->get_TransactionLogger(&logger));
      if (!logger) return;
      CComBSTR name;
      qn::Check(logger->get_FileName(&name));
      // A null BSTR stands for an empty string, but a u16string must not be built from a null
      // pointer, so file simply stays empty.
      if (name.m_str) file = name.m_str;
    } else {
      file = CAnalysisLog::Path(control);
    }
    if (const auto opener = TheApp().Services().shellOpener) opener->Open(this, file);
  } catch (...) {
    // Nothing is reported: the shell shows its own message, if any.
  }
}

int CWizardAnalysisCompletePage::OnWizardNext() {
  CWaitCursor wait;
  SetOperation(IDS_OP_GATHERING_DATA);
  const HRESULT hr = Handle(this, [&] {
    if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
    // The run page has switched the service off already.
    qn::Check(Settings->GetControl()->put_AnalysisMode(VARIANT_FALSE));
    // Comes after the service call, so nextStep keeps its old value if leaving analysis mode
    // fails.
    ExchangeData(true);
  });
  // On failure the base class is not called and -1 is the answer.
  if (FAILED(hr)) return -1;
  return CWizardInteriorPage::OnWizardNext();
}

CWizardPage* CWizardAnalysisCompletePage::CreateNextPage() {
  // Tested before nextStep, because the choice is hidden after processing: with no radio checked
  // nextStep would be 0, and the last line would start another processing page.
  if (processing) return m_next.Reset(new CWizardOutroPage(true));
  if (nextStep == 1) return m_next.Reset(new CWizardMailboxPage(true));
  return m_next.Reset(new CWizardProcessMailboxesPage(true));
}
