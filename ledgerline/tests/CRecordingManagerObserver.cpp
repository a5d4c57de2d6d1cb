/*
 * Turns the three notification calls into entries of one list that a test thread can wait for, and
 * can park the delivering thread inside a call. Both threads meet at one mutex and one condition
 * variable; a change that a waiter looks for is followed by a notify. To hold a call, HoldNextCall
 * comes first, then WaitUntilHeld, then Resume.
 */
#include "CRecordingManagerObserver.h"

#include <chrono>

namespace {
constexpr auto kPatience = std::chrono::seconds(20);
}

STDMETHODIMP CRecordingManagerObserver::put_ModifiedTransaction(IQnTransaction* pTransaction) {
  return Record('M', pTransaction);
}
STDMETHODIMP CRecordingManagerObserver::put_AddedTransaction(IQnTransaction* pTransaction) {
  return Record('A', pTransaction);
}
STDMETHODIMP CRecordingManagerObserver::put_RemovedTransaction(IQnTransaction* pTransaction) {
  return Record('R', pTransaction);
}

HRESULT CRecordingManagerObserver::Record(char kind, IQnTransaction* transaction) {
  ULONG id = 0;
  // The id is fetched before the lock, so the mutex is not held during a call into the
  // transaction; a null one is recorded as 0.
  if (transaction) transaction->get_Id(&id);
  std::unique_lock lock(m_mutex);
  if (m_left) ++m_stray;
  m_calls.push_back(kind + std::to_string(id));
  if (m_holdNext) {
    m_holdNext = false;
    m_held = true;
    m_changed.notify_all();
    // Waiting releases the mutex, so the test can go on using this object. There is no time limit
    // here: without Resume the delivering thread stays.
    m_changed.wait(lock, [&] { return !m_held; });
  }
  m_changed.notify_all();
  return kind == 'A' ? m_failAdded : kind == 'M' ? m_failModified : m_failRemoved;
}

void CRecordingManagerObserver::FailWith(char kind, HRESULT hr) {
  std::lock_guard lock(m_mutex);
  (kind == 'A' ? m_failAdded : kind == 'M' ? m_failModified : m_failRemoved) = hr;
}

void CRecordingManagerObserver::HoldNextCall() {
  std::lock_guard lock(m_mutex);
  m_holdNext = true;
}

bool CRecordingManagerObserver::WaitUntilHeld() {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, kPatience, [&] { return m_held; });
}

void CRecordingManagerObserver::Resume() {
  std::lock_guard lock(m_mutex);
  m_held = false;
  m_changed.notify_all();
}

bool CRecordingManagerObserver::WaitForCalls(size_t count) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, kPatience, [&] { return m_calls.size() >= count; });
}

std::vector<std::string> CRecordingManagerObserver::Calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void CRecordingManagerObserver::SetLeft(bool left) {
  std::lock_guard lock(m_mutex);
  m_left = left;
}

size_t CRecordingManagerObserver::StrayCalls() {
  std::lock_guard lock(m_mutex);
  return m_stray;
}
