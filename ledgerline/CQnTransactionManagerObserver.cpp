/*
 * Refuses all three notifications and keeps no reference to the transaction; the entry at the end
 * lets COM create the class by its CLSID.
 */
#include "CQnTransactionManagerObserver.h"

STDMETHODIMP CQnTransactionManagerObserver::put_ModifiedTransaction(IQnTransaction* /*pTransaction*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CQnTransactionManagerObserver::put_AddedTransaction(IQnTransaction* /*pTransaction*/) { return E_NOTIMPL; }

STDMETHODIMP CQnTransactionManagerObserver::put_RemovedTransaction(IQnTransaction* /*pTransaction*/) {
  return E_NOTIMPL;
}

OBJECT_ENTRY_AUTO(CLSID_QnTransactionManagerObserver, CQnTransactionManagerObserver)
