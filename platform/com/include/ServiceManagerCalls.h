// How activation reaches the service manager to start a class's service.
// The manager stands above COM, so COM does not link it: the manager's
// library hands its calls over when it is loaded, and a program that
// activates classes served by a service links that library. Without them a
// start fails with ERROR_MOD_NOT_FOUND and a line in the remoting log.
#pragma once

#include "Win32Types.h"

namespace qn {

struct ServiceManagerCalls {
  // Starts the service on COM's behalf (not with the caller's rights) unless
  // it runs already: the start's Win32 error (ERROR_SUCCESS also when it was
  // running).
  DWORD (*start)(const char16_t* serviceName) = nullptr;
  // The service's current state, 0 when it does not exist.
  DWORD (*state)(const char16_t* serviceName) = nullptr;
  // The Win32 exit code the service reported as it last stopped (its start's
  // failure, or the manager's when its process was lost); ERROR_SUCCESS after
  // a stop without error.
  DWORD (*exitCode)(const char16_t* serviceName) = nullptr;
};

// Makes `calls` the ones activation uses in this process and answers those it
// used before (empty ones when none were registered).
ServiceManagerCalls SetServiceManagerCalls(ServiceManagerCalls calls);

}  // namespace qn
