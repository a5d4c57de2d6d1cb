// What the system tells of the computer (GetSystemInfo).
#pragma once

#include "Win32Types.h"

constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  ULONG_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

// dwNumberOfProcessors is the number of processors the process may run on
// (its affinity, as taskset sets it), unless the machine setting "processors"
// (MachineRoot.h) holds a number from 1 to 1024, which is answered instead, so
// that a test can fix it. dwActiveProcessorMask has that many low bits set.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
