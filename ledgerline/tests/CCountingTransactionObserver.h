// A transaction observer for tests: counts the calls and answers as told.
#pragma once

#include <atomic>

#include "Atl.h"
#include "LedgerlineLib.h"

class CCountingTransactionObserver : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionObserver {
 public:
  BEGIN_COM_MAP(CCountingTransactionObserver)
    COM_INTERFACE_ENTRY(IQnTransactionObserver)
  END_COM_MAP()

  STDMETHOD(put_Modified)(IQnTransaction* pTransaction) override;

  std::atomic<int> m_calls{0};
  std::atomic<HRESULT> m_answer{S_OK};
  // The status the transaction showed from inside the call.
  std::atomic<LONG> m_seenStatus{-1};
};
