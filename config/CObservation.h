// One observation a page makes of a service object: the connection id and the
// object observed, so that it ends on the object it began on even when the
// control answers another object by then (its mode changed meanwhile).
#pragma once

#include <utility>

#include "Atl.h"
#include "CComPtr.h"
#include "ComGuard.h"

template <class Observed>
class CObservation {
 public:
  static constexpr ULONG kNotObserving = static_cast<ULONG>(-1);

  bool IsObserving() const { return m_connection != kNotObserving; }
  Observed* Object() const { return m_observed.p; }

  // Registers `observer` with `object`; nothing when already observing.
  template <class Observer>
  void Begin(Observed* object, Observer* observer) {
    if (IsObserving()) return;
    if (object == nullptr || observer == nullptr) AtlThrow(E_POINTER);
    ULONG connection = kNotObserving;
    qn::Check(object->Observe(observer, &connection));
    m_connection = connection;
    m_observed = object;
  }
  // Ends the observation, forgetting it first: a second try never repeats it.
  void End() {
    if (!IsObserving()) return;
    const ULONG connection = std::exchange(m_connection, kNotObserving);
    const CComPtr<Observed> object = std::move(m_observed);
    m_observed = nullptr;
    if (object) qn::Check(object->Unobserve(connection));
  }

 private:
  ULONG m_connection = kNotObserving;
  CComPtr<Observed> m_observed;
};
