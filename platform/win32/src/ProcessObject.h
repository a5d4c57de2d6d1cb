// A process started by CreateProcessW: signalled with its exit code when it
// ends. One reaper thread per process collects its status, so that no zombie
// is left whether or not anyone waits.
#pragma once

#include <sys/types.h>

#include "KernelObject.h"

namespace qn {

class ProcessObject : public KernelObject {
 public:
  // exitCodePipe: the read end of the pipe the child's ExitProcess writes its
  // 32-bit code to; the object owns it.
  ProcessObject(pid_t pid, int exitCodePipe);
  ~ProcessObject() override;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override QN_REQUIRES(WaitDispatcher::Mutex()) { return m_finished; }

  pid_t Pid() const { return m_pid; }
  DWORD ExitCode() const;

  // Blocks until the process has ended, then publishes its exit code. Runs on
  // the reaper thread.
  void Reap();

 private:
  DWORD ReadExitCode(int status) const;

  const pid_t m_pid;
  const int m_exitCodePipe;
  DWORD m_exitCode QN_GUARDED_BY(WaitDispatcher::Mutex()) = STILL_ACTIVE;
  bool m_finished QN_GUARDED_BY(WaitDispatcher::Mutex()) = false;
};

}  // namespace qn
