#include "CCountingTransactionObserver.h"

STDMETHODIMP CCountingTransactionObserver::put_Modified(IQnTransaction* pTransaction) {
  ++Calls;
  TransactionStatus status = TSPending;
  if (pTransaction && SUCCEEDED(pTransaction->get_Status(&status))) SeenStatus = status;
  return Answer;
}
