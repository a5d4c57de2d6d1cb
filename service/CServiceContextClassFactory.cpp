#include "CServiceContextClassFactory.h"

#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_ServiceContextClassFactory, CServiceContextClassFactory)

namespace {

// A new running object of that class, queried for I; a failing step answers
// its HRESULT and leaves the out argument as it was.
template <class I>
HRESULT MakeObject(REFCLSID clsid, I** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = qn::service::CreateRunningObject<I>(clsid).Detach();
    return S_OK;
  });
}

}  // namespace

STDMETHODIMP CServiceContextClassFactory::get_ExchangeOrganizationProcessor(IExchangeOrganizationProcessor** pVal) {
  return MakeObject(CLSID_ExchangeOrganizationProcessor, pVal);
}
STDMETHODIMP CServiceContextClassFactory::get_ExchangePublicFolderProcessor(IExchangePublicFolderProcessor** pVal) {
  return MakeObject(CLSID_ExchangePublicFolderProcessor, pVal);
}
STDMETHODIMP CServiceContextClassFactory::get_ExchangeServerProcessor(IExchangeServerProcessor** pVal) {
  return MakeObject(CLSID_ExchangeServerProcessor, pVal);
}
STDMETHODIMP CServiceContextClassFactory::get_TransactionLogger(ITransactionLogger** pVal) {
  return MakeObject(CLSID_TransactionLogger, pVal);
}
STDMETHODIMP CServiceContextClassFactory::get_ExchangeServices(IUnknown** pVal) {
  return MakeObject(CLSID_ExchangeServices, pVal);
}
