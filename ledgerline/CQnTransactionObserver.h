// Stub transaction observer: every method answers E_NOTIMPL.
#pragma once

#include "Atl.h"
#include "LedgerlineLib.h"

// Holds no state and ignores the transaction it is handed. Registered with a CQnTransaction, it
// makes each status change there answer a failure although the new status stays set, since
// E_NOTIMPL counts as one.
class CQnTransactionObserver : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CQnTransactionObserver, &CLSID_QnTransactionObserver>,
                               public IQnTransactionObserver {
 public:
  DECLARE_REGISTRY_CLASS(u"QnTransactionObserver Class", u"Qnm.QnTransactionObserver.1", u"Qnm.QnTransactionObserver",
                         u"Free")

  BEGIN_COM_MAP(CQnTransactionObserver)
    COM_INTERFACE_ENTRY(IQnTransactionObserver)
  END_COM_MAP()

  STDMETHOD(put_Modified)(IQnTransaction* pTransaction) override;
};
