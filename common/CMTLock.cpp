/*
 * Wraps a critical section, changing Depth only while the section is held.
 */
#include "CMTLock.h"

CMTLock::CMTLock() { InitializeCriticalSection(&Section); }

CMTLock::~CMTLock() { DeleteCriticalSection(&Section); }

void CMTLock::Lock() {
  EnterCriticalSection(&Section);
  ++Depth;
}

void CMTLock::Unlock() {
  --Depth;
  LeaveCriticalSection(&Section);
}
