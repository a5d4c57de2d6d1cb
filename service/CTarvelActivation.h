// Switching processing on and off: at a switch-on the work list is built, the
// pass begins and the worker pool starts; at a switch-off the workers are
// stopped and joined and the list emptied. The observers are told of each
// switch, and of the pass's end when the last worker ends. "Activated" is
// recorded at each change, so that a crash resumes what ran.
#pragma once

#include <atomic>
#include <functional>

#include "Atl.h"
#include "CMTLock.h"
#include "CTarvelControlNotifier.h"
#include "CTarvelPassLog.h"
#include "CTarvelPassRecord.h"
#include "CTarvelSelectionAnswers.h"
#include "CTarvelSettingsStore.h"
#include "CTarvelWorkList.h"
#include "CTarvelWorkerPool.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

class CTarvelActivation {
 public:
  // The roles belong to the control, which outlives this object; the control
  // is what the switch's rows and the work list's build go through.
  CTarvelActivation(ITarvelControl& control, CTarvelSettingsStore& settings, CTarvelSelectionAnswers& answers,
                    CTarvelWorkList& workList, CTarvelPassRecord& pass, CTarvelControlNotifier& notifier,
                    CTarvelWorkerPool& workers, CTarvelPassLog& passLog);
  CTarvelActivation(const CTarvelActivation&) = delete;
  CTarvelActivation& operator=(const CTarvelActivation&) = delete;

  // The last completed switch, without the activation lock: an observer that
  // asks while a switch notifies gets an answer.
  bool Active() const { return m_active.load(); }
  // put_Active: E_NOTIMPL from within a Complete notification.
  HRESULT Switch(VARIANT_BOOL newVal);
  // Runs change under the activation lock while processing is off, so that it
  // cannot be switched on meanwhile; E_NOTIMPL while it is on.
  HRESULT WhileInactive(const std::function<void()>& change);
  // The continuous mode changed: a run in progress records it.
  void ContinuousModeChanged() noexcept;
  // The pool's pauses, changed while processing is off.
  void SetStopWait(CTarvelWorkerPool::StopWait wait);
  // The pass's end recorded, then Complete sent: the last worker's end.
  void LastWorkerEnded();

 private:
  void Activate() QN_REQUIRES(m_activationLock);
  void Deactivate() QN_REQUIRES(m_activationLock);
  // Leaves nothing of an activation that failed: no worker, the list empty,
  // the priority normal, the stop event closed.
  void AbandonActivation() noexcept QN_REQUIRES(m_activationLock);
  DWORD WorkerCount();
  // "Activated" as a stop would record it now: a crash then resumes what ran.
  void RecordActivated() noexcept;

  // Set at construction: read without a lock. The roles guard themselves.
  ITarvelControl& m_control;
  CTarvelSettingsStore& m_settings;
  CTarvelSelectionAnswers& m_answers;
  CTarvelWorkList& m_workList;
  CTarvelPassRecord& m_pass;
  CTarvelControlNotifier& m_notifier;
  CTarvelWorkerPool& m_workers;
  CTarvelPassLog& m_passLog;

  // The order of the locks, where one is taken while another is held (this
  // object's own locks, then the roles'):
  //   activation lock -> the pool's thread lock -> the pool's stop lock, the
  //     pass record's, the notifier's (a start that fails ends the pass)
  //   activation lock -> work list -> settings store -> the selection lists'
  //   activation lock -> the pass record's, the pool's stop lock, the notifier's
  //   activation lock -> the record's lock -> settings store
  // No role's lock is held while the activation lock is taken. The workers
  // (the pool's loop) never take the activation lock or the pool's thread
  // lock, which a switch-off holds while it joins them. The work list's build
  // and the workers reach the control through its COM getters, which take the
  // settings store's lock at most, and hold no lock of theirs meanwhile. The
  // pool's stop and processor-set locks, the pass record's and the notifier's
  // are held over no other lock and no call out of the control.
  CMTLock m_activationLock;
  // Changed under the activation lock once a switch has completed; read
  // without it, so that an observer may ask during a notification.
  std::atomic<bool> m_active{false};
  // Serialises the writes of "Activated" (RecordActivated), which a switch and
  // a change of the continuous mode both make.
  CMTLock m_recordLock;
};
