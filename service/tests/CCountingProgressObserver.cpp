/*
 * Counts notifications under one mutex and wakes waiting tests through a condition variable. A
 * test makes the observer, hands it to the progress object, then waits on the running count or
 * asks whether the calls were well formed.
 */
#include "CCountingProgressObserver.h"

#include "CTarvelProgress.h"

CComPtr<CCountingProgressObserver> CCountingProgressObserver::Make(CTarvelProgress* progress, HRESULT answer) {
  CComObject<CCountingProgressObserver>* observer = nullptr;
  if (FAILED(CComObject<CCountingProgressObserver>::CreateInstance(&observer))) return nullptr;
  observer->m_progress = progress;
  observer->m_answer = answer;
  return CComPtr<CCountingProgressObserver>(observer);
}

STDMETHODIMP CCountingProgressObserver::put_Changed(VARIANT_BOOL newVal) {
  std::function<void()> action;
  {
    // The action is swapped out under the lock, so it runs once, and called without it, so it may
    // use this observer's own methods. The call is counted only afterwards, so WaitForCalls cannot
    // see it while the action still runs.
    std::lock_guard lock(m_mutex);
    action.swap(m_action);
  }
  if (action) action();
  std::lock_guard lock(m_mutex);
  if (newVal != VARIANT_TRUE) m_consistent = false;
  if (m_progress) {
    const ULONGLONG tick = m_progress->GetNotifierTicksForTesting();
    // Ticks must rise strictly from 0: 5 then 6 passes, 5 then 5 clears the flag for good.
    if (tick <= m_lastTick) m_consistent = false;
    m_lastTick = tick;
  }
  ++m_calls;
  m_called.notify_all();
  return m_answer;
}

int CCountingProgressObserver::Calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

bool CCountingProgressObserver::WaitForCalls(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_called.wait_for(lock, limit, [&] { return m_calls >= count; });
}

void CCountingProgressObserver::DuringNextCall(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_action = std::move(action);
}

bool CCountingProgressObserver::Consistent() {
  std::lock_guard lock(m_mutex);
  return m_consistent;
}
