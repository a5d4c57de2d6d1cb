/*
 * Runs the worker threads of an activation. Each thread makes its own mailbox processor, takes
 * items from the shared work list, passes them to the processor and reports the outcome, until the
 * list is exhausted or a stop is asked for. CreateStopEvent and ClearStopping belong before Start;
 * Stop only signals, Join waits for the threads, and the event may be closed after that. The
 * threads share the stop flag, the count of workers left and the set of live processors, and the
 * last worker to end runs the lastEnded callback.
 */
#include "CTarvelWorkerPool.h"

#include <optional>
#include <utility>

#include "CMTLockScope.h"
#include "CTarvelControl.h"
#include "CTarvelSettingsStore.h"
#include "ControlRows.h"
#include "QnTarvResource.h"
#include "RuntimeThread.h"
#include "ServiceRoutines.h"
#include "Win32.h"

using qn::service::CreateRunningObject;
using qn::service::CurrentFailure;
using qn::service::LogErrorById;
using qn::service::NewSessionStore;
using NextWorkItem = CTarvelWorkList::NextWorkItem;
using WorkItem = CTarvelWorkList::WorkItem;

// One flag per thread: QueryContinue sets it for the thread it is called on, so a stop told to one
// worker does not mark another worker's item as cut short.
thread_local bool CTarvelWorkerPool::m_toldToStop = false;

CTarvelWorkerPool::CTarvelWorkerPool(CTarvelControl& control, CTarvelWorkList& workList, CTarvelSettingsStore& settings,
                                     std::function<void()> lastEnded)
    : m_control(control), m_workList(workList), m_settings(settings), m_lastEnded(std::move(lastEnded)) {}

// Needed before a new run: with the flag still set from an earlier stop, ProcessItems would leave
// its loop at the first item.
void CTarvelWorkerPool::ClearStopping() {
  CMTLockScope stop(m_stopLock);
  m_stopping = false;
}

void CTarvelWorkerPool::CreateStopEvent() {
  // Manual reset, so one SetEvent wakes all waiting workers and also ends at once any wait begun
  // later.
  m_stopEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
}

void CTarvelWorkerPool::CloseStopEvent() { m_stopEvent.Close(); }

void CTarvelWorkerPool::Start(DWORD count) {
  CMTLockScope threads(m_threadLock);
  // Auto reset: each wait below uses up one signal, so the next wait is for the next thread.
  m_startedEvent.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_startedEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
  // The full count is set before the first thread runs. Counting up thread by thread could let a
  // quick worker reach zero and run lastEnded while others are still being started.
  m_workersLeft = count;
  for (DWORD started = 0; started < count; ++started) {
    const uintptr_t thread = _beginthreadex(nullptr, 0, &CTarvelWorkerPool::WorkerThreadProc, this, 0, nullptr);
    if (!thread) {
      // Read before the event is closed, since closing can change the last error. If the third of
      // four threads fails, 2 is subtracted below; when both running workers have already ended
      // the old value is 2 too, and this thread calls lastEnded.
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      m_startedEvent.Close();
      // The workers that never ran will not end: the last one that did, or
      // this thread when none runs any more, runs lastEnded.
      if (m_workersLeft.fetch_sub(count - started) == count - started) m_lastEnded();
      // With no last error set, hr is S_OK and would pass the check, so E_OUTOFMEMORY stands in
      // for it.
      qn::Check(FAILED(hr) ? hr : E_OUTOFMEMORY);
    }
    m_workers.emplace_back(reinterpret_cast<HANDLE>(thread));
    // The worker signals through m_startedEvent, so the event must stay open until each started
    // thread has done so.
    WaitForSingleObject(m_startedEvent, INFINITE);
  }
  m_startedEvent.Close();
}

void CTarvelWorkerPool::Stop() {
  if (m_stopEvent) SetEvent(m_stopEvent);
  CMTLockScope stop(m_stopLock);
  m_stopping = true;
}

// Must not be called from a worker, and so not from lastEnded when a worker runs it: the thread
// would wait for its own end.
void CTarvelWorkerPool::Join() {
  CMTLockScope threads(m_threadLock);
  for (const CHandle& worker : m_workers) WaitForSingleObject(worker, INFINITE);
  m_workers.clear();
}

bool CTarvelWorkerPool::Stopping() {
  CMTLockScope stop(m_stopLock);
  return m_stopping;
}

// Returns early on a stop and does not say which of the two ended the wait; a caller that needs to
// know asks Stopping. Zero means no wait.
void CTarvelWorkerPool::WaitForStop(DWORD milliseconds) {
  if (!milliseconds) return;
  if (m_stopWait)
    m_stopWait(m_stopEvent, milliseconds);
  else
    WaitForSingleObject(m_stopEvent, milliseconds);
}

