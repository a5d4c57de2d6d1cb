/*
 * Starts threads through CreateThread and reports failures in both errno and the last error, with
 * a countdown that lets a test make starts fail. Each valid request first takes one start from the
 * atomic counter.
 */
#include "RuntimeThread.h"

#include <atomic>
#include <cerrno>
#include <climits>

#include "LastError.h"
#include "ThreadApi.h"

namespace {

constexpr unsigned kNoLimit = UINT_MAX;
// Starts left before the test's refusal; kNoLimit when none is asked for.
std::atomic<unsigned> g_startsLeft{kNoLimit};

bool TakeStart() {
  unsigned left = g_startsLeft.load();
  do {
    // The sentinel is never decremented, so normal running has no limit. A failed exchange reloads
    // left, and both checks run again before the next try.
    if (left == kNoLimit) return true;
    if (left == 0) return false;
  } while (!g_startsLeft.compare_exchange_weak(left, left - 1));
  return true;
}

}  // namespace

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned (*start_address)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr) {
  if (!start_address || initflag != 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!TakeStart()) {
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  DWORD id = 0;
  // unsigned and DWORD are the same 32-bit type here.
  HANDLE thread = CreateThread(nullptr, stack_size, start_address, arglist, 0, &id);
  if (!thread) {
    errno = EAGAIN;
    return 0;
  }
  if (thrdaddr) *thrdaddr = id;
  return reinterpret_cast<uintptr_t>(thread);
}

namespace qn {

// UINT_MAX itself means no limit, so a caller asking for that many starts gets one fewer.
void RefuseRuntimeThreadStartsAfter(unsigned allowed) { g_startsLeft = allowed == kNoLimit ? kNoLimit - 1 : allowed; }

void AllowRuntimeThreadStarts() { g_startsLeft = kNoLimit; }

}  // namespace qn
