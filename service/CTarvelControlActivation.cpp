// Switching processing on and off, and the workers that feed the work list's
// items to mailbox processors of their own.
#include <algorithm>
#include <utility>

#include "CMTLockScope.h"
#include "CTarvelControl.h"
#include "QnTarvResource.h"
#include "RuntimeThread.h"
#include "ServiceRoutines.h"
#include "StringTable.h"
#include "Win32.h"

using qn::service::CreateRunningObject;
using qn::service::CurrentFailure;
using qn::service::ToVariantBool;

namespace {

void SetPriority(DWORD priorityClass) { SetPriorityClass(GetCurrentProcess(), priorityClass); }

}  // namespace

thread_local bool CTarvelControl::m_toldToStop = false;

// ---------------------------------------------------------------- the switch

// The last completed switch, without the activation lock: an observer that
// asks while a switch notifies gets an answer.
STDMETHODIMP CTarvelControl::get_Active(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToVariantBool(m_active.load());
  return S_OK;
}

STDMETHODIMP CTarvelControl::put_Active(VARIANT_BOOL newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (newVal == ToVariantBool(m_active.load())) return S_OK;
    {
      CMTLockScope scope(m_completingLock);
      if (m_completing) return E_NOTIMPL;
    }
    CMTLockScope scope(m_activationLock);
    // A switch that another client completed meanwhile is not made twice.
    if (newVal == ToVariantBool(m_active.load())) return S_OK;
    if (newVal == VARIANT_TRUE)
      Activate();
    else
      Deactivate();
    m_active = newVal == VARIANT_TRUE;
    RecordActivated(m_active);
    return S_OK;
  });
}

// Written at each change rather than only at a clean stop, so that a crash or
// a power cut resumes what was running. The switch stands when the record
// cannot be written: the failure is an error row of the switch's step.
void CTarvelControl::RecordActivated(bool active) noexcept {
  VARIANT_BOOL continuous = VARIANT_FALSE;
  HRESULT hr = get_ContinuousMode(&continuous);
  if (SUCCEEDED(hr)) hr = put_Activated(ToVariantBool(active && continuous == VARIANT_TRUE));
  if (FAILED(hr)) LogErrorById(active ? IDS_ACTIVATING_SERVICE : IDS_DEACTIVATING_SERVICE, hr);
}

// ---------------------------------------------------------------- the pass's state

