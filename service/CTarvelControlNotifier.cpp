/*
 * Each registered observer gets a delivery channel under its connection id, and a notification
 * becomes one queued call per observer. Observe admits the caller first, then registers, then
 * opens the channel; Unobserve closes the channel only after the registration has gone.
 */
#include "CTarvelControlNotifier.h"

#include "CMTLockScope.h"

HRESULT CTarvelControlNotifier::Observe(ITarvelControlObserver* observer, ULONG* connection) {
  if (!connection) return E_POINTER;
  const std::u16string caller = CTarvelObserverChannels::Caller();
  if (!m_channels.Admit(caller)) {
    *connection = 0;
    return CONNECT_E_ADVISELIMIT;
  }
  const HRESULT hr = m_observers.Observe(observer, connection, m_connectionCounter);
  // The admission becomes a channel or is given back, so a failed registration does not use up the
  // caller's share.
  if (SUCCEEDED(hr))
    m_channels.Open(*connection, caller);
  else
    m_channels.Withdraw(caller);
  return hr;
}

HRESULT CTarvelControlNotifier::Unobserve(ULONG connection) {
  const HRESULT hr = m_observers.Unobserve(connection);
  if (SUCCEEDED(hr)) m_channels.Close(connection);
  return hr;
}

void CTarvelControlNotifier::NotifyActive(VARIANT_BOOL value) {
  Post(&ITarvelControlObserver::put_Active, value, false);
}

void CTarvelControlNotifier::NotifyComplete() { Post(&ITarvelControlObserver::put_Complete, VARIANT_TRUE, true); }

void CTarvelControlNotifier::Post(HRESULT (STDMETHODCALLTYPE ITarvelControlObserver::*notify)(VARIANT_BOOL),
                                  VARIANT_BOOL value, bool complete) {
  for (auto& [id, sink] : m_observers.SnapshotById()) {
    // A sink that cannot be fetched is skipped; it stays registered.
    if (!sink) continue;
    m_channels.Post(id, [this, sink = std::move(sink), notify, value, complete]() -> HRESULT {
      if (!complete) return (sink->*notify)(value);
      {
        CMTLockScope scope(m_completingLock);
        // Entered before the call, so that a put_Active made inside it on this thread finds
        // Completing true.
        m_completing.insert(std::this_thread::get_id());
      }
      // Called without the lock: a slow observer would otherwise block Completing and the other
      // deliveries of Complete.
      const HRESULT hr = (sink->*notify)(value);
      CMTLockScope scope(m_completingLock);
      m_completing.erase(std::this_thread::get_id());
      return hr;
    });
  }
}

void CTarvelControlNotifier::WaitDelivered() { m_channels.WaitDelivered(); }

bool CTarvelControlNotifier::Completing() {
  CMTLockScope scope(m_completingLock);
  return m_completing.contains(std::this_thread::get_id());
}
