// The lock that every COM object and every shared table embeds.
#pragma once

#include "SynchApi.h"
#include "ThreadSafety.h"
#include "Win32Types.h"

// A recursive critical section with a count of the holds taken: an object whose
// method calls another of its own methods (often through its own interface)
// takes the same lock again on the same thread. Created with its owner and
// destroyed with it; never copied or shared. Take it through CMTLockScope so
// that every Lock is paired with one Unlock on every path.
class QN_CAPABILITY("mutex") CMTLock {
 public:
  CMTLock();
  virtual ~CMTLock();
  CMTLock(const CMTLock&) = delete;
  CMTLock& operator=(const CMTLock&) = delete;

  // Enters the section, then counts the hold.
  virtual void Lock() QN_ACQUIRE();
  // Uncounts the hold, then leaves the section.
  virtual void Unlock() QN_RELEASE();

  // The number of holds taken; only meaningful to the thread that holds the lock.
  LONG GetDepth() const { return Depth; }

 private:
  LONG Depth = 0;
  CRITICAL_SECTION Section;
};