STDMETHODIMP CTarvelControl::get_State(PassState* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(m_passLock);
  *pVal = m_passState;
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Number(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(m_passLock);
  *pVal = m_passNumber;
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Ended(DATE* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(m_passLock);
  *pVal = m_passEnded;
  return S_OK;
}

// Workers that end while a switch-off stops them have been cut short: their
// pass did not complete, whatever the progress says.
void CTarvelControl::RecordPassEnd() {
  const bool cut = Stopping();
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE ended = 0;
  SystemTimeToVariantTime(&now, &ended);
  CMTLockScope scope(m_passLock);
  if (m_passState != PassRunning) return;
  m_passState = cut ? PassSwitchedOff : PassComplete;
  m_passEnded = ended;
}

void CTarvelControl::Activate() {
  CMTLockScope scope(m_activationLock);
  VARIANT_BOOL continuous = VARIANT_FALSE;
  qn::Check(get_ContinuousMode(&continuous));
  SetPriority(continuous == VARIANT_TRUE ? IDLE_PRIORITY_CLASS : HIGH_PRIORITY_CLASS);
  {
    CMTLockScope stop(m_stopLock);
    m_stopping = false;
  }
  bool counted = false;  // this switch-on's pass is the one recorded
  try {
    m_stopEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stopEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
    BuildWorkList();
    {
      CMTLockScope pass(m_passLock);
      m_passState = PassRunning;
      ++m_passNumber;
      m_passEnded = 0;
    }
    counted = true;
    // Active before the first worker runs: a pass that ends at once sends
    // Complete before this switch has returned, and an observer that
    // switches inside it must find the service on (E_NOTIMPL, not a switch
    // to the value it had before).
    m_active = true;
    StartWorkers();
  } catch (...) {
    m_active = false;
    AbandonActivation();
    // A pass whose workers could not all start did not complete, even if
    // those that ran ended by themselves.
    if (counted) {
      CMTLockScope pass(m_passLock);
      m_passState = PassSwitchedOff;
    }
    throw;
  }
  NotifyActive(VARIANT_TRUE);
}

void CTarvelControl::Deactivate() {
  CMTLockScope scope(m_activationLock);
  SetPriority(NORMAL_PRIORITY_CLASS);
  StopWorkers();
  WaitForWorkers();
  ClearWorkList();
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_stopEvent.Close();
  NotifyActive(VARIANT_FALSE);
}

void CTarvelControl::AbandonActivation() noexcept {
  StopWorkers();
  WaitForWorkers();
  EmptyWorkList();
  SetPriority(NORMAL_PRIORITY_CLASS);
  m_stopEvent.Close();
}

// Every wait of a worker ends at once, every worker ends at its next check,
// and the engine is told not to go on.
void CTarvelControl::StopWorkers() {
  if (m_stopEvent) SetEvent(m_stopEvent);
  CMTLockScope stop(m_stopLock);
  m_stopping = true;
}

bool CTarvelControl::Stopping() {
  CMTLockScope stop(m_stopLock);
  return m_stopping;
}

void CTarvelControl::WaitForStop(DWORD milliseconds) {
  if (!milliseconds) return;
  if (m_stopWait)
    m_stopWait(m_stopEvent, milliseconds);
  else
    WaitForSingleObject(m_stopEvent, milliseconds);
}

void CTarvelControl::SetStopWaitForTesting(StopWait wait) {
  CMTLockScope scope(m_activationLock);
  m_stopWait = std::move(wait);
}

// ---------------------------------------------------------------- workers

DWORD CTarvelControl::GetWorkerThreadCount() {
  if (!ReadProductBool(u"Multithread", true) || CountSelectedMailboxes(10) < 10) return 1;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors + 1;
}

// Stops counting within an entry once the count exceeds the limit, so the
// result reaches the limit exactly when that many items are selected.
DWORD CTarvelControl::CountSelectedMailboxes(DWORD limit) {
  CMTLockScope list(m_workListLock);
  DWORD count = 0;
  for (const WorkListEntry& entry : m_workList) {
    const CComBSTR server(std::u16string_view(entry.server));
    for (const WorkItem& item : entry.items) {
      if (count > limit) break;
      bool selected = false;
      if (item.kind == WorkItem::Kind::OwnMailbox) {
        CMTLockScope scope(m_propertyLock);
        selected = m_myMailboxSelected;
      } else {
        selected = IsUserSelected(CComBSTR(std::u16string_view(item.account)), server);
      }
      if (selected) ++count;
    }
  }
  return count;
}

// One after another, each after the previous one runs. A thread that cannot
// be started ends the activation: the workers already running are stopped and
// joined by the caller, and Complete is still sent once.
void CTarvelControl::StartWorkers() {
  m_startedEvent.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_startedEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
  const DWORD count = GetWorkerThreadCount();
  m_workersLeft = count;
  for (DWORD started = 0; started < count; ++started) {
    const uintptr_t thread = _beginthreadex(nullptr, 0, &CTarvelControl::WorkerThreadProc, this, 0, nullptr);
    if (!thread) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      m_startedEvent.Close();
      // The workers that never ran will not end: the last one that did, or
      // this thread when none runs any more, sends Complete.
      if (m_workersLeft.fetch_sub(count - started) == count - started) NotifyComplete();
      qn::Check(FAILED(hr) ? hr : E_OUTOFMEMORY);
    }
    m_workers.emplace_back(reinterpret_cast<HANDLE>(thread));
    WaitForSingleObject(m_startedEvent, INFINITE);
  }
  m_startedEvent.Close();
}

void CTarvelControl::WaitForWorkers() {
  for (const CHandle& worker : m_workers) WaitForSingleObject(worker, INFINITE);
  m_workers.clear();
}

unsigned CTarvelControl::WorkerThreadProc(void* control) {
  auto* const self = static_cast<CTarvelControl*>(control);
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    self->WorkerMain();
  } catch (...) {
  }
  self->WorkerEnded();
  if (SUCCEEDED(joined)) CoUninitialize();
  return 0;
}

