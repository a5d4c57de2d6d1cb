#include "CWizardAnalysingMailboxesPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QPointer>
#include <algorithm>
#include <climits>
#include <utility>

#include "Atl.h"
#include "CComBSTR.h"
#include "CQnTarvConfigApp.h"
#include "CRunStatistics.h"
#include "CTarvSettings.h"
#include "CPostingSink.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "CWizardAnalysisCompletePage.h"
#include "ControlName.h"
#include "QnTarvConfigIds.h"
#include "QnTarvLib.h"
#include "ObjBase.h"
#include "StringTable.h"
#include "WindowMessages.h"

namespace {

// Lets other events in for a while (never inside a call of the service).
void Pause(int milliseconds) {
  QEventLoop pause;
  QTimer::singleShot(milliseconds, &pause, &QEventLoop::quit);
  pause.exec();
}

QLabel* Hint(QWidget* parent, int id, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QStringLiteral("c%1").arg(id));
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The control's notifications: the activation change is handled inside the
// call (it installs the other observers, calls the service serves while it
// waits in this one); Complete only posts, since the control refuses a switch
// while it delivers it.
class CWizardAnalysingMailboxesPage::XTarvelControlObserver : public CComObjectRootEx<CComMultiThreadModel>,
                                                              public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(XTarvelControlObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL newVal) override {
    if (!page) return S_OK;
    page->SetOperation(IDS_OP_ACTIVATION_CHANGE);
    return page->Handle(page, [&] { page->OnActiveChanged(newVal != VARIANT_FALSE); });
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override {
    if (page) PostWindowMessage(page, WM_QN_ANALYSE_MAILBOXES_COMPLETE);
    return S_OK;
  }

  // The service lets go of the observer when the page asks it to, and by
  // itself only when it goes: the remoting layer gives back every reference
  // of a peer whose connection ended, at once. This runs on whichever thread
  // let go; the page hears of it on its own.
  ~XTarvelControlObserver() {
    QCoreApplication* const application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [target = page, generation = generation] {
          if (target) target->OnServiceLetGo(generation);
        },
        Qt::QueuedConnection);
  }

  QPointer<CWizardAnalysingMailboxesPage> page;
  unsigned generation = 0;
};

class CWizardAnalysingMailboxesPage::XTVStatisticsObserver : public CPostingSink<ITVStatisticsObserver> {};
class CWizardAnalysingMailboxesPage::XTarvelProgressObserver : public CPostingSink<ITarvelProgressObserver> {};

CWizardAnalysingMailboxesPage::CWizardAnalysingMailboxesPage(bool wizardMode)
    : CWizardInteriorPage(154, wizardMode), m_canGoNext(!wizardMode) {
  headerSubTitle = qn::LoadModuleString(IDS_ANALYSING_SUBTITLE);
  headerTitle = qn::LoadModuleString(IDS_ANALYSING_TITLE);
  if (!wizardMode) setWindowTitle(QString::fromStdU16String(qn::LoadModuleString(IDS_TEST_TAB)));

  // The Test tab's controls come first in the focus chain: the tab opens
  // with Start/Stop focused.
  m_startStop = Named(new QPushButton(QStringLiteral("Start"), this), 1076);
  m_estimate = Named(new QRadioButton(QStringLiteral("Estimate compression (Faster)"), this), 1077);
  m_full = Named(new QRadioButton(QStringLiteral("Full compression analysis (Slower)"), this), 1078);
  m_viewLog = Named(new QPushButton(QStringLiteral("View Log..."), this), 1061);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);
  m_cancelHint = Hint(this, 1074, "Click Cancel to quit the wizard now. ");
  m_backHint = Hint(this, 1075, "Click Back to change your settings.");
  layout->addWidget(m_cancelHint);
  layout->addWidget(m_backHint);
  m_progress = Named(new QProgressBar(this), 1031);
  m_progress->setTextVisible(false);
  layout->addWidget(m_progress);
  auto* row = new QHBoxLayout();
  row->addWidget(m_startStop);
  row->addWidget(m_estimate);
  row->addWidget(m_full);
  row->addStretch(1);
  row->addWidget(m_viewLog);
  layout->addLayout(row);
  m_statistics = new CRunStatistics(this);
  m_statisticsTitle = m_statistics->title();
  layout->addWidget(m_statistics, 1);
  m_estimate->setChecked(true);
  connect(m_startStop, &QPushButton::clicked, this, [this] { OnStartStop(); });
  connect(m_viewLog, &QPushButton::clicked, this, [this] { OnViewLog(); });
}

