#include "CTarvelControlNotifier.h"

#include "CMTLockScope.h"

HRESULT CTarvelControlNotifier::Observe(ITarvelControlObserver* observer, ULONG* connection) {
  return m_observers.Observe(observer, connection, m_connectionCounter);
}

HRESULT CTarvelControlNotifier::Unobserve(ULONG connection) { return m_observers.Unobserve(connection); }

void CTarvelControlNotifier::NotifyActive(VARIANT_BOOL value) {
  for (const CComPtr<ITarvelControlObserver>& sink : m_observers.Snapshot())
    if (sink) sink->put_Active(value);
}

void CTarvelControlNotifier::NotifyComplete() {
  const std::vector<CComPtr<ITarvelControlObserver>> sinks = m_observers.Snapshot();
  {
    CMTLockScope scope(m_completingLock);
    m_completing = true;
  }
  for (const CComPtr<ITarvelControlObserver>& sink : sinks)
    if (sink) sink->put_Complete(VARIANT_TRUE);
  CMTLockScope scope(m_completingLock);
  m_completing = false;
}

bool CTarvelControlNotifier::Completing() {
  CMTLockScope scope(m_completingLock);
  return m_completing;
}