// Complete goes out once per activation, from the last of its workers to
// end, whatever ended them: the run is over only when no worker can still
// process anything.
void CTarvelControl::WorkerEnded() {
  if (m_workersLeft.fetch_sub(1) == 1) NotifyComplete();
}

void CTarvelControl::WorkerMain() {
  SetEvent(m_startedEvent);
  try {
    const CComPtr<ITVMailboxProcessor> processor = CreateMailboxProcessor();
    try {
      ProcessItems(processor);
    } catch (...) {
      ReleaseMailboxProcessor(processor);
      throw;
    }
    ReleaseMailboxProcessor(processor);
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    try {
      qn::Check(ModeStatistics()->BumpErrors(1));
    } catch (...) {
    }
    LogErrorById(IDS_CREATING_MAILBOX_PROCESSOR, hr);
  }
}

void CTarvelControl::ProcessItems(ITVMailboxProcessor* processor) {
  CComPtr<ITVMailboxProcessorAdvise> advise(this);
  ULONG connection = 0;
  qn::Check(processor->Advise(advise, &connection));
  ULONG failures = 0;
  for (std::optional<NextWorkItem> next = GetNextWorkItem(); next && !Stopping(); next = GetNextWorkItem()) {
    VARIANT_BOOL continuous = VARIANT_FALSE;
    try {
      qn::Check(get_ContinuousMode(&continuous));
      // A round that processed nothing would otherwise follow the last one
      // at once, for ever.
      if (next->afterIdleRound) {
        WaitForStop(ReadProductWait(u"MailboxScanLatency", 60));
        if (Stopping()) break;
      }
      m_toldToStop = false;
      const bool processed = ProcessItem(processor, *next);
      // A mailbox the engine left when it was told to stop is not done.
      if (processed && !m_toldToStop) {
        failures = 0;
        m_processedThisRound = true;
        qn::Check(m_progress->BumpMailboxes(1));
        if (continuous == VARIANT_TRUE) {
          SaveStatisticsNow();
          WaitForStop(ReadProductWait(u"MailboxScanLatency", 60));
        }
      }
      qn::Check(m_progress->BumpPosition(1));
    } catch (const CAtlException& e) {
      ++failures;
      qn::Check(m_progress->BumpPosition(1));
      if (continuous == VARIANT_TRUE) HandleProcessingError(failures, FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED);
    }
  }
  qn::Check(processor->Unadvise(connection));
}

bool CTarvelControl::ProcessItem(ITVMailboxProcessor* processor, const NextWorkItem& next) {
  CComBSTR profile;
  qn::Check(get_ProfileName(&profile));
  const CComBSTR empty(u"");
  VARIANT_BOOL processed = VARIANT_FALSE;
  switch (next.item.kind) {
    case WorkItem::Kind::PublicFolders:
      qn::Check(processor->ProcessPublicFolders(profile));
      return true;
    case WorkItem::Kind::OwnMailbox:
      qn::Check(processor->ProcessMailbox(profile, empty, empty, empty, empty, &processed));
      break;
    case WorkItem::Kind::ServerMailbox:
      qn::Check(processor->ProcessMailbox(profile, CComBSTR(std::u16string_view(next.server)),
                                          CComBSTR(std::u16string_view(next.store)),
                                          CComBSTR(std::u16string_view(next.item.account)),
                                          CComBSTR(std::u16string_view(next.item.email)), &processed));
      break;
  }
  return processed == VARIANT_TRUE;
}

