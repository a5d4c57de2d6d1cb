// The module of an executable that is a Windows service and a local COM
// server at once: the command line (RegServer, UnregServer, Service), the
// AppID's "LocalService" value, the service control dispatcher and handler,
// the status reports, the service thread's message loop and the event-log
// entries of the framework. A deliverable derives from it and overrides the
// steps it needs; one instance per executable, made during static set-up:
//
//   class CMyModule : public CAtlServiceModule { ... };
//   CMyModule _AtlModule;
//   int main() { ExitProcess(static_cast<UINT>(_AtlModule.WinMain(SW_SHOWDEFAULT))); }
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CAtlModule.h"
#include "QnMutex.h"
#include "WinSvc.h"

class CAtlServiceModule : public CAtlModule {
 public:
  // Joins the main thread to the multithreaded apartment (left again when the
  // module goes, after its class objects are released).
  CAtlServiceModule(const CAtlModuleSettings& settings, std::u16string_view serviceName);
  virtual ~CAtlServiceModule();

  // The entry point: handles the command line, or runs. Answers the process's
  // exit code (the registration's HRESULT, or the service's exit code).
  int WinMain(int nShowCmd);
  // The words that follow "-" or "/" after the program's name, in order.
  static std::vector<std::u16string_view> Switches(std::u16string_view commandLine);

  // Overridable steps.
  // The dependency list for CreateServiceW (names ended by an empty one), or
  // null for none.
  virtual const char16_t* BuildServiceDependencies(SC_HANDLE hSCM);
  // Creates the service (own process, demand start, the quoted executable, no
  // account); true when it exists afterwards.
  virtual bool Install();
  // Process-wide COM security of a service (none by default).
  virtual HRESULT InitializeSecurity();
  // Records the message-loop thread, sets up security (as a service) and
  // registers and resumes the class objects.
  virtual HRESULT PreMessageLoop(int nShowCmd);
  // Revokes the class objects (and pauses when shut down for idleness).
  virtual HRESULT PostMessageLoop();
  // The wait hint (ms) the stop control reports at once, with the stop's
  // first check point: how long the stop step may take to report again. Zero
  // (the default) reports the pending state without a check point or hint.
  virtual DWORD StopWaitHint() const;

  // True when a service of this name exists.
  bool IsInstalled() const;
  // Stops (waiting until it has stopped) and deletes the installed service;
  // true also when none was installed.
  bool Uninstall();

  // An information entry of this service's event source.
  void LogEvent(const char16_t* text) const;
  // Reports the state with a check point and wait hint (progress while pending).
  void SetServiceStatus(DWORD dwState, DWORD dwCheckPoint = 0, DWORD dwWaitHint = 0);

  const std::u16string& ServiceName() const { return m_szServiceName; }

  // Plain local server: idle time before it shuts down and the pause after.
  DWORD m_dwTimeOut = 5000;
  DWORD m_dwPause = 1000;
  bool m_bDelayShutdown = true;
  bool m_bService = false;
  // The handler reports on the dispatcher's thread.
  SERVICE_STATUS m_status QN_GUARDED_BY(m_statusMutex){
      SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};

 protected:
  // The command line's switches; false when it asked for registration (hr
  // then holds its result) and the executable is not to run.
  bool ParseCommandLine(std::u16string_view commandLine, HRESULT* pnRetCode);
  // The AppID (and "LocalService" when bService) with the service installed
  // first or removed.
  HRESULT RegisterAppId(bool bService);
  HRESULT UnregisterAppId();
  // Runs as the service (when "LocalService" is set) or as a plain local server.
  HRESULT Start(int nShowCmd);
  // The start-up, message loop and stop step of either kind of run.
  HRESULT Run(int nShowCmd);
  void ServiceMain(DWORD dwArgc, LPWSTR* lpszArgv);
  void Handler(DWORD dwOpcode);
  void RunMessageLoop();

 private:
  static void ServiceMainEntry(DWORD dwArgc, LPWSTR* lpszArgv);
  static void HandlerEntry(DWORD dwOpcode);
  bool ReadLocalService() const;
  // Waits until the service has stopped, bounded by its wait hint and 30 s.
  bool WaitForStop(SC_HANDLE service) const;
  // Plain local server: quits the message loop once no lock has been held for
  // m_dwTimeOut.
  void MonitorIdle();
  static void LockCountChanged();

  std::u16string m_szServiceName;
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  std::atomic<DWORD> m_dwThreadID{0};
  bool m_comInitialized = false;

  qn::Mutex m_statusMutex;

  qn::Mutex m_idleMutex;
  std::condition_variable m_idleChanged;
  bool m_idleStop QN_GUARDED_BY(m_idleMutex) = false;
  bool m_activity QN_GUARDED_BY(m_idleMutex) = false;
  std::thread m_idleMonitor;
};
