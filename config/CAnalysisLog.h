// The analysis log: "Analysis.txt" in the service's log folder, written while
// an analysis pass runs by a logger that the service creates in its own
// process and that observes the analysis transaction manager. The program
// only sets the logger up, starts and stops it; since the manager holds the
// logger as its observer, releasing the proxy alone would never stop it, so
// every way out stops it first.
#pragma once

#include <string>

#include "CComPtr.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"

class CAnalysisLog {
 public:
  CAnalysisLog() = default;
  CAnalysisLog(const CAnalysisLog&) = delete;
  CAnalysisLog& operator=(const CAnalysisLog&) = delete;
  // Stops a logger still held; never raises.
  ~CAnalysisLog();

  // The log folder of the service's logging options followed by the file's name.
  static std::u16string Path(ITarvelControl* control);
  // Deletes the file, has the service create a logger for it on the
  // control's current (analysis) transaction manager, cleared first, writes
  // the banner and starts it. A failure raises; a logger created before it
  // stays held for the stop.
  void Start(ITarvelControl* control);
  // When a logger is held: switches it off, then lets go of it even when
  // the switch fails (the failure is raised after).
  void Stop();
  bool Held() const { return m_logger != nullptr; }

 private:
  CComPtr<ITransactionLogger> m_logger;
};
