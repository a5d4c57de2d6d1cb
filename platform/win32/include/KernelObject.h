// The base of every object a HANDLE names (events, threads, files, searches,
// and the objects other platform areas add: tokens, processes, services ...).
#pragma once

#include "WaitDispatcher.h"
#include "Win32Types.h"

namespace qn {

class KernelObject {
 public:
  virtual ~KernelObject();

  // Waitable objects override these three. IsSignaled and Consume are called
  // with WaitDispatcher's mutex held; Consume runs when a wait is satisfied by
  // this object (an auto-reset event resets itself there).
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignaled() const QN_REQUIRES(WaitDispatcher::Mutex()) { return false; }
  virtual void Consume() QN_REQUIRES(WaitDispatcher::Mutex()) {}
};

}  // namespace qn
