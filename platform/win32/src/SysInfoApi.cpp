/*
 * Fills a SYSTEM_INFO from Linux sources. The processor count comes from a machine setting, else
 * from the process's affinity mask, else from the number of processors online, and the active mask
 * is derived from that count.
 */
#include "SysInfoApi.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "MachineRoot.h"

namespace {

constexpr DWORD kMostProcessors = 1024;

DWORD ProcessorsOfProcess() {
  if (const std::optional<std::string> setting = qn::ReadMachineSetting("processors")) {
    DWORD fixed = 0;
    const auto [end, error] = std::from_chars(setting->data(), setting->data() + setting->size(), fixed);
    // The whole string must be a number from 1 to 1024: "8" is used, while "8 cores", "0" or
    // "2000" falls through to the affinity mask.
    if (error == std::errc() && end == setting->data() + setting->size() && fixed >= 1 && fixed <= kMostProcessors)
      return fixed;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's mask is larger than cpu_set_t, and the online count is used then.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<DWORD>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<DWORD>(online) : 1;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (!lpSystemInfo) return;
  SYSTEM_INFO info{};
#if defined(__x86_64__)
  info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  info.dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFF));
  info.dwNumberOfProcessors = ProcessorsOfProcess();
  // Shifting a 64-bit one by 64 is undefined, hence the all-ones case; 6 processors give (1 << 6)
  // - 1 = 0x3F.
  const DWORD maskBits = info.dwNumberOfProcessors < 64 ? info.dwNumberOfProcessors : 64;
  info.dwActiveProcessorMask = maskBits == 64 ? ~ULONG_PTR{0} : (ULONG_PTR{1} << maskBits) - 1;
  info.dwAllocationGranularity = 0x10000;
  *lpSystemInfo = info;
}