CWizardAnalysingMailboxesPage::~CWizardAnalysingMailboxesPage() {
  // A page that goes without having been left (the sheet closed under it)
  // ends its connections; the analysis log stops itself.
  m_pass.EndAll();
}

bool CWizardAnalysingMailboxesPage::IsValid() { return m_canGoNext; }
bool CWizardAnalysingMailboxesPage::CanCancel() { return true; }

CWizardPage* CWizardAnalysingMailboxesPage::CreateNextPage() {
  auto* next = new CWizardAnalysisCompletePage(true);
  next->processing = m_processing;
  next->Settings = Settings;
  m_next.Reset(next);
  return next;
}

DWORD CWizardAnalysingMailboxesPage::GetHelpContextId() {
  if (!WizardMode) return 1001;
  return m_processing ? 1002 : 1003;
}
std::u16string CWizardAnalysingMailboxesPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

CComPtr<ITarvelControl> CWizardAnalysingMailboxesPage::Control() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<ITarvelControl> control = Settings->GetControl();
  if (!control) AtlThrow(E_POINTER);
  return control;
}

void CWizardAnalysingMailboxesPage::OnInitDialog() {
  CWaitCursor wait;
  CWizardInteriorPage::OnInitDialog();
  if (!WizardMode) {
    SetOperation(IDS_OP_INIT_CONTROLS);
    Handle(this, [&] { InitControls(); });
    return;
  }
  // A failure ends the opening: no pass starts and Next stays disabled.
  Handle(this, [&] {
    m_viewLog->hide();
    PreparePass();
  });
}

void CWizardAnalysingMailboxesPage::PreparePass() {
  // Off first: the control refuses a mode change while it is active.
  SetOperation(IDS_OP_DEACTIVATING_SERVICE);
  qn::Check(Control()->put_Active(VARIANT_FALSE));
  if (m_processing) {
    SetOperation(IDS_OP_SWITCHING_TO_PROCESSING);
    qn::Check(Control()->put_AnalysisMode(VARIANT_FALSE));
    qn::Check(Control()->put_ContinuousMode(VARIANT_FALSE));
  } else {
    SetOperation(IDS_OP_SWITCHING_TO_ANALYSIS);
    qn::Check(Control()->put_AnalysisMode(VARIANT_TRUE));
    qn::Check(Control()->put_ContinuousMode(VARIANT_FALSE));
    SetOperation(IDS_OP_STARTING_ANALYSIS_LOG);
    m_pass.AnalysisLog().Start(Control());
  }
  SetOperation(IDS_OP_INIT_CONTROLS);
  InitControls();
  SetOperation(IDS_OP_INIT_DATA);
  UpdateStatistics();
  SetOperation(IDS_OP_CHECKING_NEXT);
  UpdateButtons(false);
  SetOperation(IDS_OP_INSTALLING_SERVICE_OBSERVER);
  InstallControlObserver();
  // The pass starts once the page has been shown.
  m_passPending = true;
  PostWindowMessage(this, WM_QN_ANALYSE_MAILBOXES);
}

void CWizardAnalysingMailboxesPage::OnSetActive() {
  try {
    CWizardInteriorPage::OnSetActive();
  } catch (...) {
  }
}

void CWizardAnalysingMailboxesPage::InitControls() {
  if (WizardMode) {
    headerSubTitle = qn::LoadModuleString(m_processing ? IDS_PROCESSING_SUBTITLE : IDS_ANALYSING_SUBTITLE);
    headerTitle = qn::LoadModuleString(m_processing ? IDS_PROCESSING_TITLE : IDS_ANALYSING_TITLE);
    if (Sheet() && Sheet()->GetActivePage() == this) Sheet()->ShowPageFrame(this);
    m_startStop->hide();
    m_full->hide();
    m_estimate->hide();
  } else {
    setWindowTitle(QString::fromStdU16String(qn::LoadModuleString(IDS_TEST_CAPTION)));
    m_cancelHint->hide();
    m_backHint->hide();
  }
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
}

void CWizardAnalysingMailboxesPage::UpdateStatistics() {
  m_statistics->ReadCounters(Control());
  m_statistics->WriteFields();
}

void CWizardAnalysingMailboxesPage::UpdateProgress() {
  CComPtr<ITarvelProgress> progress;
  qn::Check(Control()->get_Progress(&progress));
  if (!progress) AtlThrow(E_POINTER);
  ULONG max = 0, position = 0, mailboxes = 0;
  qn::Check(progress->get_Max(&max));
  m_progress->setRange(0, static_cast<int>(std::min<ULONG>(max, INT_MAX)));
  qn::Check(progress->get_Position(&position));
  m_progress->setValue(static_cast<int>(std::min<ULONG>(position, INT_MAX)));
  qn::Check(progress->get_Mailboxes(&mailboxes));
  // Shown with the next writing of the fields.
  m_statistics->SetMailboxes(mailboxes);
}