void CTarvelWorkerPool::SetStopWait(StopWait wait) { m_stopWait = std::move(wait); }

bool CTarvelWorkerPool::QueryContinue() {
  // The stop event is set before the stopping flag: a held worker waits on
  // until it sees the flag.
  if (m_holdAt != 0 && HoldReached())
    while (!Stopping()) WaitForSingleObject(m_stopEvent, INFINITE);
  CMTLockScope stop(m_stopLock);
  // Remembered so that ProcessItems can tell an item the engine broke off from one that was
  // finished before the stop.
  if (m_stopping) m_toldToStop = true;
  return !m_stopping;
}

// Statistics that cannot be read count as not reached, so a failure here does not hold the worker.
bool CTarvelWorkerPool::HoldReached() {
  CComPtr<ITVStatistics> statistics;
  ULONGLONG counted = 0;
  return SUCCEEDED(m_control.get_Statistics(&statistics)) && statistics &&
         SUCCEEDED(statistics->get_MessagesAnalysed(&counted)) && counted >= m_holdAt;
}

unsigned CTarvelWorkerPool::WorkerThreadProc(void* pool) {
  auto* const self = static_cast<CTarvelWorkerPool*>(pool);
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SetEvent(self->m_startedEvent);
  try {
    self->WorkerMain();
  } catch (...) {
  }
  // Runs after any outcome of WorkerMain, or the count would stay above zero and lastEnded would
  // not run. It comes before CoUninitialize because lastEnded may run on this thread and still
  // need COM.
  self->WorkerEnded();
  if (SUCCEEDED(joined)) CoUninitialize();
  return 0;
}

void CTarvelWorkerPool::WorkerMain() {
  try {
    // Made on the worker's own thread. If this fails there is nothing to remove, as the processor
    // joins the set in the last step of its creation.
    const CComPtr<ITVMailboxProcessor> processor = CreateMailboxProcessor();
    try {
      ProcessItems(processor);
    } catch (...) {
      RemoveProcessor(processor);
      throw;
    }
    RemoveProcessor(processor);
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    // A failure to count the error must not keep it from being logged below.
    try {
      CComPtr<ITVStatistics> statistics;
      qn::Check(m_control.get_Statistics(&statistics));
      qn::Check(statistics->BumpErrors(1));
    } catch (...) {
    }
    LogErrorById(&m_control, IDS_CREATING_MAILBOX_PROCESSOR, hr);
  }
}

void CTarvelWorkerPool::ProcessItems(ITVMailboxProcessor* processor) {
  CComPtr<ITVMailboxProcessorAdvise> advise(&m_control);
  ULONG connection = 0;
  qn::Check(processor->Advise(advise, &connection));
  ULONG failures = 0;
  // Asks for the mode afresh with each item, so a switch to or from continuous work takes hold
  // without restarting the workers.
  const auto nextItem = [this] { return m_workList.GetNextWorkItem(m_settings.ContinuousMode()); };
  for (std::optional<NextWorkItem> next = nextItem(); next && !Stopping(); next = nextItem()) {
    const bool continuous = m_settings.ContinuousMode();
    try {
      // A round that processed nothing would otherwise follow the last one
      // at once, for ever.
      if (next->afterIdleRound) {
        // Read at each wait, so a changed setting applies from the next one. The default of 60
        // seconds becomes 60000 milliseconds.
        WaitForStop(CTarvelSettingsStore::ReadProductWait(u"MailboxScanLatency", 60));
        if (Stopping()) break;
      }
      // The flag outlives the item, so one left over from an earlier item would make this one look
      // cut short.
      ClearToldToStop();
      const bool processed = ProcessItem(processor, *next);
      // A mailbox the engine left when it was told to stop is not done, and
      // not counted.
      const bool left = ToldToStop();
      if (!left) m_workList.CountHandled(next->round, processed);
      if (processed && !left) {
        // The count is of failures since the last processed item. An item that raises nothing but
        // is not processed leaves it unchanged.
        failures = 0;
        m_workList.MarkProcessed();
        if (continuous) {
          m_settings.SaveStatisticsNow();
          WaitForStop(CTarvelSettingsStore::ReadProductWait(u"MailboxScanLatency", 60));
        }
      }
    } catch (const CAtlException& e) {
      ++failures;
      // A failed item still moves the position, so the progress can reach its maximum, but it is
      // not counted as a mailbox. Exceptions of other types leave the loop and end this worker
      // through WorkerMain.
      m_workList.CountHandled(next->round, false);
      // A code that is not a failure becomes E_UNEXPECTED, because HandleProcessingError takes
      // zero to mean nothing to report.
      if (continuous) HandleProcessingError(failures, FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED);
    }
  }
  qn::Check(processor->Unadvise(connection));
}

