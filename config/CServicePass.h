// One pass of the service as the wizard's run page and the maintenance
// sheet's Test tab watch it, without any widget: the observers of the
// control, of its statistics and of its progress (each connection ended on
// the object it was made on), the analysis log the pass writes, the switch
// off that is asked again while the service delivers the pass's end, and how
// the service says the pass ended. A service that has gone is forgotten at
// once: nothing more is asked of it.
#pragma once

#include "CAnalysisLog.h"
#include "CComPtr.h"
#include "QnTarvLib.h"

class CServicePass {
 public:
  CServicePass() = default;
  CServicePass(const CServicePass&) = delete;
  CServicePass& operator=(const CServicePass&) = delete;
  // Ends the connections still made; never raises.
  ~CServicePass() { EndAll(); }

  bool ObservingControl() const { return m_controlConnection != kNotObserving; }
  bool ObservingStatistics() const { return m_statisticsConnection != kNotObserving; }
  bool ObservingProgress() const { return m_progressConnection != kNotObserving; }
  // The control observers are counted, so that the late release of an
  // earlier one is not taken for the service letting go of the current one.
  unsigned NextControlGeneration() { return ++m_controlGeneration; }
  bool IsCurrentControlObserver(unsigned generation) const {
    return ObservingControl() && generation == m_controlGeneration;
  }

  // Each connects `observer` to the object and keeps both for the end of the
  // connection; nothing when connected already; a null object raises
  // E_POINTER.
  void ObserveControl(ITarvelControl* control, ITarvelControlObserver* observer);
  void ObserveStatistics(ITVStatistics* statistics, ITVStatisticsObserver* observer);
  void ObserveProgress(ITarvelProgress* progress, ITarvelProgressObserver* observer);
  // Each ends its connection, forgetting it first: a second try never
  // repeats it. Nothing when not connected.
  void EndControl();
  void EndStatistics();
  void EndProgress();
  // Every connection ended; never raises.
  void EndAll();
  // The service has gone: every connection is forgotten without a call.
  void Forget();

  CAnalysisLog& AnalysisLog() { return m_analysisLog; }

  // Whether the control's last pass ended by itself, its work list done, as
  // the service recorded it. Its progress says nothing of that: a worker that
  // is stopped counts the mailbox it leaves, so a pass cut short can show a
  // full bar.
  static bool Finished(ITarvelControl* control);
  // Active = FALSE, asked again (other events let in meanwhile) while the
  // service refuses it because it delivers the end of the pass; bounded.
  static void SwitchOff(ITarvelControl* control);

 private:
  static constexpr ULONG kNotObserving = static_cast<ULONG>(-1);

  ULONG m_controlConnection = kNotObserving;
  ULONG m_statisticsConnection = kNotObserving;
  ULONG m_progressConnection = kNotObserving;
  CComPtr<ITarvelControl> m_observedControl;
  CComPtr<ITVStatistics> m_observedStatistics;
  CComPtr<ITarvelProgress> m_observedProgress;
  unsigned m_controlGeneration = 0;
  CAnalysisLog m_analysisLog;
};
