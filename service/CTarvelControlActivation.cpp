// Switching processing on and off: the work list built, the worker pool
// started, and both ended again.
#include <utility>

#include "CMTLockScope.h"
#include "CTarvelControl.h"
#include "ControlRows.h"
#include "QnTarvResource.h"
#include "ServiceRoutines.h"
#include "Win32.h"

using qn::service::ToVariantBool;

namespace {

void SetPriority(DWORD priorityClass) { SetPriorityClass(GetCurrentProcess(), priorityClass); }

}  // namespace

// ---------------------------------------------------------------- the switch

// The last completed switch, without the activation lock: an observer that
// asks while a switch notifies gets an answer.
STDMETHODIMP CTarvelControl::get_Active(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToVariantBool(m_active.load());
  return S_OK;
}

STDMETHODIMP CTarvelControl::put_Active(VARIANT_BOOL newVal) {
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

// Written at each change rather than only at a clean stop, so that a crash or
// a power cut resumes what was running. The switch stands when the record
// cannot be written: the failure is an error row of the switch's step. Both
// values are read under the record's lock, so the last record written holds
// the last switch and mode.
void CTarvelControl::RecordActivated() noexcept {
  CMTLockScope scope(m_recordLock);
  const bool active = m_active.load();
  VARIANT_BOOL continuous = VARIANT_FALSE;
  HRESULT hr = get_ContinuousMode(&continuous);
  if (SUCCEEDED(hr)) hr = put_Activated(ToVariantBool(active && continuous == VARIANT_TRUE));
  if (FAILED(hr)) qn::service::LogErrorById(this, active ? IDS_ACTIVATING_SERVICE : IDS_DEACTIVATING_SERVICE, hr);
}

// ---------------------------------------------------------------- the pass's state

STDMETHODIMP CTarvelControl::get_State(PassState* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.State();
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Number(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.Number();
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Ended(DATE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.Ended();
  return S_OK;
}

void CTarvelControl::Activate() {
  SetPriority(m_settings.ContinuousMode() ? IDLE_PRIORITY_CLASS : HIGH_PRIORITY_CLASS);
  m_workers.ClearStopping();
  bool counted = false;  // this switch-on's pass is the one recorded
  try {
    m_workers.CreateStopEvent();
    m_workList.Build(this);
    m_pass.Begin();
    counted = true;
    BeginPassLog();
    // Active before the first worker runs: a pass that ends at once sends
    // Complete before this switch has returned, and an observer that
    // switches inside it must find the service on (E_NOTIMPL, not a switch
    // to the value it had before).
    m_active = true;
    m_workers.Start(GetWorkerThreadCount());
  } catch (...) {
    m_active = false;
    AbandonActivation();
    if (counted) m_pass.Abandon();
    throw;
  }
  m_notifier.NotifyActive(VARIANT_TRUE);
}

void CTarvelControl::Deactivate() {
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.Stop();
  m_workers.Join();
  m_workList.Clear(this);
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.CloseStopEvent();
  m_notifier.NotifyActive(VARIANT_FALSE);
}

void CTarvelControl::AbandonActivation() noexcept {
  m_workers.Stop();
  m_workers.Join();
  m_workList.Empty();
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_workers.CloseStopEvent();
}

void CTarvelControl::SetStopWaitForTesting(StopWait wait) {
  CMTLockScope scope(m_activationLock);
  m_workers.SetStopWait(std::move(wait));
}

// ---------------------------------------------------------------- the workers' count

DWORD CTarvelControl::GetWorkerThreadCount() {
  if (!ReadProductBool(u"Multithread", true) ||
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
