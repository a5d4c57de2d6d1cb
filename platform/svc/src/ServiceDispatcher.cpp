// The service's side: the dispatcher that connects the process to the
// manager and serves its controls, the handler registration and the status
// the service reports.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlChannel.h"
#include "LastError.h"
#include "ProcessInfo.h"
#include "Error.h"
#include "ScmEvents.h"
#include "ServiceRecord.h"
#include "QnMutex.h"
#include "ServiceRuntime.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

// One per process, used from two sides. The thread in Run accepts controls and calls the handler,
// while the service's main, on a thread of its own, registers that handler and reports states. The
// mutex guards what both touch; `m_stopped` and the wake descriptor carry the end of service from
// Report to the loop in Run.
class Dispatcher {
 public:
  static Dispatcher& Instance() {
    static Dispatcher dispatcher;
    return dispatcher;
  }

  // The object's own address, which Report compares with; it names no kernel object.
  SERVICE_STATUS_HANDLE Handle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(this); }

  DWORD Run(const SERVICE_TABLE_ENTRYW* table);

  SERVICE_STATUS_HANDLE Register(LPCWSTR name, LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx,
                                 LPVOID context) {
    qn::MutexScope lock(m_mutex);
    // Registration works only once Run has filled in the name and type, which it does before the
    // service's main starts.
    if (!m_running || name == nullptr) {
      SetLastError(ERROR_SERVICE_NOT_IN_EXE);
      return nullptr;
    }
    // An own-process service's name is not checked, as Windows does not.
    if (m_type != SERVICE_WIN32_OWN_PROCESS && !EqualsIgnoreCase(name, m_name)) {
      SetLastError(ERROR_SERVICE_NOT_IN_EXE);
      return nullptr;
    }
    // A later registration replaces the earlier one. The exported functions pass exactly one of
    // the two handler forms and null for the other.
    m_handler = handler;
    m_handlerEx = handlerEx;
    m_context = context;
    return Handle();
  }

  // May be called from the service's main or from inside a handler. Success requires the runtime
  // table to accept the report; each failure sets the last error.
  BOOL Report(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    std::u16string name, displayName;
    {
      // The names are copied out so that the table and the log are used without holding the lock.
      qn::MutexScope lock(m_mutex);
      if (!m_running || handle != Handle() || m_stopped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      name = m_name;
      displayName = m_displayName;
    }
    if (status == nullptr) {
      SetLastError(RPC_X_NULL_REF_POINTER);
      return FALSE;
    }
    // The states are numbered without gaps from SERVICE_STOPPED (1) to SERVICE_PAUSED (7), so a
    // range test is enough: 0 and 8 are refused.
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    try {
      // Once stopped, the handle is done with: a late report would stand for a
      // process that no longer serves.
      const std::optional<DWORD> before = Table()->Report(
          Fold(name), getpid(), status->dwCurrentState, status->dwControlsAccepted, status->dwWin32ExitCode,
          status->dwServiceSpecificExitCode, status->dwCheckPoint, status->dwWaitHint);
      if (!before) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      // Only a change is logged: start pending to running writes an entry, a repeated running
      // report does not. Pending and paused states are never logged here.
      if (*before != status->dwCurrentState && status->dwCurrentState == SERVICE_RUNNING)
        LogStateChanged(displayName, true);
      if (status->dwCurrentState == SERVICE_STOPPED) {
        if (*before != SERVICE_STOPPED) LogStateChanged(displayName, false);
        FinishDeletion(name);
        m_stopped = true;
        // The flag is set before the write, so the loop in Run finds it true as soon as poll
        // wakes.
        const uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
      }
    } catch (const Error& e) {
      SetFailureMessage(e.what());
      SetLastError(qn::Win32CodeOf(e.Result()));
      return FALSE;
    }
    return TRUE;
  }

 private:
  // Runs on the dispatcher's thread, one connection at a time: a handler that takes long delays
  // every later control, whose senders may time out.
  void Serve(int fd) {
    DWORD control = 0, eventType = 0;
    if (!ReadControl(fd, control, eventType)) return;
    LPHANDLER_FUNCTION handler;
    LPHANDLER_FUNCTION_EX handlerEx;
    LPVOID context;
    {
      // The three belong together and are copied in one step. The handler is called without the
      // lock because it may call SetServiceStatus, and Report takes the same mutex.
      qn::MutexScope lock(m_mutex);
      handler = m_handler;
      handlerEx = m_handlerEx;
      context = m_context;
    }
    DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // no handler yet
    if (m_stopped) {
      result = ERROR_SERVICE_NOT_ACTIVE;
    } else if (handlerEx != nullptr) {
      // An extended handler's return value goes to the sender as the result of the control; a
      // plain handler returns nothing, so having run counts as success.
      result = handlerEx(control, eventType, nullptr, context);
    } else if (handler != nullptr) {
      handler(control);
      result = ERROR_SUCCESS;
    }
    // Sent only after the handler has returned, so a status it reported is already in the table
    // when the sender reads the state again.
    AnswerControl(fd, result);
  }

  qn::Mutex m_mutex;
  bool m_running QN_GUARDED_BY(m_mutex) = false;
  DWORD m_type QN_GUARDED_BY(m_mutex) = SERVICE_WIN32_OWN_PROCESS;
  std::u16string m_name QN_GUARDED_BY(m_mutex);
  std::u16string m_displayName QN_GUARDED_BY(m_mutex);
  LPHANDLER_FUNCTION m_handler QN_GUARDED_BY(m_mutex) = nullptr;
  LPHANDLER_FUNCTION_EX m_handlerEx QN_GUARDED_BY(m_mutex) = nullptr;
  LPVOID m_context QN_GUARDED_BY(m_mutex) = nullptr;
  std::atomic<bool> m_stopped{false};
  // Set once, with the lock held, before the service's main starts; read
  // without it afterwards.
  int m_wakeFd = -1;
};

