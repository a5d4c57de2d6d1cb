// While the service's stop step runs the manager hears that it goes on: a
// check point each second, with a wait hint that covers the longest single
// wait the step can be in (a call to a client's sink that no longer answers),
// until the step's own bound has passed; after that the hints run out and a
// waiting client may give up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <thread>

#include "CAtlServiceModule.h"
#include "QnMutex.h"

class StopProgress {
 public:
  StopProgress(CAtlServiceModule& module, std::chrono::milliseconds hint, std::chrono::milliseconds bound);
  ~StopProgress();
  StopProgress(const StopProgress&) = delete;
  StopProgress& operator=(const StopProgress&) = delete;

 private:
  void Report();

  CAtlServiceModule& m_module;
  const DWORD m_hint;
  const std::chrono::steady_clock::time_point m_deadline;
  qn::Mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done QN_GUARDED_BY(m_mutex) = false;
  std::thread m_thread;
};
