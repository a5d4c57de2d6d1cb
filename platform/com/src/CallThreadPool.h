// The threads that serve incoming calls (the multithreaded apartment) and
// read connections. Work goes to an idle thread, else to a new one; a
// process that cannot start one more thread refuses the work instead of
// failing. What bounds the threads is the bound on calls served at once:
// each call holds one of a number of places (RemotingLimits) while it is
// served, a connection's calls beyond its places wait in its own queue, and
// a connection whose calls wait for a place that another frees is told so.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "Immortal.h"
#include "QnMutex.h"

namespace qn {

class CallThreadPool {
 public:
  static CallThreadPool& Instance();

  // Runs `work` on a thread of the pool; false (the work dropped) when no
  // thread is idle and none can be started.
  bool Submit(std::function<void()> work);

  // Takes a place for a call of `user`'s: the unprivileged together leave
  // some for the privileged. When there is none, `retry` is kept and called
  // once a place is given back (it answers whether it took one), and false is
  // returned.
  bool TakePlace(uid_t user, bool privileged, std::function<bool()> retry);
  void GivePlace(uid_t user, bool privileged);

  // The calls being served now.
  size_t PlacesTaken();

  // Makes Submit find no thread, as at the process's thread limit with every
  // thread busy: each start fails. For tests.
  void FailThreadStarts(bool fail) { m_failStarts = fail; }

 private:
  friend class Immortal<CallThreadPool>;
  CallThreadPool() = default;
  void Run();

  qn::Mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue QN_GUARDED_BY(m_mutex);
  size_t m_idle QN_GUARDED_BY(m_mutex) = 0;
  std::atomic<bool> m_failStarts{false};
  std::atomic<bool> m_startsFailing{false};

  qn::Mutex m_placeMutex;
  size_t m_places QN_GUARDED_BY(m_placeMutex) = 0;
  size_t m_unprivilegedPlaces QN_GUARDED_BY(m_placeMutex) = 0;
  std::map<uid_t, size_t> m_placesByUser QN_GUARDED_BY(m_placeMutex);
  std::deque<std::function<bool()>> m_placeWaiters QN_GUARDED_BY(m_placeMutex);
};

}  // namespace qn
