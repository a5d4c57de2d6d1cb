// The clients' observers of the control: registration, and the Active and
// Complete notifications. Each observer is told on a thread of its own, in
// the order of the control's changes (CTarvelObserverChannels), so that one
// that never answers holds up neither the others, nor the pass, nor a switch
// beyond a short wait; one that does not answer is dropped. A switch made from
// within a Complete notification (on the thread that delivers it) is refused
// (Completing), so that an observer cannot switch inside the callback.
#pragma once

#include <atomic>
#include <set>
#include <thread>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "CTarvelObserverChannels.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

class CTarvelControlNotifier {
 public:
  // CONNECT_E_ADVISELIMIT when the calling client has its share of observers.
  HRESULT Observe(ITarvelControlObserver* observer, ULONG* connection);
  HRESULT Unobserve(ULONG connection);
  // Queued for every observer; the switch waits for them (WaitDelivered)
  // once it has left the activation lock.
  void NotifyActive(VARIANT_BOOL value);
  void NotifyComplete();
  // Waits a short while for what was queued to be told (see
  // CTarvelObserverChannels::WaitDelivered).
  void WaitDelivered();
  // Whether the calling thread is delivering Complete.
  bool Completing();

 private:
  // Queues `notify` for every observer.
  void Post(HRESULT (STDMETHODCALLTYPE ITarvelControlObserver::*notify)(VARIANT_BOOL), VARIANT_BOOL value,
            bool complete);

  CMTLock m_observerLock;
  CQnObserverMap<ITarvelControlObserver> m_observers{m_observerLock};
  std::atomic<ULONG> m_connectionCounter{0};
  CMTLock m_completingLock;
  // The threads delivering Complete now.
  std::set<std::thread::id> m_completing QN_GUARDED_BY(m_completingLock);
  // Last: its destructor waits for the deliveries, which use the members above.
  CTarvelObserverChannels m_channels{[this](ULONG id) { m_observers.Unobserve(id); }};
};