bool CWizardAnalysingMailboxesPage::event(QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == WM_QN_ANALYSE_MAILBOXES) {
    OnAnalyseMailboxes();
  } else if (type == WM_QN_ANALYSE_MAILBOXES_COMPLETE) {
    OnAnalyseMailboxesComplete();
  } else if (type == WM_QN_UPDATE_UI) {
    OnUpdateUI();
  } else if (type == WM_QN_UPDATE_PROGRESS) {
    OnUpdateProgress();
  } else if (type == WM_QN_MOVE_ON) {
    OnMoveOn();
  } else {
    return CWizardInteriorPage::event(e);
  }
  return true;
}

void CWizardAnalysingMailboxesPage::OnAnalyseMailboxes() {
  // In the wizard a start is posted once per preparation; one whose service
  // went meanwhile was replaced by a new preparation.
  if (WizardMode && !std::exchange(m_passPending, false)) return;
  CWaitCursor wait;
  repaint();
  bool leftTestMode = false;
  Handle(this, [&] {
    SetOperation(IDS_OP_CHECKING_NEXT);
    m_canGoNext = false;
    UpdateButtons(false);
    SetOperation(IDS_OP_ANALYSING_MAILBOXES);
    // Another client may have changed the modes since the start: a test
    // must never process for real, nor with values it did not apply.
    if (!WizardMode && !InTestModes()) {
      leftTestMode = true;
      return;
    }
    // The control notifies inside this call: the progress and statistics
    // observers are in place when it returns.
    qn::Check(Control()->put_Active(VARIANT_TRUE));
    m_running = true;
    m_startStop->setText(QString::fromStdU16String(qn::LoadModuleString(IDS_STOP)));
    m_testRunning = true;
    m_startStop->setEnabled(true);
  });
  if (leftTestMode) {
    Ask(IDS_TEST_MODE_LEFT, MB_OK | MB_ICONEXCLAMATION);
    StopTest();
    m_startStop->setEnabled(true);
    return;
  }
  // On the Test tab a test that did not start still counts as started: OK
  // becomes available, and leaving the tab or the sheet runs the stop.
  if (!WizardMode && !m_running) m_canGoNext = true;
  // A pass that did not start is not done: Next stays disabled, and Back
  // leaves without the stop question.
}

void CWizardAnalysingMailboxesPage::OnActiveChanged(bool active) {
  if (active) {
    m_running = true;
    SetOperation(IDS_OP_INSTALLING_PROGRESS_ADVISE);
    InstallProgressObserver();
    SetOperation(IDS_OP_INSTALLING_STATISTICS_ADVISE);
    InstallStatisticsObserver();
    SetOperation(IDS_OP_INIT_DATA);
    UpdateStatistics();
    return;
  }
  const bool ran = m_running;
  m_running = false;
  // Every worker has ended when the service reports going off, and the
  // service has recorded how its pass ended: one that did not complete was
  // cut short by someone other than the administrator. Its figures are read
  // while the service is still there to be asked (a stop ends it next).
  bool interrupted = false;
  if (ran && !StoppedOnRequest()) {
    SetOperation(IDS_OP_UPDATING_PROGRESS);
    interrupted = !CServicePass::Finished(Control());
    if (interrupted) {
      SetOperation(IDS_OP_INIT_DATA);
      m_statistics->ReadMailboxes(Control());
      UpdateStatistics();
    }
  }
  // The normal statistics' running totals are stored with the configuration.
  if (m_processing) qn::Check(Control()->SaveConfiguration());
  SetOperation(IDS_OP_UNINSTALLING_STATISTICS_ADVISE);
  m_pass.EndStatistics();
  // The bar of a pass that ran to its end shows that end: its last move,
  // still queued behind this call, would find the progress no longer
  // observed.
  if (ran && !interrupted) {
    SetOperation(IDS_OP_UPDATING_PROGRESS);
    UpdateProgress();
  }
  SetOperation(IDS_OP_UNINSTALLING_PROGRESS_ADVISE);
  m_pass.EndProgress();
  if (ran && (!interrupted || !WizardMode)) m_canGoNext = true;
  if (ran && !interrupted) m_ran = true;
  SetOperation(IDS_OP_CHECKING_NEXT);
  UpdateButtons(false);
  if (interrupted) {
    NoteInterruption();
  } else if (WizardMode && ran) {
    PostWindowMessage(this, WM_QN_MOVE_ON);
  }
}

