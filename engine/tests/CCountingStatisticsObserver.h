// A statistics observer for tests: counts the calls it gets and signals each
// one on an auto-reset event, so that a test can wait for a delivery.
#pragma once

#include <atomic>

#include "Atl.h"
#include "QnTarvelLib.h"
#include "Win32.h"

class CCountingStatisticsObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITVStatisticsObserver {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CCountingStatisticsObserver)
    COM_INTERFACE_ENTRY(ITVStatisticsObserver)
  END_COM_MAP()

  CCountingStatisticsObserver();
  ~CCountingStatisticsObserver();

  // A new observer with one reference held by the caller.
  static CComPtr<CComObject<CCountingStatisticsObserver>> Create();

  STDMETHOD(put_Changed)(VARIANT_BOOL newVal) override;

  // From now on every call is counted and answered with hr.
  void AnswerWith(HRESULT hr) { m_answer = hr; }

  LONG Calls() const { return m_calls.load(); }
  // True when a call arrived within the time-out (a failure bound, not a measurement).
  bool WaitForCall(DWORD milliseconds = 10000);

 private:
  std::atomic<LONG> m_calls{0};
  std::atomic<HRESULT> m_answer{S_OK};
  HANDLE m_called;
};
