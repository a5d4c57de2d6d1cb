// A std::mutex that clang's lock check knows as a lock, and the scope that
// takes it: libstdc++'s mutex and guards carry no thread-safety attributes,
// so a member QN_GUARDED_BY a plain std::mutex cannot be checked.
#pragma once

#include <mutex>

#include "ThreadSafety.h"

namespace qn {

class QN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QN_ACQUIRE() { m_mutex.lock(); }
  void unlock() QN_RELEASE() { m_mutex.unlock(); }

 private:
  friend class MutexScope;
  std::mutex m_mutex;
};

// Holds the mutex for its scope.
class QN_SCOPED_CAPABILITY MutexScope {
 public:
  explicit MutexScope(Mutex& mutex) QN_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~MutexScope() QN_RELEASE() = default;
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;

 private:
  std::lock_guard<std::mutex> m_lock;
};

}  // namespace qn
