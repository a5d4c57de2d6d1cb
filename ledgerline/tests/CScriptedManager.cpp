#include "CScriptedManager.h"

namespace {
constexpr ULONG kConnection = 77;
}

STDMETHODIMP CScriptedManager::Observe(IQnTransactionManagerObserver* /*pObserver*/, ULONG* ulConnectionId) {
  ++Observed;
  *ulConnectionId = kConnection;
  return ObserveAnswer;
}

STDMETHODIMP CScriptedManager::Unobserve(ULONG ulConnection) {
  ++Unobserved;
  LastUnobservedId = ulConnection;
  return UnobserveAnswer;
}

STDMETHODIMP CScriptedManager::StartTransaction(IQnTransaction** /*pVal*/) { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::get_Transaction(ULONG /*ulTransactionId*/, IQnTransaction** /*pVal*/) {
  return E_NOTIMPL;
}
STDMETHODIMP CScriptedManager::Close() { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::get_Transactions(IUnknown** /*pVal*/) { return E_NOTIMPL; }
STDMETHODIMP CScriptedManager::Clear() { return E_NOTIMPL; }