void CWizardAnalysingMailboxesPage::NoteInterruption() {
  if (m_interrupted) return;
  m_interrupted = true;
  m_ran = false;
  MarkFiguresPartial(true);
  QMetaObject::invokeMethod(
      this, [this] { OnPassInterrupted(); }, Qt::QueuedConnection);
}

void CWizardAnalysingMailboxesPage::MarkFiguresPartial(bool partial) {
  m_statistics->setTitle(partial ? QString::fromStdU16String(qn::LoadModuleString(IDS_STATISTICS_PARTIAL))
                                 : m_statisticsTitle);
}

void CWizardAnalysingMailboxesPage::OnPassInterrupted() {
  if (!m_interrupted) return;
  if (!WizardMode) {
    // The stop steps restore normal operation where the service is still
    // there; where it is not, or a step fails, the tab is made ready for a
    // new test all the same.
    if (!m_serviceLost) StopTest();
    if (m_testStarted || m_serviceLost) EndTestWithoutService();
    Ask(IDS_TEST_INTERRUPTED, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // The logger of the cut pass stops; one of a service that has gone went
  // with it.
  qn::ComGuard([&] { m_pass.AnalysisLog().Stop(); });
  if (Ask(m_processing ? IDS_RUN_INTERRUPTED_PROCESSING : IDS_RUN_INTERRUPTED_ANALYSIS,
          MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    // The page stays. The service that cut the pass may be on its way out (a
    // stop cut it): the observer leaves it without a report, and the next
    // step, here or on another page, connects afresh.
    if (m_pass.ObservingControl()) qn::ComGuard([&] { m_pass.EndControl(); });
    ForgetConnections();
    return;
  }
  RunAgain();
}

void CWizardAnalysingMailboxesPage::RunAgain() {
  CWaitCursor wait;
  m_interrupted = false;
  m_serviceLost = false;
  MarkFiguresPartial(false);
  // The pass is prepared over a connection made anew: the service that cut it
  // short may be stopping, and a new activation is refused until its process
  // has gone and the next one serves. The observer leaves the old one first.
  if (m_pass.ObservingControl()) qn::ComGuard([&] { m_pass.EndControl(); });
  ForgetConnections();
  m_serviceLost = false;
  HRESULT hr = qn::ComGuard([&] { PreparePass(); });
  // A service still on its way out refuses the pass: once its process has
  // gone, the connection made anew starts it again. Its stop is bounded, and
  // so is this wait.
  for (int round = 0; LeavingService(hr) && round < 100; ++round) {
    ForgetConnections();
    m_serviceLost = false;
    Pause(100);
    hr = qn::ComGuard([&] { PreparePass(); });
  }
  ReportError(this, hr);
}

void CWizardAnalysingMailboxesPage::EndTestWithoutService() {
  qn::ComGuard([&] { m_pass.AnalysisLog().Stop(); });
  m_logViewable = true;
  m_startStop->setText(QString::fromStdU16String(qn::LoadModuleString(IDS_START)));
  m_startStop->setEnabled(true);
  m_canGoNext = true;
  m_testRunning = false;
  m_testStarted = false;
  m_serviceWasActive = false;
  UpdateButtons(false);
}

void CWizardAnalysingMailboxesPage::OnServiceLetGo(unsigned generation) {
  if (!m_pass.IsCurrentControlObserver(generation)) return;
  const bool running = m_running;
  ForgetConnections();
  if (running && !StoppedOnRequest()) NoteInterruption();
  // A pass prepared on a service that went before it began (one still
  // stopping when asked to run again) is prepared anew on the next one.
  if (WizardMode && !m_closing && std::exchange(m_passPending, false)) RunAgain();
}

void CWizardAnalysingMailboxesPage::OnUpdateUI() {
  if (!m_pass.ObservingStatistics()) return;
  SetOperation(IDS_OP_INIT_DATA);
  ReportRunFailure(qn::ComGuard([&] { UpdateStatistics(); }));
}

void CWizardAnalysingMailboxesPage::OnUpdateProgress() {
  if (!m_pass.ObservingProgress()) return;
  SetOperation(IDS_OP_UPDATING_PROGRESS);
  ReportRunFailure(qn::ComGuard([&] { UpdateProgress(); }));
}

void CWizardAnalysingMailboxesPage::ReportRunFailure(HRESULT hr) {
  // Once the service has gone, or refuses calls on its way out, nothing of
  // the pass will come any more: one box, and Back and Cancel leave without
  // asking it anything. A pass it took with it is reported as cut short, once,
  // and the steps that could not reach it are no failure of their own.
  if (LeavingService(hr)) {
    const bool running = m_running;
    ForgetConnections();
    if (running && !StoppedOnRequest()) NoteInterruption();
    if (m_interrupted) return;
  }
  ReportError(this, hr);
}

void CWizardAnalysingMailboxesPage::OnAnalyseMailboxesComplete() {
  // A pass cut short has its own steps (OnPassInterrupted).
  if (m_interrupted) return;
  if (!WizardMode) {
    m_completing = true;
    StopTest();
    m_completing = false;
    return;
  }
  // The end of a pass that was stopped, of a page that has been left or is
  // being closed (the close switches the service off itself).
  if (!m_pass.ObservingControl() || m_closing) return;
  m_completing = true;
  const HRESULT hr = qn::ComGuard([&] {
    SetOperation(IDS_OP_INIT_DATA);
    UpdateStatistics();
    SetOperation(IDS_OP_COMPLETING_ANALYSIS);
    // The service reports going off inside this call: the observers go,
    // Next is enabled and the move on is posted.
    CServicePass::SwitchOff(Control());
  });
  m_completing = false;
  if (FAILED(hr)) {
    // The analysis logger stops all the same: released alone it would go on
    // writing into the file the next pass starts afresh.
    const std::u16string operation = Operation;
    try {
      m_pass.AnalysisLog().Stop();
    } catch (...) {
    }
    Operation = operation;
    ReportRunFailure(hr);
    return;
  }
  SetOperation(IDS_OP_STOPPING_ANALYSIS_LOG);
  Handle(this, [&] { m_pass.AnalysisLog().Stop(); });
}

void CWizardAnalysingMailboxesPage::OnMoveOn() {
  // A wizard being cancelled closes where it is.
  if (!Sheet() || m_closing) return;
  if (m_stopRequested) {
    Sheet()->OnWizBack();
  } else {
    Sheet()->OnWizNext();
  }
}

int CWizardAnalysingMailboxesPage::OnWizardNext() {
  if (!WizardMode) return CWizardInteriorPage::OnWizardNext();
  if (!m_ran) return -1;
  CWaitCursor wait;
  Handle(this, [&] {
    SetOperation(IDS_OP_UNINSTALLING_SERVICE_OBSERVER);
    m_pass.EndControl();
    SetOperation(IDS_OP_DEFRAGMENTING);
    if (!DefragmentStores()) {
      CComPtr<ITVLogging> logging;
      qn::Check(Control()->get_Logging(&logging));
      if (!logging) AtlThrow(E_POINTER);
      CComPtr<ITransactionLogger> logger;
      qn::Check(logging->get_TransactionLogger(&logger));
      if (!logger) AtlThrow(E_POINTER);
      CComBSTR file;
      qn::Check(logger->get_FileName(&file));
      std::u16string text = qn::LoadModuleString(IDS_DEFRAGMENT_PROBLEM);
      if (const auto at = text.find(u"%s"); at != std::u16string::npos)
        text.replace(at, 2, file.m_str ? file.m_str : u"");
      TheApp().Services().prompter->Prompt(
          {this, IDS_DEFRAGMENT_PROBLEM, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK | MB_ICONEXCLAMATION});
    }
    // From here the page after the run is the sheet's first page: Back
    // cannot reach the pages before it.
    CWizard* sheet = Sheet();
    if (sheet == nullptr) AtlThrow(E_UNEXPECTED);
    sheet->RemovePagesUpToCurrent();
    CWizardPage* next = CreateNextPage();
    sheet->FirstPage.Reset(m_next.Release());
    sheet->AddPage(next);
    sheet->GoingBack = false;
    sheet->SetActivePage(0);
  });
  return -1;
}

bool CWizardAnalysingMailboxesPage::DefragmentStores() {
  if (!m_processing) return true;
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  if (Settings->DefragmentationChoice == 2) return true;
  if (Settings->DefragmentationChoice == 1 &&
      TheApp().Services().prompter->Prompt({this, IDS_DEFRAGMENT_QUESTION, qn::LoadModuleString(IDS_PRODUCT_NAME),
                                            qn::LoadModuleString(IDS_DEFRAGMENT_QUESTION),
                                            MB_YESNO | MB_ICONQUESTION}) != IDYES)
    return true;
  // In this program's own process: the stores are this computer's.
  CComPtr<IFennickExchangeServices> services;
  qn::Check(CoCreateInstance(CLSID_ExchangeServices, nullptr, CLSCTX_INPROC_SERVER, IID_IFennickExchangeServices,
                             reinterpret_cast<void**>(&services)));
  CComPtr<ITVLogging> logging;
  qn::Check(Control()->get_Logging(&logging));
  if (!logging) AtlThrow(E_POINTER);
  CComPtr<ITransactionLogger> logger;
  qn::Check(logging->get_TransactionLogger(&logger));
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  qn::Check(services->DefragmentStores(logger, &succeeded));
  return succeeded != VARIANT_FALSE;
}

int CWizardAnalysingMailboxesPage::OnWizardBack() {
  if (!WizardMode) return CWizardInteriorPage::OnWizardBack();
  if (m_stopRequested || !m_running) {
    // Nothing runs (any more): leave at once.
    CWaitCursor wait;
    const HRESULT hr = Handle(this, [&] {
      SetOperation(IDS_OP_STOPPING_ANALYSIS_LOG);
      m_pass.AnalysisLog().Stop();
      SetOperation(IDS_OP_UNINSTALLING_SERVICE_OBSERVER);
      m_pass.EndControl();
    });
    if (FAILED(hr)) return -1;
    return CWizardInteriorPage::OnWizardBack();
  }
  const UINT question = m_processing ? IDS_STOP_PROCESSING_QUESTION : IDS_STOP_ANALYSIS_QUESTION;
  if (TheApp().Services().prompter->Prompt({this, question, qn::LoadModuleString(IDS_PRODUCT_NAME),
                                            qn::LoadModuleString(question), MB_YESNO | MB_ICONQUESTION}) != IDYES)
    return -1;
  CWaitCursor wait;
  m_stopRequested = true;
  // The service's notification of going off posts the move on, which
  // presses Back again.
  const HRESULT hr = StopPass();
  if (FAILED(hr)) {
    ReportRunFailure(hr);
    if (IsServiceGone(hr)) {
      // Nothing will notify any more: go back all the same.
      PostWindowMessage(this, WM_QN_MOVE_ON);
    } else {
      m_stopRequested = false;
    }
  }
  return -1;
}

HRESULT CWizardAnalysingMailboxesPage::StopPass() {
  SetOperation(IDS_OP_STOPPING_ANALYSIS_LOG);
  const HRESULT logger = qn::ComGuard([&] { m_pass.AnalysisLog().Stop(); });
  const std::u16string loggerOperation = Operation;
  SetOperation(IDS_OP_DEACTIVATING_SERVICE);
  const HRESULT active = qn::ComGuard([&] { CServicePass::SwitchOff(Control()); });
  if (FAILED(logger)) {
    Operation = loggerOperation;
    return logger;
  }
  return active;
}

void CWizardAnalysingMailboxesPage::ForgetConnections() {
  m_running = false;
  m_serviceLost = true;
  if (Settings != nullptr) Settings->Connection.Release();
  m_pass.Forget();
}

bool CWizardAnalysingMailboxesPage::OnQueryCancel() { return QueryCancelUnderHandler(); }

void CWizardAnalysingMailboxesPage::OnReset() {
  if (!WizardMode) {
    StopTest();
    m_testStarted = false;
    return;
  }
  // The service goes off before the wizard closes, even when the logger's
  // stop failed; one that has gone is not started again for it.
  m_closing = true;
  if (m_serviceLost) return;
  HRESULT hr = StopPass();
  if (SUCCEEDED(hr)) {
    SetOperation(IDS_OP_UNINSTALLING_SERVICE_OBSERVER);
    hr = qn::ComGuard([&] { m_pass.EndControl(); });
  }
  ReportRunFailure(hr);
}

void CWizardAnalysingMailboxesPage::OnKillActive() {
  StopTest();
  ExchangeData(true);
  m_testStarted = false;
}

void CWizardAnalysingMailboxesPage::UpdateButtons(bool force) {
  if (!WizardMode) m_viewLog->setEnabled(m_logViewable);
  CWizardInteriorPage::UpdateButtons(force);
}

void CWizardAnalysingMailboxesPage::ExchangeData(bool save) {
  if (save) {
    m_estimateChoice = m_full->isChecked() ? 1 : 0;
  } else {
    (m_estimateChoice == 1 ? m_full : m_estimate)->setChecked(true);
  }
}

int CWizardAnalysingMailboxesPage::Ask(UINT stringId, UINT type) {
  return TheApp().Services().prompter->Prompt(
      {this, stringId, qn::LoadModuleString(IDS_PRODUCT_NAME), qn::LoadModuleString(stringId), type});
}

bool CWizardAnalysingMailboxesPage::ServiceActive() {
  VARIANT_BOOL active = VARIANT_FALSE;
  qn::Check(Control()->get_Active(&active));
  return active == VARIANT_TRUE;
}

bool CWizardAnalysingMailboxesPage::InTestModes() {
  VARIANT_BOOL analysis = VARIANT_FALSE, isVolatile = VARIANT_FALSE;
  qn::Check(Control()->get_AnalysisMode(&analysis));
  qn::Check(Control()->get_Volatile(&isVolatile));
  return analysis == VARIANT_TRUE && isVolatile == VARIANT_TRUE;
}

void CWizardAnalysingMailboxesPage::OnStartStop() {
  if (m_testRunning) {
    StopTest();
  } else {
    OnStart();
  }
}

void CWizardAnalysingMailboxesPage::OnStart() {
  CWaitCursor wait;
  CWizard* sheet = Sheet();
  if (sheet == nullptr) return;
  if (!sheet->AreAllPagesValid()) {
    Ask(IDS_SETTINGS_NOT_VALID, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // A test must never process for real: a change whose apply cannot be
  // undone (a new service account restarts the service in normal mode)
  // has to be applied before a test.
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    const CWizardPage* page = sheet->GetPage(i);
    if (page && page->Initialised && page->Modified && page->ApplyIsPermanent()) {
      Ask(IDS_APPLY_ACCOUNT_FIRST, MB_OK | MB_ICONINFORMATION);
      return;
    }
  }
  if (!sheet->IsAnyPageModified() && Ask(IDS_NO_CHANGES_QUESTION, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  bool go = false;
  Handle(this, [&] {
    m_serviceWasActive = false;
    SetOperation(IDS_OP_DETERMINING_SERVICE_STATE);
    if (ServiceActive() && Ask(IDS_DEACTIVATE_FOR_TEST_QUESTION, MB_YESNO) != IDYES) return;
    m_serviceWasActive = ServiceActive();
    go = true;
  });
  if (!go) return;
  const bool started = StartTest();
  m_testStarted = true;
  // A start that did not get through leaves nothing of the test behind: the
  // stop restores the saved configuration and normal operation, and Start,
  // disabled while starting, can be pressed again.
  if (!started) {
    StopTest();
    m_startStop->setEnabled(true);
  }
}

bool CWizardAnalysingMailboxesPage::StartTest() {
  CWaitCursor wait;
  bool started = false;
  Handle(this, [&] {
    CWizard* sheet = Sheet();
    if (sheet == nullptr) AtlThrow(E_UNEXPECTED);
    m_startStop->setEnabled(false);
    m_startStop->repaint();
    m_interrupted = false;
    m_serviceLost = false;
    MarkFiguresPartial(false);
    m_canGoNext = false;
    UpdateButtons(false);
    m_progress->setValue(0);
    SetOperation(IDS_OP_DEACTIVATING_SERVICE);
    if (ServiceActive()) CServicePass::SwitchOff(Control());
    ConfigureAnalysis();
    SetOperation(IDS_OP_INIT_DATA);
    UpdateStatistics();
    // The tab gives up its data first, as it does when it is left; then
    // every page shown writes its values into the service, which stores
    // nothing while volatile.
    ExchangeData(true);
    sheet->OnApplyNow();
    if (sheet->GetActivePage() != this) return;
    SetOperation(IDS_OP_INSTALLING_SERVICE_OBSERVER);
    InstallControlObserver();
    CComPtr<ITVAttachmentProcessor> processor;
    qn::Check(Control()->get_AttachmentProcessor(&processor));
    if (!processor) AtlThrow(E_POINTER);
    qn::Check(processor->put_EstimateZipSaving(m_estimateChoice == 0 ? VARIANT_TRUE : VARIANT_FALSE));
    SetOperation(IDS_OP_STARTING_ANALYSIS_LOG);
    m_pass.AnalysisLog().Start(Control());
    PostWindowMessage(this, WM_QN_ANALYSE_MAILBOXES);
    started = true;
  });
  return started;
}

void CWizardAnalysingMailboxesPage::ConfigureAnalysis() {
  SetOperation(IDS_OP_CONFIGURING_ANALYSIS);
  // Entering analysis mode clears the analysis statistics and transactions.
  qn::Check(Control()->put_AnalysisMode(VARIANT_TRUE));
  qn::Check(Control()->put_ContinuousMode(VARIANT_FALSE));
  qn::Check(Control()->put_Volatile(VARIANT_TRUE));
}

void CWizardAnalysingMailboxesPage::ConfigureNormalOperation() {
  SetOperation(IDS_OP_CONFIGURING_NORMAL);
  // The control reloads the saved configuration: every value applied for
  // the test is dropped.
  qn::Check(Control()->put_Volatile(VARIANT_FALSE));
  qn::Check(Control()->put_AnalysisMode(VARIANT_FALSE));
  qn::Check(Control()->put_ContinuousMode(VARIANT_TRUE));
}

void CWizardAnalysingMailboxesPage::StopTest() {
  // The switch off may wait with other events let in; one stop at a time.
  if (!m_testStarted || m_stopping) return;
  m_stopping = true;
  CWaitCursor wait;
  const HRESULT hr = qn::ComGuard([&] {
    m_logViewable = true;
    SetOperation(IDS_OP_DEACTIVATING_SERVICE);
    // The service reports going off inside this call: the statistics and
    // progress observers go and OK is available again.
    CServicePass::SwitchOff(Control());
    SetOperation(IDS_OP_STOPPING_ANALYSIS_LOG);
    m_pass.AnalysisLog().Stop();
    SetOperation(IDS_OP_UNINSTALLING_SERVICE_OBSERVER);
    m_pass.EndControl();
    SetOperation(IDS_OP_INIT_DATA);
    UpdateStatistics();
    SetOperation(IDS_OP_UPDATING_PROGRESS);
    UpdateProgress();
    m_statistics->WriteFields();
    ConfigureNormalOperation();
    SetOperation(IDS_OP_CHECKING_NEXT);
    m_startStop->setText(QString::fromStdU16String(qn::LoadModuleString(IDS_START)));
    m_canGoNext = true;
    m_testRunning = false;
    UpdateButtons(false);
    const bool wasActive = std::exchange(m_serviceWasActive, false);
    if (wasActive && Ask(IDS_REACTIVATE_AFTER_TEST_QUESTION, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      SetOperation(IDS_OP_CONFIGURING_BACKGROUND);
      qn::Check(Control()->put_Active(VARIANT_TRUE));
    }
    m_testStarted = false;
  });
  m_stopping = false;
  ReportRunFailure(hr);
}

void CWizardAnalysingMailboxesPage::OnViewLog() {
  // Nothing is reported: the shell shows its own message, if any.
  qn::ComGuard([&] {
    const std::u16string file = CAnalysisLog::Path(Control());
    if (const auto opener = TheApp().Services().shellOpener) opener->Open(this, file);
  });
}

namespace {

// A new sink of class Sink for the page, posting `message` where it posts.
template <class Sink, class Observer>
CComPtr<Observer> MakeSink(CWizardAnalysingMailboxesPage* page, QEvent::Type message, unsigned generation = 0) {
  CComObject<Sink>* sink = nullptr;
  qn::Check(CComObject<Sink>::CreateInstance(&sink));
  CComPtr<Observer> observer(sink);
  sink->page = page;
  if constexpr (requires { sink->message; }) sink->message = message;
  if constexpr (requires { sink->generation; }) sink->generation = generation;
  return observer;
}

}  // namespace

void CWizardAnalysingMailboxesPage::InstallControlObserver() {
  if (m_pass.ObservingControl()) return;
  const CComPtr<ITarvelControl> control = Control();
  m_pass.ObserveControl(control, MakeSink<XTarvelControlObserver, ITarvelControlObserver>(
                                     this, QEvent::None, m_pass.NextControlGeneration()));
}

void CWizardAnalysingMailboxesPage::InstallStatisticsObserver() {
  if (m_pass.ObservingStatistics()) return;
  CComPtr<ITVStatistics> statistics;
  qn::Check(Control()->get_Statistics(&statistics));
  if (!statistics) AtlThrow(E_POINTER);
  m_pass.ObserveStatistics(statistics, MakeSink<XTVStatisticsObserver, ITVStatisticsObserver>(this, WM_QN_UPDATE_UI));
}

void CWizardAnalysingMailboxesPage::InstallProgressObserver() {
  if (m_pass.ObservingProgress()) return;
  CComPtr<ITarvelProgress> progress;
  qn::Check(Control()->get_Progress(&progress));
  if (!progress) AtlThrow(E_POINTER);
  m_pass.ObserveProgress(progress,
                         MakeSink<XTarvelProgressObserver, ITarvelProgressObserver>(this, WM_QN_UPDATE_PROGRESS));
}
