// Stub transaction-manager observer: every method answers E_NOTIMPL.
#pragma once

#include "Atl.h"
#include "LedgerlineLib.h"

// Accepts registration with a transaction manager but acts on nothing it is told. E_NOTIMPL is a
// failure code, so the manager's Deliver skips the rest of an entry for this observer: with added
// and modified both flagged, only put_AddedTransaction is called.
class CQnTransactionManagerObserver
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQnTransactionManagerObserver, &CLSID_QnTransactionManagerObserver>,
      public IQnTransactionManagerObserver {
 public:
  DECLARE_REGISTRY_CLASS(u"QnTransactionManagerObserver Class", u"Qnm.QnTransactionManagerObserver.1",
                         u"Qnm.QnTransactionManagerObserver", u"Free")

  BEGIN_COM_MAP(CQnTransactionManagerObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_AddedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_RemovedTransaction)(IQnTransaction* pTransaction) override;
};
