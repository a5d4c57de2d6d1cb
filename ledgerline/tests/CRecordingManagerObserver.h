// A transaction-manager observer for tests: records every call it receives
// ("A5", "M5", "R5" for Added, Modified, Removed of transaction 5) and can be
// held inside a call, so that a test decides what is queued meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Atl.h"
#include "LedgerlineLib.h"

class CRecordingManagerObserver : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(CRecordingManagerObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_AddedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_RemovedTransaction)(IQnTransaction* pTransaction) override;

  // What the calls of kind ('A', 'M', 'R') answer from now on.
  void FailWith(char kind, HRESULT hr);
  // The next call waits inside until Resume.
  void HoldNextCall();
  // Waits until a call is held; false after a generous time-out.
  bool WaitUntilHeld();
  void Resume();
  // Waits until at least count calls were recorded; false after the time-out.
  bool WaitForCalls(size_t count);
  std::vector<std::string> Calls();

  // Calls that arrive while the observer is marked as left count as stray.
  void SetLeft(bool left);
  size_t StrayCalls();

 private:
  HRESULT Record(char kind, IQnTransaction* transaction);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  HRESULT m_failAdded = S_OK, m_failModified = S_OK, m_failRemoved = S_OK;
  bool m_holdNext = false, m_held = false, m_left = false;
  size_t m_stray = 0;
};
