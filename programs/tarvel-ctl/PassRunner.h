// One analysis or processing pass through the control, in the configuration
// program's run sequence: the modes, for an analysis the analysis log, the
// observers, Active TRUE, progress while it runs, and on Complete (acted on
// here, after the callback has returned) Active FALSE. The logger is stopped
// and every observer removed on every way out; an interrupt (Ctrl-C)
// switches processing off before the pass ends. A pass that ends otherwise
// than by Complete (a stop, another client, a lost service) is told apart
// through the control's pass state and left as it is.
#pragma once

#include <ostream>
#include <string>

#include "Atl.h"
#include "QnTarvLib.h"
#include "RunFigures.h"
#include "ServiceManagerClient.h"

namespace qn::ctl {

// Every figure of a statistics object; a failed read raises its step.
RunFigures ReadStatistics(ITVStatistics* statistics);

// How a pass ended: only by its Complete notification is it done.
enum class PassEnd {
  Complete,     // the service worked through the whole work list
  Interrupted,  // Ctrl-C here: processing is switched off
  Stopped,      // the service's stop cut it short
  Displaced,    // another client switched it off or started a pass of its own
  Lost,         // the service no longer answers
};

// The pass state of the control: whether its last switch-on still runs, and
// its log.
struct PassStateReading {
  PassState state = PassIdle;
  ULONG number = 0;
  DATE ended = 0;
  std::u16string logFile;
  HRESULT logResult = S_FALSE;  // S_OK: written; S_FALSE: the pass has none
};

struct PassOutcome {
  // What this pass added to the statistics of its mode; when it did not
  // complete, as far as it got.
  RunFigures figures;
  PassEnd end = PassEnd::Complete;
  HRESULT lostWith = S_OK;  // the failing call's code when the service was lost
  // The last progress read: items taken, work-list items and the mailboxes
  // finished (one cut short is not).
  ULONG position = 0, max = 0, mailboxes = 0;
  // The pass's state as the service recorded it at its end (its log).
  PassStateReading pass;
};

// The state of the control's last pass; a failed read raises its step.
PassStateReading ReadPassState(ITarvelControl* control);

class PassRunner {
 public:
  // Progress lines go to `progress`, at most two a second.
  // `manager` tells a stop from another client's switch-off.
  PassRunner(ITarvelControl* control, const ServiceManagerClient& manager, std::ostream& progress);

  // Refuses (HRESULT_FROM_WIN32(ERROR_BUSY)) while another pass or a
  // continuous run is on, unless `takeOver`, which switches it off.
  PassOutcome Run(bool analysis, bool takeOver);

  // Switches processing on in continuous mode (or off) and returns. Switching
  // it on refuses as Run does while another pass runs, unless `takeOver`.
  static void Continuous(ITarvelControl* control, bool on, bool takeOver);

  // The analysis log the logging options name: "<Location>Analysis.txt".
  static std::u16string AnalysisLogPath(ITarvelControl* control);

 private:
  // Throws the failure of `step` (HRESULT_FROM_WIN32(ERROR_BUSY)) while a
  // pass or a continuous run is on.
  static void RefuseWhileAPassRuns(ITarvelControl* control, const std::string& step);
  // Whether the service manager shows the service stopping, stopped by a
  // stop or removed.
  bool ServiceStopping() const;

  CComPtr<ITarvelControl> m_control;
  const ServiceManagerClient& m_manager;
  std::ostream& m_progress;
};

}  // namespace qn::ctl
