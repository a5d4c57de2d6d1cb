/*
 * Counts each call, records the status it can read and returns the preset answer.
 */
#include "CCountingTransactionObserver.h"

STDMETHODIMP CCountingTransactionObserver::put_Modified(IQnTransaction* pTransaction) {
  ++m_calls;
  TransactionStatus status = TSPending;
  if (pTransaction && SUCCEEDED(pTransaction->get_Status(&status))) m_seenStatus = status;
  return m_answer;
}
