// A sink for the contract tests that counts what a transaction manager and a
// statistics object tell it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "Atl.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"

class CRecordingObserver : public CComObjectRootEx<CComMultiThreadModel>,
                           public IQnTransactionManagerObserver,
                           public ITVStatisticsObserver {
 public:
  BEGIN_COM_MAP(CRecordingObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
    COM_INTERFACE_ENTRY(ITVStatisticsObserver)
  END_COM_MAP()

  struct Counts {
    int added = 0;
    int modified = 0;
    int removed = 0;
    int changed = 0;
  };

  static CComPtr<CComObject<CRecordingObserver>> Make();

  STDMETHODIMP put_ModifiedTransaction(IQnTransaction*) override { return Count(&Counts::modified); }
  STDMETHODIMP put_AddedTransaction(IQnTransaction*) override { return Count(&Counts::added); }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return Count(&Counts::removed); }
  STDMETHODIMP put_Changed(VARIANT_BOOL) override { return Count(&Counts::changed); }

  Counts Get();
  // True once `done` holds for the counts; false when 20 s pass first.
  bool WaitUntil(const std::function<bool(const Counts&)>& done);

 private:
  HRESULT Count(int Counts::*field);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Counts m_counts;
};
