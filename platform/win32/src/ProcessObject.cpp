/*
 * Turns the end of a child process into a Win32 exit code and wakes the waiters. Reap blocks in
 * waitpid without the dispatcher's mutex, lets ReadExitCode combine the status with the pipe, and
 * takes the mutex only to publish the result.
 */
#include "ProcessObject.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WaitDispatcher.h"

namespace qn {

namespace {

constexpr DWORD kAbortExitCode = 3;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kControlCExit = 0xC000013A;

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int exitCodePipe) : m_pid(pid), m_exitCodePipe(exitCodePipe) {}

ProcessObject::~ProcessObject() { close(m_exitCodePipe); }

DWORD ProcessObject::ExitCode() const {
  MutexScope lock(WaitDispatcher::Mutex());
  return m_exitCode;
}

void ProcessObject::Reap() {
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(m_pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // Without a status (somebody else reaped it) the code the child wrote, if any, is all there is.
  const DWORD exitCode = reaped == m_pid ? ReadExitCode(status) : ReadExitCode(0);
  {
    // Code and flag change under one lock, so a waiter that sees the process signalled never reads
    // STILL_ACTIVE left over from before.
    MutexScope lock(WaitDispatcher::Mutex());
    m_exitCode = exitCode;
    m_finished = true;
  }
  WaitDispatcher::NotifyAll();
}

DWORD ProcessObject::ReadExitCode(int status) const {
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGABRT:
        return kAbortExitCode;
      case SIGSEGV:
      case SIGBUS:
        return kAccessViolation;
      default:
        return kControlCExit;
    }
  }
  const DWORD exitStatus = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0;
  // ExitProcess wrote all 32 bits; the status holds only the low eight.
  unsigned char bytes[4];
  if (read(m_exitCodePipe, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    const DWORD written = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
                          static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
    // The pipe counts only if it agrees with the status: 0x105 written and status 5 give 0x105,
    // but with status 1 the answer is 1.
    if ((written & 0xFF) == exitStatus) return written;
  }
  return exitStatus;
}

}  // namespace qn
