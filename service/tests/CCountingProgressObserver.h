// A progress observer for the tests: counts the calls it receives, remembers
// the notifier tick of each (to show it is called at most once per tick) and
// can be made to fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "Atl.h"
#include "QnTarvLib.h"

class CTarvelProgress;

class CCountingProgressObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelProgressObserver {
 public:
  BEGIN_COM_MAP(CCountingProgressObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
  END_COM_MAP()

  // A new observer with one reference; ticks come from progress when given.
  static CComPtr<CCountingProgressObserver> Make(CTarvelProgress* progress = nullptr, HRESULT answer = S_OK);

  STDMETHODIMP put_Changed(VARIANT_BOOL newVal) override;

  int Calls();
  // True once at least `count` calls arrived; false when the wait ran out.
  bool WaitForCalls(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs once, inside the next call, before the call returns.
  void DuringNextCall(std::function<void()> action);
  // False when a call arrived twice in one notifier tick or with a value
  // other than VARIANT_TRUE.
  bool Consistent();

 private:
  CTarvelProgress* m_progress = nullptr;
  HRESULT m_answer = S_OK;
  std::mutex m_mutex;
  std::condition_variable m_called;
  int m_calls = 0;
  ULONGLONG m_lastTick = 0;
  bool m_consistent = true;
  std::function<void()> m_action;
};
