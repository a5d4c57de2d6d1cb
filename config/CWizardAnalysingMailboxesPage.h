// The page that runs one pass of the service over the selected mailboxes and
// watches it to its end (dialog 154): in analysis mode the service only
// counts, into the analysis statistics and "Analysis.txt"; in processing mode
// it really processes. The pass starts once the page shows; when the service
// reports it complete the page switches the service off and moves on by
// itself to the analysis-complete page, having removed every page before it.
// In the maintenance sheet the page is the Test tab: it applies the sheet's
// unsaved values to the service without storing them, runs one analysis pass
// with them on request, and afterwards restores the saved configuration and
// normal continuous operation.
// The service calls back through three sinks that know the page only weakly;
// only the activation change is handled inside the call, the others post
// their work to the page.
// A pass counts as done only when the service reports that it ended by itself,
// its work list done (never by its progress, which a cut can fill). One that
// went off short of that without the administrator asking (another client
// switched processing off, the service stopped or its process ended) stops
// the page where it is: its figures are
// marked as partial and a box says so, after which the wizard's page can run
// the pass again or go back, and the Test tab can start a new test.
#pragma once

#include "CComPtr.h"
#include "CPagePtr.h"
#include "CServicePass.h"
#include "CWizardInteriorPage.h"
#include "QnTarvLib.h"

class CRunStatistics;
class CWizardAnalysisCompletePage;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class CWizardAnalysingMailboxesPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  class XTarvelControlObserver;
  class XTVStatisticsObserver;
  class XTarvelProgressObserver;

  explicit CWizardAnalysingMailboxesPage(bool wizardMode);
  ~CWizardAnalysingMailboxesPage() override;

  bool IsValid() override;
  bool CanCancel() override;
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  void OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  void OnReset() override;
  // Leaving the Test tab (another tab, OK) stops a test.
  void OnKillActive() override;
  // "View Log..." follows whether a test has ended, then the sheet's buttons.
  void UpdateButtons(bool force) override;
  void ExchangeData(bool save) override;

  // The service's activation notification, inside its call.
  void OnActiveChanged(bool active);
  // The service let go of the control observer of connection `generation`.
  void OnServiceLetGo(unsigned generation);
  // The figures and the progress as last read, for the pages that follow.
  CRunStatistics* Statistics() const { return m_statistics; }
  QProgressBar* Progress() const { return m_progress; }

  // A processing pass (set by the process-mailboxes page right after
  // creating the page); an analysis pass otherwise.
  void SetProcessing(bool processing) { m_processing = processing; }

 protected:
  bool event(QEvent* e) override;

 private:
  CComPtr<ITarvelControl> Control();
  void InitControls();
  void UpdateStatistics();
  void UpdateProgress();
  void OnAnalyseMailboxes();
  void OnAnalyseMailboxesComplete();
  void OnUpdateUI();
  void OnUpdateProgress();
  void OnMoveOn();
  void InstallControlObserver();
  void InstallStatisticsObserver();
  void InstallProgressObserver();
  // Answers FALSE when a defragmentation ran and reported a problem.
  bool DefragmentStores();
  // Stops the analysis logger, then switches the service off even when the
  // logger's stop failed; answers the first failure, with its operation.
  HRESULT StopPass();
  // The connections to a service that has gone are forgotten, the run's
  // connection too: the next step connects anew.
  void ForgetConnections();
  // The wizard's steps before a pass: service off, modes, analysis logger,
  // figures cleared, control observed; the pass itself is posted.
  void PreparePass();
  // Whether the stop that is under way is the administrator's (Back, Cancel,
  // Stop, leaving the tab).
  bool StoppedOnRequest() const { return m_stopRequested || m_closing || (m_stopping && !m_completing); }
  // The pass went off short of its end: the figures are marked as partial
  // and the box is posted (this may run inside a call of the service).
  void NoteInterruption();
  void OnPassInterrupted();
  // The wizard's pass prepared and started again; a service still on its
  // way out is waited for (boundedly) and the next one connected to.
  void RunAgain();
  void MarkFiguresPartial(bool partial);
  // The Test tab as after a stop, when the service is not there to be asked.
  void EndTestWithoutService();
  // Reports the failure; a service gone ends the pass for the page.
  void ReportRunFailure(HRESULT hr);

  // The Test tab.
  void OnStartStop();
  void OnStart();
  // Answers false when the test was not set going: a step failed (reported)
  // or a page's apply failed (that page reported it and is shown).
  bool StartTest();
  // Does nothing unless a test was started.
  void StopTest();
  void ConfigureAnalysis();
  void ConfigureNormalOperation();
  bool ServiceActive();
  // The service is in analysis and volatile mode, as a test needs.
  bool InTestModes();
  int Ask(UINT stringId, UINT type);
  void OnViewLog();

  bool m_processing = false;
  bool m_canGoNext = false;
  bool m_stopRequested = false;
  bool m_closing = false;  // Cancel was confirmed: the wizard closes on this page
  // The service was switched on by this page and has not reported going off:
  // only then does Back need the stop question, and only a pass that ran
  // leads on.
  bool m_running = false;
  bool m_ran = false;
  // The last pass went off short of its end without being asked to; the
  // service's process went away (its connection was forgotten); a stop
  // follows the pass's end.
  bool m_interrupted = false;
  bool m_serviceLost = false;
  bool m_completing = false;
  // The wizard has prepared a pass whose start is posted.
  bool m_passPending = false;
  // The Test tab: Start/Stop means Stop; a test was started and not yet
  // stopped; the service was active when it started; "View Log..." usable
  // (from the first stop on); a stop under way (its waits let other events
  // in); the radio of the estimate (0) or the full analysis (1).
  bool m_testRunning = false;
  bool m_testStarted = false;
  bool m_serviceWasActive = false;
  bool m_logViewable = false;
  bool m_stopping = false;
  int m_estimateChoice = 0;
  // The pass's connections to the service and its analysis log.
  CServicePass m_pass;
  CPagePtr<CWizardAnalysisCompletePage> m_next;
  QString m_statisticsTitle;

  QLabel* m_cancelHint = nullptr;
  QLabel* m_backHint = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_startStop = nullptr;
  QRadioButton* m_estimate = nullptr;
  QRadioButton* m_full = nullptr;
  QPushButton* m_viewLog = nullptr;
  CRunStatistics* m_statistics = nullptr;
};
