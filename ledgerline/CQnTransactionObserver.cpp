/*
 * Refuses the status notification and registers the class for creation by CLSID.
 */
#include "CQnTransactionObserver.h"

STDMETHODIMP CQnTransactionObserver::put_Modified(IQnTransaction* /*pTransaction*/) { return E_NOTIMPL; }

OBJECT_ENTRY_AUTO(CLSID_QnTransactionObserver, CQnTransactionObserver)
