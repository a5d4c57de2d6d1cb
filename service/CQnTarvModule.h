// The module of the executable QnTarv: its registration (the AppID, the
// service's classes and the type library QnTarvLib), the start-up step that
// creates the singleton control and resumes processing that was running at
// the last stop, the stop step that records that state, switches processing
// off and saves, and the order in which everything goes at process end.
#pragma once

#include <string>

#include "Atl.h"
#include "QnTarvLib.h"

class CQnTarvModule : public CAtlModule {
 public:
  // Joins the multithreaded apartment on the constructing thread (the main
  // thread when the module is the executable's static instance).
  CQnTarvModule();
  // Releases the control, then the class objects (the singleton factory's
  // reference to the control among them), then leaves the apartment.
  ~CQnTarvModule();
  CQnTarvModule(const CQnTarvModule&) = delete;
  CQnTarvModule& operator=(const CQnTarvModule&) = delete;

  // The service's name from the string table.
  const std::u16string& ServiceName() const { return m_serviceName; }
  bool Initialized() const { return SUCCEEDED(m_comInit); }

  // Process-wide COM security at packet privacy with impersonation and
  // secure references, then MAPI for a service's threads. Service mode only.
  HRESULT InitializeSecurity();
  // Registers the class objects suspended, resumes them, then StartControl.
  HRESULT PreMessageLoop();
  // Creates the control through this process's own class object and resumes
  // continuous processing when it was active at the last stop. A failure
  // raises its HRESULT.
  void StartControl();
  // The stop step. Every step runs whatever failed before it, so that the
  // workers are always switched off, the configuration saved and the class
  // objects revoked; the result is the first failure.
  HRESULT PostMessageLoop();

  // The executable's entry: the registration switches, or a run as a local
  // server until SIGTERM or SIGINT; answers the process result.
  int WinMain(int argc, char** argv);

 private:
  HRESULT RegisterLocalServer();
  HRESULT UnregisterLocalServer();
  HRESULT RunLocalServer();

  HRESULT m_comInit = E_FAIL;
  std::u16string m_serviceName;
  CComPtr<ITarvelControl> m_control;
};
