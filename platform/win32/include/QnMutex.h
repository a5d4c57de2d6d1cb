// A std::mutex that clang's lock check knows as a lock, and the scope that
// takes it: libstdc++'s mutex and guards carry no thread-safety attributes,
// so a member QN_GUARDED_BY a plain std::mutex cannot be checked. The
// recursive and shared forms do the same for std::recursive_mutex and
// std::shared_mutex.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "ThreadSafety.h"

namespace qn {

class QN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QN_ACQUIRE() { m_mutex.lock(); }
  // For std::scoped_lock over several, which takes them without deadlock.
  bool try_lock() QN_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  void unlock() QN_RELEASE() { m_mutex.unlock(); }

 private:
  friend class MutexScope;
  std::mutex m_mutex;
};

// Holds the mutex for its scope. A waiting thread waits on a
// std::condition_variable through the scope, which gives the mutex up while it
// waits: the check sees the lock held before and after, as it is. The check
// does not follow a lock into a predicate (a lambda), so a wait is a loop:
// `while (!ready) scope.Wait(condition);`.
class QN_SCOPED_CAPABILITY MutexScope {
 public:
  explicit MutexScope(Mutex& mutex) QN_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~MutexScope() QN_RELEASE() = default;
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;

  void Wait(std::condition_variable& condition) { condition.wait(m_lock); }
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& condition,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition.wait_until(m_lock, deadline);
  }
  template <class Rep, class Period>
  std::cv_status WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& time) {
    return condition.wait_for(m_lock, time);
  }

  // Gives the mutex up within the scope, and takes it again.
  void Unlock() QN_RELEASE() { m_lock.unlock(); }
  void Lock() QN_ACQUIRE() { m_lock.lock(); }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// A mutex its holder may take again.
class QN_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() QN_ACQUIRE() { m_mutex.lock(); }
  void unlock() QN_RELEASE() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class QN_SCOPED_CAPABILITY RecursiveMutexScope {
 public:
  explicit RecursiveMutexScope(RecursiveMutex& mutex) QN_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~RecursiveMutexScope() QN_RELEASE() { m_mutex.unlock(); }
  RecursiveMutexScope(const RecursiveMutexScope&) = delete;
  RecursiveMutexScope& operator=(const RecursiveMutexScope&) = delete;

 private:
  RecursiveMutex& m_mutex;
};

// A mutex many readers may hold at once, or one writer.
class QN_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() QN_ACQUIRE() { m_mutex.lock(); }
  void unlock() QN_RELEASE() { m_mutex.unlock(); }
  void lock_shared() QN_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() QN_RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

// Holds a SharedMutex for writing for its scope.
class QN_SCOPED_CAPABILITY WriterScope {
 public:
  explicit WriterScope(SharedMutex& mutex) QN_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~WriterScope() QN_RELEASE() { m_mutex.unlock(); }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

 private:
  SharedMutex& m_mutex;
};

// Holds a SharedMutex for reading for its scope.
class QN_SCOPED_CAPABILITY ReaderScope {
 public:
  explicit ReaderScope(SharedMutex& mutex) QN_ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lock_shared(); }
  ~ReaderScope() QN_RELEASE() { m_mutex.unlock_shared(); }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  SharedMutex& m_mutex;
};

}  // namespace qn