// Without a mail session: each mailbox is logged on to anew.
CComPtr<ITVMailboxProcessor> CTarvelControl::CreateMailboxProcessor() {
  CComPtr<ITVMailboxProcessor> processor = CreateRunningObject<ITVMailboxProcessor>(CLSID_TVMailboxProcessor);
  qn::Check(processor->put_AttachmentProcessor(m_attachmentProcessor));
  qn::Check(processor->put_BestPractises(m_bestPractises));
  qn::Check(processor->put_Statistics(ModeStatistics()));
  qn::Check(processor->put_TransactionManager(ModeTransactionManager()));
  CMTLockScope scope(m_processorSetLock);
  m_processors.insert(processor);
  return processor;
}

void CTarvelControl::ReleaseMailboxProcessor(ITVMailboxProcessor* processor) noexcept {
  CComPtr<ITVMailboxProcessor> released;
  CMTLockScope scope(m_processorSetLock);
  const auto found = m_processors.find(CComPtr<ITVMailboxProcessor>(processor));
  if (found == m_processors.end()) return;
  released = *found;
  m_processors.erase(found);
}

// Below the threshold a fresh session's store is reset; when that is not
// possible or the failures go on, the problem is logged and the worker waits.
void CTarvelControl::HandleProcessingError(ULONG failureCount, HRESULT hr) {
  if (failureCount < ReadProductDword(u"ProblemMailboxThreshold", 5)) {
    try {
      const CComPtr<IFennickMailStore> store = NewSessionStore();
      CComPtr<IFennickMailStore2> store2;
      qn::Check(store->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store2)));
      qn::Check(store2->Reset());
      return;
    } catch (const CAtlException& e) {
      hr = e.m_hr;
    }
  }
  if (hr == 0) return;
  LogEnvironmentalProblem(hr);
  WaitForStop(ReadProductWait(u"EnvironmentalProblemWait", 300));
}

// The mail store of a new session logged on to the service's profile.
CComPtr<IFennickMailStore> CTarvelControl::NewSessionStore() {
  CComPtr<IFennickMailSession2> session;
  qn::Check(get_MailSession(&session));
  if (!session) qn::Check(E_POINTER);
  CComPtr<IFennickMailStore> store;
  qn::Check(session->get_MailStore(&store));
  if (!store) qn::Check(E_POINTER);
  return store;
}

// ---------------------------------------------------------------- the service's own rows

void CTarvelControl::LogErrorById(UINT id, HRESULT hr) noexcept {
  try {
    SetTransactionError(StartTransaction(id), hr);
  } catch (...) {
    // Nothing is left to tell of a failure that cannot be recorded.
  }
}

void CTarvelControl::LogEnvironmentalProblem(HRESULT hr) noexcept { LogErrorById(IDS_ENVIRONMENTAL_PROBLEM, hr); }

CComPtr<IQnTransaction2> CTarvelControl::StartTransaction(UINT titleId) {
  const CComPtr<IQnTransactionManager> manager = ModeTransactionManager();
  if (!manager) qn::Check(E_POINTER);
  CComPtr<IQnTransaction> started;
  qn::Check(manager->StartTransaction(&started));
  if (!started) qn::Check(E_POINTER);
  CComPtr<IQnTransaction2> row;
  qn::Check(started->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&row)));
  CComBSTR title(std::u16string_view(qn::LoadModuleString(titleId)));
  qn::Check(row->put_Title(title));
  return row;
}

void CTarvelControl::SetTransactionError(IQnTransaction2* row, HRESULT hr) {
  CComVariant code;
  code.vt = VT_I4;
  code.lVal = hr;
  qn::Check(row->put_Property(CComBSTR(u"HRESULT"), code));
  qn::Check(row->put_Status(TSError));
}
