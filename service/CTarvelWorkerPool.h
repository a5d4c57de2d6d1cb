// The worker threads of one activation of the control and the loop they run:
// started one after another, each running before the next starts, each feeding
// the work list's items to a mailbox processor of its own; told to stop
// through the stop event and the stopping flag; joined at a switch-off. The
// last worker of an activation to end calls the owner's end once. The pool
// also keeps the mailbox processors its workers hold, for the control's
// snapshot of them.
//
// The owner keeps the pool alive while a worker runs: it joins them before it
// is released (the workers reach the owner through its own reference, the
// advise sink each of them registers).
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "CTarvelWorkList.h"
#include "QnTarvelLib.h"
#include "ThreadSafety.h"

class CTarvelControl;
class CTarvelSettingsStore;

class CTarvelWorkerPool {
 public:
  using StopWait = std::function<void(HANDLE stopEvent, DWORD milliseconds)>;

  // The workers run on threads of their own (in the multithreaded apartment)
  // over the owner's work list, with its settings, and ask the owner what to
  // process; lastEnded runs once an activation's last worker has ended.
  CTarvelWorkerPool(CTarvelControl& control, CTarvelWorkList& workList, CTarvelSettingsStore& settings,
                    std::function<void()> lastEnded);
  CTarvelWorkerPool(const CTarvelWorkerPool&) = delete;
  CTarvelWorkerPool& operator=(const CTarvelWorkerPool&) = delete;

  // The stopping flag cleared for a new activation.
  void ClearStopping();
  // A new manual-reset stop event; a failure raises the Windows error.
  void CreateStopEvent();
  void CloseStopEvent();
  // Starts count workers, one after another, each after the previous one
  // runs. A thread that cannot be started raises its error: the workers
  // already running are left to Stop and Join, and lastEnded still runs once.
  void Start(DWORD count);
  // Every wait of a worker ends at once, every worker ends at its next check,
  // and the engine is told not to go on.
  void Stop();
  // Waits for every worker started since the last join.
  void Join();
  bool Stopping();
  // Waits on the stop event; a stop ends the wait at once.
  void WaitForStop(DWORD milliseconds);
  // Changed only while no worker runs (the owner's activation lock).
  void SetStopWait(StopWait wait);
  // For tests that cut a pass in its middle: once the statistics of the
  // current mode count `messages` messages, each worker waits at its next
  // question whether to go on (inside a mailbox) until it is stopped, so the
  // pass cannot end before the cut lands. Zero holds nothing. Changed only
  // while no worker runs.
  void SetHold(ULONGLONG messages) { m_holdAt = messages; }

  // QueryContinue: whether the engine may go on; a worker told not to is
  // marked, on its own thread, until the next ClearToldToStop.
  bool QueryContinue();
  static void ClearToldToStop() { m_toldToStop = false; }
  static bool ToldToStop() { return m_toldToStop; }

  // The mailbox processors the workers hold now.
  void AddProcessor(const CComPtr<ITVMailboxProcessor>& processor);
  void RemoveProcessor(ITVMailboxProcessor* processor) noexcept;
  std::vector<CComPtr<ITVMailboxProcessor>> Processors();

 private:
  static unsigned WorkerThreadProc(void* pool);
  // What each worker runs.
  void WorkerMain();
  void ProcessItems(ITVMailboxProcessor* processor);
  bool ProcessItem(ITVMailboxProcessor* processor, const CTarvelWorkList::NextWorkItem& next);
  // Whether the statistics have reached the hold; a failure to read them
  // holds nothing.
  bool HoldReached();
  CComPtr<ITVMailboxProcessor> CreateMailboxProcessor();
  void HandleProcessingError(ULONG failureCount, HRESULT hr);
  // The end of a worker of this activation; the last one runs lastEnded.
  void WorkerEnded();

  // Set at construction, before any worker runs: read without a lock. The
  // owner outlives the pool; its roles guard themselves.
  CTarvelControl& m_control;
  CTarvelWorkList& m_workList;
  CTarvelSettingsStore& m_settings;
  const std::function<void()> m_lastEnded;
  // Made and closed by the owner under its activation lock while no worker
  // runs; the workers only wait on it and set the started event.
  CHandle m_stopEvent;
  CHandle m_startedEvent;
  StopWait m_stopWait;
  ULONGLONG m_holdAt = 0;
  // Held while workers are started or joined; the workers never take it.
  CMTLock m_threadLock;
  std::vector<CHandle> m_workers QN_GUARDED_BY(m_threadLock);
  // Workers of this activation that have not ended yet.
  std::atomic<DWORD> m_workersLeft{0};
  CMTLock m_stopLock;
  bool m_stopping QN_GUARDED_BY(m_stopLock) = false;
  // Set on a worker's thread when the engine, which asks on the thread it
  // works on, was told not to go on.
  static thread_local bool m_toldToStop;
  CMTLock m_processorSetLock;
  std::set<CComPtr<ITVMailboxProcessor>> m_processors QN_GUARDED_BY(m_processorSetLock);
};
