// The module of the executable QnTarv, the service and the local COM server
// of its classes: its registration (the AppID, the classes, the type library
// QnTarvLib and the Windows service with its dependencies), process security,
// the start-up step that creates the singleton control and resumes processing
// that was running at the last stop, the stop step that records that state,
// switches processing off and saves, and the order in which everything goes
// at process end. The command line, dispatcher, handler, status reports and
// event-log entries are the service module's.
#pragma once

#include <string>

#include "Atl.h"
#include "CAtlServiceModule.h"
#include "QnMutex.h"
#include "QnTarvLib.h"

class CQnTarvModule : public CAtlServiceModule {
 public:
  // Joins the multithreaded apartment on the constructing thread (the main
  // thread when the module is the executable's static instance).
  CQnTarvModule();
  // Releases the control, then the class objects (the singleton factory's
  // reference to the control among them), then leaves the apartment.
  ~CQnTarvModule() override;
  CQnTarvModule(const CQnTarvModule&) = delete;
  CQnTarvModule& operator=(const CQnTarvModule&) = delete;

  // "RPCSS", "SamSS" and, when the manager can open it, "MSExchangeIS", each
  // ended by a NUL and the list by an empty name, in a static buffer that
  // every call builds afresh.
  const char16_t* BuildServiceDependencies(SC_HANDLE hSCM) override;
  // Creates the service (own process, automatic start, the quoted executable
  // path, the dependencies, no account) with its description; true also when
  // it already exists. Fails only for an empty path, whatever its length.
  bool Install() override;
  // Process-wide COM security at packet privacy with impersonation and
  // secure references, then MAPI for a service's threads. Service mode only.
  HRESULT InitializeSecurity() override;
  // The framework's start-up (security as a service, the class objects
  // registered and resumed), then StartControl.
  HRESULT PreMessageLoop(int nShowCmd) override;
  // Bounds the process's calls to its clients' sinks (30 s), creates the
  // control through this process's own class object and resumes continuous
  // processing when it was active at the last stop. A failure raises its
  // HRESULT.
  void StartControl();
  // The stop step. Every step runs whatever failed before it, so that the
  // workers are always switched off, the configuration saved and the class
  // objects revoked; the result is the first failure.
  HRESULT PostMessageLoop() override;
  // The stop step's first wait hint: the longest single wait in it.
  DWORD StopWaitHint() const override;

  // The executable's entry: WinMain, with SIGTERM or SIGINT ending the
  // message loop as the stop control does (the way to stop a plain local
  // server, which the control it holds keeps from idling out).
  int ExeMain();

 private:
  void WatchStopSignals();

  CComPtr<ITarvelControl> m_control;

  // The message loop a stop signal ends, once it exists.
  qn::Mutex m_stopMutex;
  DWORD m_loopThread QN_GUARDED_BY(m_stopMutex) = 0;
  bool m_stopRequested QN_GUARDED_BY(m_stopMutex) = false;
  bool m_leaving QN_GUARDED_BY(m_stopMutex) = false;
};
