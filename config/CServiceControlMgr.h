// The connection to the local service control manager, with the rights to
// enumerate services and to lock the database, and the database lock while
// it is held.
#pragma once

#include "CServiceControl.h"
#include "WinSvc.h"

// The name under which the service executable registers its service.
inline constexpr char16_t kServiceName[] = u"QnTarv";

class CServiceControlMgr {
 public:
  // Opens the connection; a failure raises HRESULT_FROM_WIN32 of its code.
  CServiceControlMgr();
  // Releases the lock when one is held, then closes the connection.
  ~CServiceControlMgr();
  CServiceControlMgr(const CServiceControlMgr&) = delete;
  CServiceControlMgr& operator=(const CServiceControlMgr&) = delete;

  operator SC_HANDLE() const { return m_handle; }

  // Locks the service database until Unlock or the end of this object; a
  // failure raises HRESULT_FROM_WIN32 of its code.
  void Lock();
  void Unlock();

  // The service; a failure raises HRESULT_FROM_WIN32 of its code.
  CServiceControl OpenService(DWORD access) const;

  // Stops the service when it runs and waits for the stop; never fails (a
  // service that cannot be opened is left alone).
  void StopService() const;

 private:
  SC_HANDLE m_handle = nullptr;
  SC_LOCK m_lock = nullptr;
};

// Whether the service reached the stopped state within 10 s of the
// application's clock; between two queries it sleeps the state's wait hint,
// kept within 100 ms .. 1 s. False also when a query fails.
bool WaitForServiceStop(SC_HANDLE service);

// Opens a manager (a failure raises) and stops the service with it.
void StopConfigService();

// Whether the service is registered with the manager. Only a service that
// does not exist answers false: any other failure (of the manager, its lock,
// or opening the service) raises HRESULT_FROM_WIN32 of its code, so that an
// installed service is never installed over.
bool IsServiceInstalled();

// Runs the program the product key's "Service" value names with "/Service",
// which registers it as the service, and waits up to 30 s of the
// application's clock for it. A missing or unusable value or program raises
// HRESULT_FROM_WIN32 of its code, a program that runs longer 0x800705B4 (it is
// left to finish), and a non-zero exit code is raised as the HRESULT it
// carries.
void InstallService();
