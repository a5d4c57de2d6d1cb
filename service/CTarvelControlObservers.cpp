// The clients' observers of the control: registration, and the Active and
// Complete notifications, each called from a snapshot outside every lock.
#include "CMTLockScope.h"
#include "CTarvelControl.h"

STDMETHODIMP CTarvelControl::Observe(ITarvelControlObserver* pObserver, ULONG* pulConnection) {
  return qn::ComGuard([&] { return m_observers.Observe(pObserver, pulConnection, m_connectionCounter); });
}

STDMETHODIMP CTarvelControl::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&] { return m_observers.Unobserve(ulConnection); });
}

// A sink that fails, has gone away or no longer answers within the process's
// call time-out is skipped; the others are still told.
void CTarvelControl::NotifyActive(VARIANT_BOOL value) {
  for (const CComPtr<ITarvelControlObserver>& sink : m_observers.Snapshot())
    if (sink) sink->put_Active(value);
}

void CTarvelControl::NotifyComplete() {
  RecordPassEnd();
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
