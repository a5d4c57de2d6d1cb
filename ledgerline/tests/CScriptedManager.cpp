/*
 * Gives the logger a manager whose Observe and Unobserve are counted and return preset results;
 * the remaining methods answer E_NOTIMPL and leave their out parameters untouched.
 */
#include "CScriptedManager.h"

namespace {
constexpr ULONG kConnection = 77;
}

STDMETHODIMP CScriptedManager::Observe(IQnTransactionManagerObserver* /*pObserver*/, ULONG* ulConnectionId) {
  ++m_observed;
  *ulConnectionId = kConnection;
  // The id is set even when this answer is a failure, so a caller must go by the result.
  return m_observeAnswer;
}

STDMETHODIMP CScriptedManager::Unobserve(ULONG ulConnection) {
  ++m_unobserved;
  m_lastUnobservedId = ulConnection;
  return m_unobserveAnswer;
}

STDMETHODIMP CScriptedManager::StartTransaction(IQnTransaction** /*pVal*/) { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::get_Transaction(ULONG /*ulTransactionId*/, IQnTransaction** /*pVal*/) {
  return E_NOTIMPL;
}
STDMETHODIMP CScriptedManager::Close() { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::get_Transactions(IUnknown** /*pVal*/) { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::Clear() { return E_NOTIMPL; }
