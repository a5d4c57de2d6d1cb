#include "CallThreadPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "Immortal.h"
#include "ObjBase.h"
#include "RemotingHooks.h"
#include "RemotingLog.h"

namespace qn {

namespace {
// Threads kept waiting for work beyond this many end when idle.
constexpr size_t kMaxIdleThreads = 8;
}  // namespace

CallThreadPool& CallThreadPool::Instance() { return ImmortalInstance<CallThreadPool>(); }

bool CallThreadPool::Submit(std::function<void()> work) {
  qn::MutexScope lock(m_mutex);
  m_queue.push_back(std::move(work));
  if (m_idle >= m_queue.size() && !m_failStarts.load()) {
    m_wake.notify_one();
    return true;
  }
  // Started with the lock held, so that the work is still the last queued
  // when the start fails.
  try {
    if (m_failStarts.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([this] { Run(); }).detach();
    m_startsFailing = false;
    return true;
  } catch (const std::system_error& error) {
    m_queue.pop_back();
    // Once for each spell of failures: work is refused at every try meanwhile.
    if (!m_startsFailing.exchange(true)) LogRemoting(std::string("no thread could be started: ") + error.what());
    return false;
  }
}

void CallThreadPool::Run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qn::MutexScope lock(m_mutex);
  for (;;) {
    while (m_queue.empty()) {
      if (m_idle >= kMaxIdleThreads) {
        lock.Unlock();
        CoUninitialize();
        return;
      }
      ++m_idle;
      lock.Wait(m_wake);
      --m_idle;
    }
    std::function<void()> work = std::move(m_queue.front());
    m_queue.pop_front();
    lock.Unlock();
    work();
    work = nullptr;
    lock.Lock();
  }
}

bool CallThreadPool::TakePlace(uid_t user, bool privileged, std::function<bool()> retry) {
  const RemotingLimits limits = GetRemotingLimits();
  // The unprivileged together leave an eighth of the places to the
  // privileged, and one of them leaves half to the others.
  const size_t unprivilegedShare = limits.callThreads - limits.callThreads / 8;
  const size_t userShare = std::max<size_t>(1, limits.callThreads / 2);
  qn::MutexScope lock(m_placeMutex);
  const auto held = m_placesByUser.find(user);
  if (m_places >= limits.callThreads ||
      (!privileged &&
       (m_unprivilegedPlaces >= unprivilegedShare || (held != m_placesByUser.end() && held->second >= userShare)))) {
    if (retry) m_placeWaiters.push_back(std::move(retry));
    return false;
  }
  ++m_places;
  if (!privileged) ++m_unprivilegedPlaces;
  ++m_placesByUser[user];
  return true;
}

void CallThreadPool::GivePlace(uid_t user, bool privileged) {
  std::deque<std::function<bool()>> waiters;
  {
    qn::MutexScope lock(m_placeMutex);
    auto found = m_placesByUser.find(user);
    if (found == m_placesByUser.end()) return;
    if (--found->second == 0) m_placesByUser.erase(found);
    --m_places;
    if (!privileged) --m_unprivilegedPlaces;
    waiters.swap(m_placeWaiters);
  }
  // Outside the lock: a waiter takes its place through TakePlace, and those
  // that still find none are kept again there.
  while (!waiters.empty()) {
    std::function<bool()> retry = std::move(waiters.front());
    waiters.pop_front();
    if (retry()) break;
  }
  if (!waiters.empty()) {
    qn::MutexScope lock(m_placeMutex);
    m_placeWaiters.insert(m_placeWaiters.begin(), std::make_move_iterator(waiters.begin()),
                          std::make_move_iterator(waiters.end()));
  }
}

size_t CallThreadPool::PlacesTaken() {
  qn::MutexScope lock(m_placeMutex);
  return m_places;
}

}  // namespace qn
