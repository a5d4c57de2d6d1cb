#include "CTarvelWorkerPool.h"

#include <utility>

#include "CMTLockScope.h"
#include "RuntimeThread.h"
#include "Win32.h"

thread_local bool CTarvelWorkerPool::m_toldToStop = false;

CTarvelWorkerPool::CTarvelWorkerPool(std::function<void()> work, std::function<void()> lastEnded)
    : m_work(std::move(work)), m_lastEnded(std::move(lastEnded)) {}

void CTarvelWorkerPool::ClearStopping() {
  CMTLockScope stop(m_stopLock);
  m_stopping = false;
}

void CTarvelWorkerPool::CreateStopEvent() {
  m_stopEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
}

void CTarvelWorkerPool::CloseStopEvent() { m_stopEvent.Close(); }

void CTarvelWorkerPool::Start(DWORD count) {
  CMTLockScope threads(m_threadLock);
  m_startedEvent.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_startedEvent) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
  m_workersLeft = count;
  for (DWORD started = 0; started < count; ++started) {
    const uintptr_t thread = _beginthreadex(nullptr, 0, &CTarvelWorkerPool::WorkerThreadProc, this, 0, nullptr);
    if (!thread) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      m_startedEvent.Close();
      // The workers that never ran will not end: the last one that did, or
      // this thread when none runs any more, runs lastEnded.
      if (m_workersLeft.fetch_sub(count - started) == count - started) m_lastEnded();
      qn::Check(FAILED(hr) ? hr : E_OUTOFMEMORY);
    }
    m_workers.emplace_back(reinterpret_cast<HANDLE>(thread));
    WaitForSingleObject(m_startedEvent, INFINITE);
  }
  m_startedEvent.Close();
}

void CTarvelWorkerPool::Stop() {
  if (m_stopEvent) SetEvent(m_stopEvent);
  CMTLockScope stop(m_stopLock);
  m_stopping = true;
}

void CTarvelWorkerPool::Join() {
  CMTLockScope threads(m_threadLock);
  for (const CHandle& worker : m_workers) WaitForSingleObject(worker, INFINITE);
  m_workers.clear();
}

bool CTarvelWorkerPool::Stopping() {
  CMTLockScope stop(m_stopLock);
  return m_stopping;
}

void CTarvelWorkerPool::WaitForStop(DWORD milliseconds) {
  if (!milliseconds) return;
  if (m_stopWait)
    m_stopWait(m_stopEvent, milliseconds);
  else
    WaitForSingleObject(m_stopEvent, milliseconds);
}

void CTarvelWorkerPool::SetStopWait(StopWait wait) { m_stopWait = std::move(wait); }

bool CTarvelWorkerPool::QueryContinue() {
  CMTLockScope stop(m_stopLock);
  if (m_stopping) m_toldToStop = true;
  return !m_stopping;
}

unsigned CTarvelWorkerPool::WorkerThreadProc(void* pool) {
  auto* const self = static_cast<CTarvelWorkerPool*>(pool);
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SetEvent(self->m_startedEvent);
  try {
    self->m_work();
  } catch (...) {
  }
  self->WorkerEnded();
  if (SUCCEEDED(joined)) CoUninitialize();
  return 0;
}

// lastEnded runs once per activation, from the last of its workers to end,
// whatever ended them: the run is over only when no worker can still process
// anything.
void CTarvelWorkerPool::WorkerEnded() {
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
  released = *found;
  m_processors.erase(found);
}

std::vector<CComPtr<ITVMailboxProcessor>> CTarvelWorkerPool::Processors() {
  CMTLockScope scope(m_processorSetLock);
  return {m_processors.begin(), m_processors.end()};
}
