#include "PassRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "CtlFailure.h"
#include "FileApi.h"
#include "ServiceRoutines.h"
#include "WideString.h"

namespace qn::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// At most two progress lines a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// What wakes the pass's thread: a byte each, written by the observers on the
// remoting threads and by the interrupt handler.
constexpr char kChanged = 'c', kComplete = 'C', kSwitchedOff = 'O', kInterrupt = 'I';

class WakePipe {
 public:
  WakePipe() {
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw CtlFailure("making the pass's wake-up pipe", E_FAIL);
  }
  ~WakePipe() {
    close(m_fds[0]);
    close(m_fds[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int WriteEnd() const { return m_fds[1]; }
  void Post(char what) const { (void)!write(m_fds[1], &what, 1); }
  // A change wakes the pass's thread once until it has read the figures:
  // it prints at most twice a second, while the service tells of changes
  // every few milliseconds, and each further wake-up would only take the
  // CPU from the pass (on a one-core machine, from its workers).
  void PostChange() {
    if (!m_changePosted.exchange(true)) Post(kChanged);
  }
  // Called before the figures are read, so that a change after the reading
  // wakes the thread again.
  void ChangeTaken() { m_changePosted = false; }
  // Waits up to `timeout` (-1: no limit) and answers the bytes that came.
  std::string Wait(int timeoutMs) const {
    pollfd fd{m_fds[0], POLLIN, 0};
    poll(&fd, 1, timeoutMs);
    std::string bytes;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(m_fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }

 private:
  int m_fds[2] = {-1, -1};
  std::atomic<bool> m_changePosted{false};
};

// The write end the interrupt handler posts to while a pass runs: a signal
// handler reaches nothing else.
std::atomic<int> g_interruptFd{-1};

void OnInterrupt(int) {
  const int fd = g_interruptFd.load();
  if (fd >= 0) (void)!write(fd, &kInterrupt, 1);
}

// Ctrl-C and SIGTERM post an interrupt while the scope lasts.
class InterruptScope {
 public:
  explicit InterruptScope(const WakePipe& pipe) {
    g_interruptFd = pipe.WriteEnd();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
  }
  ~InterruptScope() {
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    g_interruptFd = -1;
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
};

// The pass's observer of the control, the progress and the statistics: it
// only wakes the pass's thread, which acts after the callback has returned.
class CPassObserver : public CComObjectRootEx<CComMultiThreadModel>,
                      public ITarvelControlObserver,
                      public ITarvelProgressObserver,
                      public ITVStatisticsObserver {
 public:
  DECLARE_NOT_AGGREGATABLE(CPassObserver)
  BEGIN_COM_MAP(CPassObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
    COM_INTERFACE_ENTRY(ITVStatisticsObserver)
  END_COM_MAP()

  // Kept by the observer: a late callback still finds the pipe.
  std::shared_ptr<WakePipe> pipe;

  STDMETHODIMP put_Active(VARIANT_BOOL newVal) override {
    if (newVal != VARIANT_TRUE) pipe->Post(kSwitchedOff);
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override {
    pipe->Post(kComplete);
    return S_OK;
  }
  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    pipe->PostChange();
    return S_OK;
  }
};

// An observer connection, removed when the scope ends.
template <class Source, class Observer>
class Observation {
 public:
  Observation(Source* source, Observer* observer, const char* step) : m_source(source) {
    Step(source->Observe(observer, &m_connection), step);
  }
  ~Observation() { m_source->Unobserve(m_connection); }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

 private:
  CComPtr<Source> m_source;
  ULONG m_connection = 0;
};

// The analysis log, started on the cleared analysis manager; stopped when the
// scope ends.
class AnalysisLog {
 public:
  explicit AnalysisLog(ITarvelControl* control) {
    const std::string step = "starting the analysis log";
    const std::u16string path = PassRunner::AnalysisLogPath(control);
    DeleteFileW(path.c_str());  // every pass starts a fresh file; its absence is no failure
    CComPtr<IServiceContextClassFactory> factory;
    Step(control->get_ServiceContextClassFactory(&factory), step);
    Step(factory->get_TransactionLogger(&m_logger), step);
    CComPtr<IQnTransactionManager> manager;
    Step(control->get_TransactionManager(&manager), step);
    CComPtr<IQnTransactionManager2> manager2;
    Step(manager->QueryInterface(IID_IQnTransactionManager2, reinterpret_cast<void**>(&manager2)), step);
    Step(manager2->Clear(), step);
    Step(m_logger->put_TransactionManager(manager2), step);
    Step(m_logger->AddPropToLog(CComBSTR(u"Mailbox")), step);
    Step(m_logger->put_FileName(CComBSTR(std::u16string_view(path))), step);
    Step(m_logger->Write(CComBSTR(u"********************* RUNNING IN ANALYSIS MODE. NO ITEMS HAVE BEEN COMPRESSED OR "
                                  u"REMOVED *********************\r\n")),
         step);
    Step(m_logger->put_Started(VARIANT_TRUE), step);
  }
  ~AnalysisLog() {
    if (m_logger) m_logger->put_Started(VARIANT_FALSE);
  }
  AnalysisLog(const AnalysisLog&) = delete;
  AnalysisLog& operator=(const AnalysisLog&) = delete;

 private:
  CComPtr<ITransactionLogger> m_logger;
};

// Switches processing off, waiting while the control still delivers a pass's
// end to its observers; this client's own callback has returned by then.
void SwitchOff(ITarvelControl* control) {
  Step(qn::service::SwitchOffAfterCompleteDelivery(control, std::chrono::seconds(30)), "switching processing off");
}

}  // namespace

RunFigures ReadStatistics(ITVStatistics* statistics) {
  RunFigures figures;
  Step(ReadFigures(statistics, figures), "reading the statistics");
  return figures;
}

PassRunner::PassRunner(ITarvelControl* control, const ServiceManagerClient& manager, std::ostream& progress)
    : m_control(control), m_manager(manager), m_progress(progress) {}

std::u16string PassRunner::AnalysisLogPath(ITarvelControl* control) {
  const std::string step = "reading the log folder";
  CComPtr<ITVLogging> logging;
  Step(control->get_Logging(&logging), step);
  CComPtr<ITVLoggingOptions> options;
  Step(logging->get_Options(&options), step);
  CComBSTR location;
  Step(options->get_Location(&location), step);
  return std::u16string(location ? location.View() : std::u16string_view()) + u"Analysis.txt";
}

void PassRunner::RefuseWhileAPassRuns(ITarvelControl* control, const std::string& step) {
  VARIANT_BOOL active = VARIANT_FALSE;
  Step(control->get_Active(&active), "asking the service whether it runs");
  if (active != VARIANT_TRUE || ReadPassState(control).state != PassRunning) return;
  VARIANT_BOOL continuous = VARIANT_FALSE;
  Step(control->get_ContinuousMode(&continuous), "reading the control");
  throw CtlFailure(step, HRESULT_FROM_WIN32(ERROR_BUSY),
                   continuous == VARIANT_TRUE
                       ? "processing runs in continuous mode; switch it off (`tarvel-ctl continuous off`) or take "
                         "it over with --take-over"
                       : "a pass is running; wait for it or stop it (or take it over with --take-over)");
}

void PassRunner::Continuous(ITarvelControl* control, bool on, bool takeOver) {
  if (!on) {
    SwitchOff(control);
    return;
  }
  // A continuous processing run that is on already (resumed at the
  // service's start, say) stays as it is: the modes cannot change while
  // processing is on.
  const std::string step = "reading the control";
  VARIANT_BOOL active = VARIANT_FALSE, continuous = VARIANT_FALSE, analysis = VARIANT_FALSE;
  Step(control->get_Active(&active), step);
  Step(control->get_ContinuousMode(&continuous), step);
  Step(control->get_AnalysisMode(&analysis), step);
  if (active == VARIANT_TRUE && continuous == VARIANT_TRUE && analysis == VARIANT_FALSE) return;
  // Another client's pass is switched off only when asked to: that client
  // then says it was displaced.
  if (!takeOver) RefuseWhileAPassRuns(control, "switching continuous mode on");
  SwitchOff(control);
  Step(control->put_ContinuousMode(VARIANT_TRUE), "switching continuous mode on");
  Step(control->put_AnalysisMode(VARIANT_FALSE), "switching analysis mode off");
  Step(control->put_Active(VARIANT_TRUE), "switching processing on");
}

bool PassRunner::ServiceStopping() const {
  try {
    const std::optional<SERVICE_STATUS_PROCESS> service = m_manager.Query();
    // Removed (by an uninstall) counts as stopped; one that ended with a
    // failure (killed, say) was lost rather than stopped.
    return !service || service->dwCurrentState == SERVICE_STOP_PENDING ||
           (service->dwCurrentState == SERVICE_STOPPED && service->dwWin32ExitCode == ERROR_SUCCESS);
  } catch (const CtlFailure&) {
    return false;
  }
}

PassStateReading ReadPassState(ITarvelControl* control) {
  const std::string step = "reading the pass's state";
  CComPtr<ITarvelPassState> pass;
  Step(control->QueryInterface(IID_ITarvelPassState, reinterpret_cast<void**>(&pass)), step);
  PassStateReading reading;
  Step(pass->get_State(&reading.state), step);
  Step(pass->get_Number(&reading.number), step);
  Step(pass->get_Ended(&reading.ended), step);
  CComBSTR file;
  Step(pass->get_LogFile(&file), step);
  reading.logFile = file ? file.View() : std::u16string_view();
  LONG result = S_FALSE;
  Step(pass->get_LogResult(&result), step);
  reading.logResult = result;
  return reading;
}

PassOutcome PassRunner::Run(bool analysis, bool takeOver) {
  const char* const name = analysis ? "Analysis" : "Processing";
  if (!takeOver) RefuseWhileAPassRuns(m_control, std::string("starting the ") + (analysis ? "analysis" : "processing"));
  SwitchOff(m_control);
  Step(m_control->put_AnalysisMode(analysis ? VARIANT_TRUE : VARIANT_FALSE), "choosing the mode");
  Step(m_control->put_ContinuousMode(VARIANT_FALSE), "switching continuous mode off");
  std::unique_ptr<AnalysisLog> log;
  if (analysis) log = std::make_unique<AnalysisLog>(m_control);

  CComPtr<ITarvelProgress> progress;
  Step(m_control->get_Progress(&progress), "reading the progress");
  CComPtr<ITVStatistics> statistics;
  Step(m_control->get_Statistics(&statistics), "reading the statistics");
  const RunFigures before = ReadStatistics(statistics);

  auto pipe = std::make_shared<WakePipe>();
  CComObject<CPassObserver>* object = nullptr;
  Step(CComObject<CPassObserver>::CreateInstance(&object), "making the observer");
  CComPtr<CComObject<CPassObserver>> observer(object);
  observer->pipe = pipe;
  const InterruptScope interrupts(*pipe);
  PassOutcome outcome;
  RunFigures latest = before;
  {
    const Observation<ITarvelControl, ITarvelControlObserver> onControl(m_control, observer, "observing the control");
    const Observation<ITarvelProgress, ITarvelProgressObserver> onProgress(progress, observer,
                                                                           "observing the progress");
    const Observation<ITVStatistics, ITVStatisticsObserver> onStatistics(statistics, observer,
                                                                         "observing the statistics");
    const auto printProgress = [&] {
      const std::string step = "reading the progress";
      // Kept only when read whole: a call that fails (a service on its way
      // out) zeroes what it was to answer, and the last reading stands.
      ULONG position = 0, max = 0, mailboxes = 0;
      Step(progress->get_Position(&position), step);
      Step(progress->get_Max(&max), step);
      Step(progress->get_Mailboxes(&mailboxes), step);
      latest = ReadStatistics(statistics);
      outcome.position = position;
      outcome.max = max;
      outcome.mailboxes = mailboxes;
      m_progress << name << ": " << outcome.position << " of " << outcome.max << ", " << outcome.mailboxes
                 << " mailbox(es), "
                 << Grouped(latest.attachmentsZipped > before.attachmentsZipped
                                ? latest.attachmentsZipped - before.attachmentsZipped
                                : 0)
                 << " attachment(s) " << (analysis ? "to zip" : "zipped") << ", "
                 << Grouped(latest.errors > before.errors ? latest.errors - before.errors : 0) << " error(s)"
                 << std::endl;
    };
    ULONG number = 0;
    try {
      Step(m_control->put_Active(VARIANT_TRUE), "switching processing on");
      number = ReadPassState(m_control).number;
    } catch (...) {
      m_control->put_Active(VARIANT_FALSE);
      throw;
    }
    // Ended by Complete, a switch-off, or a state that no longer shows this
    // pass running; a failing call means the service is gone.
    bool ended = false, changed = false;
    auto lastLine = Clock::now() - kProgressInterval;
    try {
      while (!ended && outcome.end != PassEnd::Interrupted) {
        const auto due = lastLine + kProgressInterval;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        // Also without news the service is asked now and then, so that its
        // end is noticed.
        const std::string woken = pipe->Wait(static_cast<int>(std::clamp<long long>(wait, 0, 500)));
        for (char c : woken) {
          ended |= c == kComplete || c == kSwitchedOff;
          changed |= c == kChanged;
          if (c == kInterrupt) outcome.end = PassEnd::Interrupted;
        }
        if (ended || Clock::now() < due) continue;
        if (changed) {
          pipe->ChangeTaken();
          printProgress();
          changed = false;
        } else {
          const PassStateReading state = ReadPassState(m_control);
          ended = state.number != number || state.state != PassRunning;
        }
        lastLine = Clock::now();
      }
      if (outcome.end != PassEnd::Interrupted) {
        outcome.pass = ReadPassState(m_control);
        if (outcome.pass.number != number)
          outcome.end = PassEnd::Displaced;
        else if (outcome.pass.state != PassComplete)
          outcome.end = ServiceStopping() ? PassEnd::Stopped : PassEnd::Displaced;
      }
    } catch (const CtlFailure& e) {
      // A stopping service may refuse calls before its process ends.
      outcome.end = ServiceStopping() ? PassEnd::Stopped : PassEnd::Lost;
      outcome.lostWith = e.Result();
    }
    if (outcome.end == PassEnd::Complete || outcome.end == PassEnd::Interrupted) {
      SwitchOff(m_control);
      // Keeps the normal statistics' running totals with the configuration.
      if (!analysis) Step(m_control->SaveConfiguration(), "saving the configuration");
      printProgress();
    } else if (outcome.end == PassEnd::Stopped ||
               (outcome.end == PassEnd::Displaced && outcome.pass.number == number)) {
      // The figures as the stop or the other client's switch-off left them,
      // while the service still answers (a pass another client started
      // would add its own).
      try {
        printProgress();
      } catch (const CtlFailure&) {
      }
    }
  }
  log.reset();
  outcome.figures = latest.Since(before);
  return outcome;
}

}  // namespace qn::ctl
