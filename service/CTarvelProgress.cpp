#include "CTarvelProgress.h"

#include <pthread.h>

#include <algorithm>

#include "CMTLockScope.h"
#include "LastError.h"
#include "SynchApi.h"
#include "ThreadApi.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelProgress, CTarvelProgress)

namespace {

// The Windows error of a failed creation as an HRESULT; never a success.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_UNEXPECTED : HRESULT_FROM_WIN32(error);
}

}  // namespace

void CTarvelProgress::FinalRelease() {
  CMTLockScope scope(m_registrationLock);
  StopNotifyThread();
}

// ---------------------------------------------------------------- values

HRESULT CTarvelProgress::GetValue(const ULONG& field, ULONG* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(m_valueLock);
  *pVal = field;
  return S_OK;
}

// Every store announces a change, also of a value to itself.
HRESULT CTarvelProgress::PutValue(ULONG& field, ULONG newVal) {
  CMTLockScope scope(m_valueLock);
  field = newVal;
  SetChanged();
  return S_OK;
}

void CTarvelProgress::SetChanged() {
  CMTLockScope scope(m_changeLock);
  m_changed = true;
}

bool CTarvelProgress::TakeChanged() {
  CMTLockScope scope(m_changeLock);
  const bool changed = m_changed;
  m_changed = false;
  return changed;
}

STDMETHODIMP CTarvelProgress::get_Max(ULONG* pVal) { return GetValue(m_max, pVal); }
STDMETHODIMP CTarvelProgress::put_Max(ULONG newVal) { return PutValue(m_max, newVal); }
STDMETHODIMP CTarvelProgress::get_Position(ULONG* pVal) { return GetValue(m_position, pVal); }
STDMETHODIMP CTarvelProgress::put_Position(ULONG newVal) { return PutValue(m_position, newVal); }
STDMETHODIMP CTarvelProgress::get_Mailboxes(ULONG* pVal) { return GetValue(m_mailboxes, pVal); }
STDMETHODIMP CTarvelProgress::put_Mailboxes(ULONG newVal) { return PutValue(m_mailboxes, newVal); }

// Read and written through the object's own properties under the value lock;
// the sum wraps modulo 2^32.
STDMETHODIMP CTarvelProgress::BumpPosition(ULONG ulIncrement) {
  CMTLockScope scope(m_valueLock);
  ULONG position = 0;
  get_Position(&position);
  return put_Position(position + ulIncrement);
}

STDMETHODIMP CTarvelProgress::BumpMailboxes(ULONG ulIncrement) {
  CMTLockScope scope(m_valueLock);
  ULONG mailboxes = 0;
  get_Mailboxes(&mailboxes);
  return put_Mailboxes(mailboxes + ulIncrement);
}

// ---------------------------------------------------------------- observers

STDMETHODIMP CTarvelProgress::Observe(ITarvelProgressObserver* pObserver, ULONG* pulConnection) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pulConnection) return E_POINTER;
    const std::u16string caller = CTarvelObserverChannels::Caller();
    if (!m_channels.Admit(caller)) {
      *pulConnection = 0;
      return CONNECT_E_ADVISELIMIT;
    }
    CMTLockScope scope(m_registrationLock);
    StopNotifyThread();
    const HRESULT registered = m_observers.Observe(pObserver, pulConnection, m_connectionCounter);
    if (SUCCEEDED(registered))
      m_channels.Open(*pulConnection, caller);
    else
      m_channels.Withdraw(caller);
    const HRESULT started = StartNotifyThreadIfObserved();
    if (FAILED(started)) {
      // Nobody would ever be told: the registration is undone and the caller
      // learns why.
      if (SUCCEEDED(registered)) {
        m_observers.Unobserve(*pulConnection);
        m_channels.Close(*pulConnection);
      }
      return started;
    }
    return registered;
  });
}

STDMETHODIMP CTarvelProgress::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&]() -> HRESULT {
    CMTLockScope scope(m_registrationLock);
    StopNotifyThread();
    const HRESULT removed = m_observers.Unobserve(ulConnection);
    if (SUCCEEDED(removed)) m_channels.Close(ulConnection);
    const HRESULT started = StartNotifyThreadIfObserved();
    return FAILED(removed) ? removed : started;
  });
}

bool CTarvelProgress::IsNotifierRunningForTesting() {
  CMTLockScope scope(m_registrationLock);
  return static_cast<bool>(m_notifyThread);
}

HRESULT CTarvelProgress::StartNotifyThreadIfObserved() { return m_observers.IsEmpty() ? S_OK : StartNotifyThread(); }

HRESULT CTarvelProgress::StartNotifyThread() {
  if (m_notifyThread) return S_OK;
  // The events exist before the thread that uses them.
  m_startedEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_startedEvent) return LastErrorResult();
  m_stopEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) {
    const HRESULT hr = LastErrorResult();
    m_startedEvent.Close();
    return hr;
  }
  m_notifyThread.Attach(CreateThread(nullptr, 0, &CTarvelProgress::NotifyThreadProc, this, 0, nullptr));
  if (!m_notifyThread) {
    // No thread would ever set the started event: do not wait for it.
    const HRESULT hr = LastErrorResult();
    m_startedEvent.Close();
    m_stopEvent.Close();
    return hr;
  }
  WaitForSingleObject(m_startedEvent, INFINITE);
  return S_OK;
}

void CTarvelProgress::StopNotifyThread() {
  if (!m_notifyThread) return;
  SetEvent(m_stopEvent);
  WaitForSingleObject(m_notifyThread, INFINITE);
  m_notifyThread.Close();
  m_startedEvent.Close();
  m_stopEvent.Close();
}

DWORD CTarvelProgress::NotifyThreadProc(LPVOID parameter) {
  const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<CTarvelProgress*>(parameter)->NotifyThreadLoop();
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return 0;
}

void CTarvelProgress::NotifyThreadLoop() {
  // Named before the starter goes on, so that whoever looks at the service's
  // threads can tell the notifier from the threads that serve calls.
  pthread_setname_np(pthread_self(), kNotifierThreadName);
  // Set first: a starter may hold the observer lock while it waits for this.
  SetEvent(m_startedEvent);
  const std::vector<std::pair<ULONG, CComPtr<ITarvelProgressObserver>>> observers = m_observers.SnapshotById();
  std::erase_if(m_telling, [&](const auto& telling) {
    return std::none_of(observers.begin(), observers.end(),
                        [&](const auto& observer) { return observer.first == telling.first; });
  });
  while (WaitForSingleObject(m_stopEvent, kNotifyMilliseconds) == WAIT_TIMEOUT) {
    const ULONGLONG tick = ++m_notifierTicks;
    const bool changed = TakeChanged();
    for (const auto& [id, observer] : observers) {
      // An empty place or a failing observer is skipped; it stays registered.
      if (!observer) continue;
      // Each is told on its own thread: once for the changes since it was
      // last told, when it has no call under way, and at most once a tick
      // (not in the tick its last call ended in).
      Telling& telling = m_telling[id];
      telling.untold = telling.untold || changed;
      if (!telling.untold || tick <= telling.endedTick->load()) continue;
      const auto told = [this, sink = observer, ended = telling.endedTick] {
        const HRESULT hr = sink->put_Changed(VARIANT_TRUE);
        ended->store(m_notifierTicks.load());
        return hr;
      };
      if (m_channels.PostIfIdle(id, told)) telling.untold = false;
    }
  }
}