bool CTarvelWorkerPool::ProcessItem(ITVMailboxProcessor* processor, const NextWorkItem& next) {
  CComBSTR profile;
  qn::Check(m_control.get_ProfileName(&profile));
  const CComBSTR empty(u"");
  VARIANT_BOOL processed = VARIANT_FALSE;
  switch (next.item.kind) {
    case WorkItem::Kind::PublicFolders:
      qn::Check(processor->ProcessPublicFolders(profile));
      // The call gives back no processed flag, so success alone counts as processed.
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

// Without a mail session: each mailbox is logged on to anew. The processor
// works on the engine objects and the objects of the current mode.
CComPtr<ITVMailboxProcessor> CTarvelWorkerPool::CreateMailboxProcessor() {
  CComPtr<ITVMailboxProcessor> processor = CreateRunningObject<ITVMailboxProcessor>(CLSID_TVMailboxProcessor);
  CComPtr<ITVAttachmentProcessor> attachmentProcessor;
  qn::Check(m_control.get_AttachmentProcessor(&attachmentProcessor));
  qn::Check(processor->put_AttachmentProcessor(attachmentProcessor));
  CComPtr<ITVBestPractises> bestPractises;
  qn::Check(m_control.get_BestPractises(&bestPractises));
  qn::Check(processor->put_BestPractises(bestPractises));
  CComPtr<ITVStatistics> statistics;
  qn::Check(m_control.get_Statistics(&statistics));
  qn::Check(processor->put_Statistics(statistics));
  CComPtr<IQnTransactionManager> manager;
  qn::Check(m_control.get_TransactionManager(&manager));
  qn::Check(processor->put_TransactionManager(manager));
  // Last, so that a processor whose setup failed does not enter the set.
  AddProcessor(processor);
  return processor;
}

// Below the threshold a fresh session's store is reset; when that is not
// possible or the failures go on, the problem is logged and the worker waits.
void CTarvelWorkerPool::HandleProcessingError(ULONG failureCount, HRESULT hr) {
  // With the default of 5, failures 1 to 4 try the reset and return without a wait; from the fifth
  // on, the error is logged and the worker waits 300 seconds.
  if (failureCount < CTarvelSettingsStore::ReadProductDword(u"ProblemMailboxThreshold", 5)) {
    try {
      const CComPtr<IFennickMailStore> store = NewSessionStore(&m_control);
      CComPtr<IFennickMailStore2> store2;
      qn::Check(store->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store2)));
      qn::Check(store2->Reset());
      return;
    } catch (const CAtlException& e) {
      // From here on the reset's own error is the one reported, in place of the error that led to
      // it.
      hr = e.m_hr;
    }
  }
  if (hr == 0) return;
  LogErrorById(&m_control, IDS_ENVIRONMENTAL_PROBLEM, hr);
  WaitForStop(CTarvelSettingsStore::ReadProductWait(u"EnvironmentalProblemWait", 300));
}

// lastEnded runs once per activation, from the last of its workers to end,
// whatever ended them: the run is over only when no worker can still process
// anything.
void CTarvelWorkerPool::WorkerEnded() {
  // fetch_sub returns the value before the subtraction, so exactly one worker sees 1, even when
  // several end at the same moment.
  if (m_workersLeft.fetch_sub(1) == 1) m_lastEnded();
}

void CTarvelWorkerPool::AddProcessor(const CComPtr<ITVMailboxProcessor>& processor) {
  CMTLockScope scope(m_processorSetLock);
  m_processors.insert(processor);
}

// The set's reference goes after the lock is left.
void CTarvelWorkerPool::RemoveProcessor(ITVMailboxProcessor* processor) noexcept {
  CComPtr<ITVMailboxProcessor> released;
  CMTLockScope scope(m_processorSetLock);
  const auto found = m_processors.find(CComPtr<ITVMailboxProcessor>(processor));
  if (found == m_processors.end()) return;
  // Takes a second reference before the erase, which would otherwise drop what may be the last one
  // while the lock is held.
  released = *found;
  m_processors.erase(found);
}

std::vector<CComPtr<ITVMailboxProcessor>> CTarvelWorkerPool::Processors() {
  CMTLockScope scope(m_processorSetLock);
  // A copy with references of its own: the caller can use the processors without the lock, and one
  // removed meanwhile stays alive until the copy is gone.
  return {m_processors.begin(), m_processors.end()};
}
