#include "CServicePass.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <utility>

#include "Atl.h"
#include "ServiceRoutines.h"

namespace {

template <class Observed, class Observer>
void Connect(Observed* object, Observer* observer, ULONG& connection, ULONG none, CComPtr<Observed>& observed) {
  if (connection != none) return;
  if (object == nullptr) AtlThrow(E_POINTER);
  ULONG made = none;
  qn::Check(object->Observe(observer, &made));
  connection = made;
  observed = object;
}

template <class Observed>
void Disconnect(ULONG& connection, ULONG none, CComPtr<Observed>& observed) {
  if (connection == none) return;
  const ULONG ended = std::exchange(connection, none);
  const CComPtr<Observed> object = std::move(observed);
  observed = nullptr;
  if (object) qn::Check(object->Unobserve(ended));
}

// Lets other events in for a while (never inside a call of the service).
void PauseForDelivery() {
  QEventLoop pause;
  QTimer::singleShot(20, &pause, &QEventLoop::quit);
  pause.exec();
}

}  // namespace

void CServicePass::EndAll() {
  qn::ComGuard([&] { EndStatistics(); });
  qn::ComGuard([&] { EndProgress(); });
  qn::ComGuard([&] { EndControl(); });
}

void CServicePass::ObserveControl(ITarvelControl* control, ITarvelControlObserver* observer) {
  Connect(control, observer, m_controlConnection, kNotObserving, m_observedControl);
}

void CServicePass::ObserveStatistics(ITVStatistics* statistics, ITVStatisticsObserver* observer) {
  Connect(statistics, observer, m_statisticsConnection, kNotObserving, m_observedStatistics);
}

void CServicePass::ObserveProgress(ITarvelProgress* progress, ITarvelProgressObserver* observer) {
  Connect(progress, observer, m_progressConnection, kNotObserving, m_observedProgress);
}

void CServicePass::EndControl() { Disconnect(m_controlConnection, kNotObserving, m_observedControl); }
void CServicePass::EndStatistics() { Disconnect(m_statisticsConnection, kNotObserving, m_observedStatistics); }
void CServicePass::EndProgress() { Disconnect(m_progressConnection, kNotObserving, m_observedProgress); }

void CServicePass::Forget() {
  m_controlConnection = m_statisticsConnection = m_progressConnection = kNotObserving;
  m_observedControl.Release();
  m_observedStatistics.Release();
  m_observedProgress.Release();
}

bool CServicePass::Finished(ITarvelControl* control) {
  CComPtr<ITarvelPassState> pass;
  qn::Check(control->QueryInterface(IID_ITarvelPassState, reinterpret_cast<void**>(&pass)));
  if (!pass) AtlThrow(E_POINTER);
  PassState state = PassIdle;
  qn::Check(pass->get_State(&state));
  return state == PassComplete;
}

void CServicePass::SwitchOff(ITarvelControl* control) {
  // The delivery of the pass's end to this program waits for this thread, so
  // it is let through (its posted completion may run meanwhile) before the
  // switch is asked again. The service bounds each delivery, so this wait is
  // bounded too.
  qn::Check(qn::service::SwitchOffAfterCompleteDelivery(control, std::chrono::seconds(90), [] { PauseForDelivery(); }));
}
