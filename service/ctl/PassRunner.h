// One analysis or processing pass through the control, in the configuration
// program's run sequence: the modes, for an analysis the analysis log, the
// observers, Active TRUE, progress while it runs, and on Complete (acted on
// here, after the callback has returned) Active FALSE. The logger is stopped
// and every observer removed on every way out; an interrupt (Ctrl-C)
// switches processing off before the pass ends.
#pragma once

#include <ostream>

#include "Atl.h"
#include "QnTarvLib.h"
#include "RunFigures.h"

namespace qn::ctl {

// Every figure of a statistics object; a failed read raises its step.
RunFigures ReadStatistics(ITVStatistics* statistics);

struct PassOutcome {
  RunFigures figures;  // what this pass added to the statistics of its mode
  bool interrupted = false;
  ULONG position = 0, max = 0, mailboxes = 0;
};

class PassRunner {
 public:
  // Progress lines go to `progress`, at most two a second.
  PassRunner(ITarvelControl* control, std::ostream& progress);

  PassOutcome Run(bool analysis);

  // Switches processing on in continuous mode (or off) and returns.
  static void Continuous(ITarvelControl* control, bool on);

  // The analysis log the logging options name: "<Location>Analysis.txt".
  static std::u16string AnalysisLogPath(ITarvelControl* control);

 private:
  CComPtr<ITarvelControl> m_control;
  std::ostream& m_progress;
};

}  // namespace qn::ctl
