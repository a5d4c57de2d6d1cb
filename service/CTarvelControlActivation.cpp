// Switching processing on and off, and what the workers of the pool run: they
// feed the work list's items to mailbox processors of their own.
#include <utility>

#include "CMTLockScope.h"
#include "CTarvelControl.h"
#include "QnTarvResource.h"
#include "ServiceRoutines.h"
#include "StringTable.h"
#include "Win32.h"

using qn::service::CreateRunningObject;
using qn::service::CurrentFailure;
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
  return qn::ComGuard([&]() -> HRESULT {
    if (newVal == ToVariantBool(m_active.load())) return S_OK;
    if (m_notifier.Completing()) return E_NOTIMPL;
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
    BuildWorkList();
    m_pass.Begin();
    counted = true;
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
  ClearWorkList();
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

// ---------------------------------------------------------------- workers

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

void CTarvelControl::WorkerMain() {
  try {
    const CComPtr<ITVMailboxProcessor> processor = CreateMailboxProcessor();
    try {
      ProcessItems(processor);
    } catch (...) {
      m_workers.RemoveProcessor(processor);
      throw;
    }
    m_workers.RemoveProcessor(processor);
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
  const auto nextItem = [this] { return m_workList.GetNextWorkItem(m_settings.ContinuousMode()); };
  for (std::optional<NextWorkItem> next = nextItem(); next && !m_workers.Stopping(); next = nextItem()) {
    const bool continuous = m_settings.ContinuousMode();
    try {
      // A round that processed nothing would otherwise follow the last one
      // at once, for ever.
      if (next->afterIdleRound) {
        m_workers.WaitForStop(ReadProductWait(u"MailboxScanLatency", 60));
        if (m_workers.Stopping()) break;
      }
      CTarvelWorkerPool::ClearToldToStop();
      const bool processed = ProcessItem(processor, *next);
      // A mailbox the engine left when it was told to stop is not done.
      if (processed && !CTarvelWorkerPool::ToldToStop()) {
        failures = 0;
        m_workList.MarkProcessed();
        qn::Check(m_progress->BumpMailboxes(1));
        if (continuous) {
          SaveStatisticsNow();
          m_workers.WaitForStop(ReadProductWait(u"MailboxScanLatency", 60));
        }
      }
      qn::Check(m_progress->BumpPosition(1));
    } catch (const CAtlException& e) {
      ++failures;
      qn::Check(m_progress->BumpPosition(1));
      if (continuous) HandleProcessingError(failures, FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED);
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
  m_workers.AddProcessor(processor);
  return processor;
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
  m_workers.WaitForStop(ReadProductWait(u"EnvironmentalProblemWait", 300));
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
