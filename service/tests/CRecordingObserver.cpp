/*
 * Funnels the notifications of both interfaces into one set of counters, which tests copy out or
 * wait on.
 */
#include "CRecordingObserver.h"

CComPtr<CComObject<CRecordingObserver>> CRecordingObserver::Make() {
  CComObject<CRecordingObserver>* observer = nullptr;
  if (FAILED(CComObject<CRecordingObserver>::CreateInstance(&observer))) return nullptr;
  return CComPtr<CComObject<CRecordingObserver>>(observer);
}

HRESULT CRecordingObserver::Count(int Counts::*field) {
  std::lock_guard lock(m_mutex);
  ++(m_counts.*field);
  m_changed.notify_all();
  return S_OK;
}

CRecordingObserver::Counts CRecordingObserver::Get() {
  std::lock_guard lock(m_mutex);
  return m_counts;
}

bool CRecordingObserver::WaitUntil(const std::function<bool(const Counts&)>& done) {
  std::unique_lock lock(m_mutex);
  // The predicate runs with the mutex held, so it must look only at the counts passed in; calling
  // Get from it would deadlock.
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_counts); });
}
