#include "CTarvelActivation.h"

#include <utility>

#include "CMTLockScope.h"
#include "ControlRows.h"
#include "QnTarvResource.h"
#include "ServiceRoutines.h"
#include "Win32.h"

using qn::service::ToVariantBool;
using WorkItem = CTarvelWorkList::WorkItem;
using WorkListEntry = CTarvelWorkList::WorkListEntry;

namespace {

void SetPriority(DWORD priorityClass) { SetPriorityClass(GetCurrentProcess(), priorityClass); }

}  // namespace

CTarvelActivation::CTarvelActivation(ITarvelControl& control, CTarvelSettingsStore& settings,
                                     CTarvelSelectionAnswers& answers, CTarvelWorkList& workList,
                                     CTarvelPassRecord& pass, CTarvelControlNotifier& notifier,
                                     CTarvelWorkerPool& workers, CTarvelPassLog& passLog)
    : m_control(control),
      m_settings(settings),
      m_answers(answers),
      m_workList(workList),
      m_pass(pass),
      m_notifier(notifier),
      m_workers(workers),
      m_passLog(passLog) {}

// ---------------------------------------------------------------- the switch

HRESULT CTarvelActivation::Switch(VARIANT_BOOL newVal) {
  if (newVal == ToVariantBool(m_active.load())) return S_OK;
  if (m_notifier.Completing()) return E_NOTIMPL;
  const HRESULT hr = qn::ComGuard([&]() -> HRESULT {
    CMTLockScope scope(m_activationLock);
    // A switch that another client completed meanwhile is not made twice.
    if (newVal == ToVariantBool(m_active.load())) return S_OK;
    if (newVal == VARIANT_TRUE)
      Activate();
    else
      Deactivate();
    m_active = newVal == VARIANT_TRUE;
    RecordActivated();
    return S_OK;
  });
  // The observers are told on their own threads, outside the lock; the switch
  // returns once they have been told, or after a short wait for one that
  // answers slowly or never.
  m_notifier.WaitDelivered();
  return hr;
}

HRESULT CTarvelActivation::WhileInactive(const std::function<void()>& change) {
  return qn::ComGuard([&]() -> HRESULT {
    CMTLockScope activation(m_activationLock);
    if (m_active) return E_NOTIMPL;
    change();
    return S_OK;
  });
}

// Without the activation lock: an observer may change the mode from its
// Active notification, and a switch in progress does not hold it up.
void CTarvelActivation::ContinuousModeChanged() noexcept {
  if (m_active) RecordActivated();
}

// Written at each change rather than only at a clean stop, so that a crash or
// a power cut resumes what was running. The switch stands when the record
// cannot be written: the failure is an error row of the switch's step. Both
// values are read under the record's lock, so the last record written holds
// the last switch and mode.
void CTarvelActivation::RecordActivated() noexcept {
  CMTLockScope scope(m_recordLock);
  const bool active = m_active.load();
  const bool continuous = m_settings.ContinuousMode();
  const HRESULT hr = CTarvelSettingsStore::WriteProductFlag(u"Activated", false, ToVariantBool(active && continuous));
  if (FAILED(hr)) qn::service::LogErrorById(&m_control, active ? IDS_ACTIVATING_SERVICE : IDS_DEACTIVATING_SERVICE, hr);
}

void CTarvelActivation::Activate() {
  SetPriority(m_settings.ContinuousMode() ? IDLE_PRIORITY_CLASS : HIGH_PRIORITY_CLASS);
  m_workers.ClearStopping();
  bool counted = false;  // this switch-on's pass is the one recorded
  try {
    m_workers.CreateStopEvent();
    m_workList.Build(&m_control);
    m_pass.Begin();
    counted = true;
    m_passLog.Begin();
    // Active before the first worker runs: a pass that ends at once sends
    // Complete before this switch has returned, and an observer that
    // switches inside it must find the service on (E_NOTIMPL, not a switch
    // to the value it had before).
    m_active = true;
    // Set only by tests that cut a pass in its middle.
    m_workers.SetHold(CTarvelSettingsStore::ReadProductDword(u"HoldWorkersAtMessages", 0));
    m_workers.Start(WorkerCount());
  } catch (...) {
    m_active = false;
    AbandonActivation();
    if (counted) m_pass.Abandon();
    throw;
  }
  m_notifier.NotifyActive(VARIANT_TRUE);
}

void CTarvelActivation::Deactivate() {
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.Stop();
  m_workers.Join();
  m_workList.Clear(&m_control);
  m_passLog.Finish();
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.CloseStopEvent();
  m_notifier.NotifyActive(VARIANT_FALSE);
}

void CTarvelActivation::AbandonActivation() noexcept {
  m_workers.Stop();
  m_workers.Join();
  m_workList.Empty();
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.CloseStopEvent();
}

void CTarvelActivation::SetStopWait(CTarvelWorkerPool::StopWait wait) {
  CMTLockScope scope(m_activationLock);
  m_workers.SetStopWait(std::move(wait));
}

void CTarvelActivation::LastWorkerEnded() {
  const bool cut = m_workers.Stopping();
  m_passLog.End(cut);
  m_pass.End(cut);
  m_notifier.NotifyComplete();
}

// ---------------------------------------------------------------- the workers' count

DWORD CTarvelActivation::WorkerCount() {
  if (!CTarvelSettingsStore::ReadProductBool(u"Multithread", true) ||
      m_workList.CountSelected(10, [this](const WorkListEntry& entry, const WorkItem& item) {
        if (item.kind == WorkItem::Kind::OwnMailbox) return m_settings.MyMailboxSelected();
        return m_answers.IsUserSelected(CComBSTR(std::u16string_view(item.account)),
                                        CComBSTR(std::u16string_view(entry.server)));
      }) < 10)
    return 1;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors + 1;
}