// The start's arguments: the service's name first, then those StartServiceW got.
std::vector<std::u16string> Arguments(const std::u16string& name) {
  std::vector<std::u16string> arguments{name};
  const char* joined = std::getenv("TARVEL_SERVICE_ARGS");
  // Unset means no extra arguments, which differs from set but empty: that gives one empty
  // argument.
  if (joined == nullptr) return arguments;
  const std::string text = joined;
  size_t start = 0;
  for (;;) {
    // Arguments are joined with the character 0x1F. "a", 0x1F, "b" yields the service's name, "a"
    // and "b"; a separator at the end yields a last empty argument.
    const size_t end = text.find('\x1f', start);
    arguments.push_back(ToUtf16(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

// Blocks until the service has reported itself stopped and its main has returned. The table must
// hold at least one named entry, which StartServiceCtrlDispatcherW checks.
DWORD Dispatcher::Run(const SERVICE_TABLE_ENTRYW* table) {
  const char* serviceName = std::getenv("TARVEL_SERVICE");
  const char* readyText = std::getenv("TARVEL_SERVICE_READY_FD");
  // Both variables are needed to know which service this process is and where to signal readiness;
  // without them the process counts as not started by the manager.
  if (serviceName == nullptr || readyText == nullptr) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  const std::u16string name = ToUtf16(serviceName);
  const int readyFd = std::atoi(readyText);
  const std::optional<ServiceRecord> record = ReadRecord(name);
  if (!record) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  const SERVICE_TABLE_ENTRYW* entry = nullptr;
  // The table ends at the entry with a null name. The search does not stop at a match, so the last
  // of several equal names wins.
  for (const SERVICE_TABLE_ENTRYW* e = table; e->lpServiceName != nullptr; ++e)
    if (EqualsIgnoreCase(e->lpServiceName, record->name)) entry = e;
  // A process with a single service takes the first entry whatever it is called.
  if (entry == nullptr && (record->type & SERVICE_WIN32_OWN_PROCESS)) entry = table;
  if (entry == nullptr || entry->lpServiceProc == nullptr) return ERROR_SERVICE_NOT_IN_EXE;

  const std::u16string fold = Fold(record->name);
  const ServiceState state = Table()->Get(fold);
  // Listening starts before readiness is signalled, so a control sent right after the start can
  // connect and wait in the queue.
  const int listenFd = ListenForControls(ControlSocketPath(state.id));
  if (listenFd < 0) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  {
    qn::MutexScope lock(m_mutex);
    // Never reset, so a process can go through the dispatcher only once.
    if (m_running) {
      close(listenFd);
      return ERROR_SERVICE_ALREADY_RUNNING;
    }
    m_running = true;
    // Drops flags such as SERVICE_INTERACTIVE_PROCESS, so that Register can compare for equality:
    // 0x110 becomes 0x10, SERVICE_WIN32_OWN_PROCESS.
    m_type = record->type & SERVICE_WIN32;
    m_name = record->name;
    m_displayName = record->displayName;
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
  }
  // Recorded before the main thread starts, because its reports are made under this process id.
  // The start ticks tell this process from a later one with the same id.
  Table()->SetProcess(fold, getpid(), ProcessStartTicks(getpid()));
  // Programs this service starts are not services.
  unsetenv("TARVEL_SERVICE_READY_FD");

  std::vector<std::u16string> arguments = Arguments(record->name);
  std::vector<LPWSTR> argv;
  // These pointers lead into the strings of `arguments`, which must not change or go away while
  // the service's main runs.
  for (std::u16string& argument : arguments) argv.push_back(argument.data());
  const LPSERVICE_MAIN_FUNCTIONW serviceMain = entry->lpServiceProc;
  // Captures locals by reference, so this function must not return before the join at its end.
  std::thread mainThread([&] { serviceMain(static_cast<DWORD>(argv.size()), argv.data()); });
  const char ready = 'R';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);

  while (!m_stopped) {
    // poll waits without a timeout; the wake descriptor is what ends the wait when the service
    // stops and no control comes in.
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Serve(fd);
        close(fd);
      }
    }
  }
  // From here on a sender's connect fails and it gets ERROR_SERVICE_NOT_ACTIVE.
  close(listenFd);
  // A service's main may go on cleaning up after it reported stopped; the process waits for it.
  mainThread.join();
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace qn::svc

using qn::svc::Dispatcher;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  if (lpServiceStartTable == nullptr || lpServiceStartTable->lpServiceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error;
  try {
    error = Dispatcher::Instance().Run(lpServiceStartTable);
  } catch (const qn::Error& e) {
    qn::svc::SetFailureMessage(e.what());
    // Whatever the cause, an exception here is reported as a failed connection to the manager; the
    // cause itself is kept in the failure message.
    error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  }
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
  if (lpHandlerProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Dispatcher::Instance().Register(lpServiceName, lpHandlerProc, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  if (lpHandlerProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Dispatcher::Instance().Register(lpServiceName, nullptr, lpHandlerProc, lpContext);
}

// Report sets the last error on failure and leaves it alone on success.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  return Dispatcher::Instance().Report(hServiceStatus, lpServiceStatus);
}
