// The clients' observers of the control: registration, and the Active and
// Complete notifications, each called from a snapshot outside every lock.
// While Complete is being delivered the control refuses a switch
// (Completing), so that an observer cannot switch inside the callback.
#pragma once

#include <atomic>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

class CTarvelControlNotifier {
 public:
  HRESULT Observe(ITarvelControlObserver* observer, ULONG* connection);
  HRESULT Unobserve(ULONG connection);
  // A sink that fails, has gone away or no longer answers within the
  // process's call time-out is skipped; the others are still told.
  void NotifyActive(VARIANT_BOOL value);
  void NotifyComplete();
  bool Completing();

 private:
  CMTLock m_observerLock;
  CQnObserverMap<ITarvelControlObserver> m_observers{m_observerLock};
  std::atomic<ULONG> m_connectionCounter{0};
  CMTLock m_completingLock;
  bool m_completing QN_GUARDED_BY(m_completingLock) = false;
};
