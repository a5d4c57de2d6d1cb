// The one way to take a CMTLock: held for the scope, released on every exit path.
#pragma once

#include "CMTLock.h"

class QN_SCOPED_CAPABILITY CMTLockScope {
 public:
  explicit CMTLockScope(CMTLock& lock) QN_ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
  ~CMTLockScope() QN_RELEASE() { Unlock(); }
  CMTLockScope(const CMTLockScope&) = delete;
  CMTLockScope& operator=(const CMTLockScope&) = delete;

  // Leaves early, e.g. to call sinks outside the lock; the destructor then does nothing.
  void Unlock() QN_RELEASE() {
    if (m_held) {
      m_held = false;
      m_lock.Unlock();
    }
  }

 private:
  CMTLock& m_lock;
  bool m_held = true;
};
