// A thread started by CreateThread: signalled with its exit code when its
// routine returns.
#pragma once

#include "KernelObject.h"

namespace qn {

class ThreadObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override QN_REQUIRES(WaitDispatcher::Mutex()) { return m_finished; }

  // Called on the new thread.
  void Started(DWORD threadId);
  void Finished(DWORD exitCode);
  // Blocks until the new thread has published its id.
  DWORD WaitForId() const;
  DWORD ExitCode() const;

 private:
  DWORD m_threadId QN_GUARDED_BY(WaitDispatcher::Mutex()) = 0;
  DWORD m_exitCode QN_GUARDED_BY(WaitDispatcher::Mutex()) = STILL_ACTIVE;
  bool m_finished QN_GUARDED_BY(WaitDispatcher::Mutex()) = false;
};

}  // namespace qn
