// A thread started by CreateThread: signalled with its exit code when its
// routine returns.
#pragma once

#include "KernelObject.h"

namespace qn {

class ThreadObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return m_finished; }

  // Called on the new thread.
  void Started(DWORD threadId);
  void Finished(DWORD exitCode);
  // Blocks until the new thread has published its id.
  DWORD WaitForId() const;
  DWORD ExitCode() const;

 private:
  DWORD m_threadId = 0;  // guarded by WaitDispatcher::Mutex()
  DWORD m_exitCode = STILL_ACTIVE;
  bool m_finished = false;
};

}  // namespace qn
