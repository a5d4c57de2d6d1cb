/*
 * Keeps planned failures and hands them out as HRESULTs when the matching call or table row comes
 * up. Planning and lookup share one mutex, while m_armed lets both hooks return before locking as
 * long as nothing is planned. Reset drops the plans and zeroes the counters.
 */
#include "FaultInjector.h"

namespace qn::store {

FaultInjector& FaultInjector::Instance() {
  static FaultInjector instance;  // process-wide, as the library's callers are
  return instance;
}

void FaultInjector::FailCall(std::string_view operation, unsigned nth, HRESULT hr) {
  qn::MutexScope lock(m_mutex);
  // A count of 0 becomes 1, because OnCall decrements before it compares with zero.
  m_calls.emplace(std::string(operation), CallFault{nth ? nth : 1, hr});
  m_armed = true;
}

void FaultInjector::FailRow(WalkKind kind, unsigned index, HRESULT hr) {
  qn::MutexScope lock(m_mutex);
  m_rows[{kind, index}] = hr;
  m_armed = true;
}

void FaultInjector::SetStoresWithoutStore2(bool on) { m_withoutStore2 = on; }

void FaultInjector::Reset() {
  qn::MutexScope lock(m_mutex);
  m_calls.clear();
  m_rows.clear();
  m_armed = false;
  m_withoutStore2 = false;
  m_rowsFetched = 0;
  m_messagesOpened = 0;
  m_storeResets = 0;
}

HRESULT FaultInjector::OnCall(std::string_view operation) {
  if (!m_armed.load(std::memory_order_relaxed)) return S_OK;
  qn::MutexScope lock(m_mutex);
  HRESULT result = S_OK;
  for (auto it = m_calls.begin(); it != m_calls.end();) {
    if (it->first != operation && it->first != "*") {
      ++it;
      continue;
    }
    // Plans that match count down even when another has already supplied the result. With nth 3,
    // two calls pass, the third fails and the plan is gone.
    if (--it->second.remaining == 0) {
      if (result == S_OK) result = it->second.hr;
      it = m_calls.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

HRESULT FaultInjector::OnRow(WalkKind kind, unsigned index) {
  if (!m_armed.load(std::memory_order_relaxed)) return S_OK;
  qn::MutexScope lock(m_mutex);
  // Unlike a call fault, a row fault stays until Reset.
  auto it = m_rows.find({kind, index});
  return it == m_rows.end() ? S_OK : it->second;
}

}  // namespace qn::store
