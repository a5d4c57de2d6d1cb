// ExchangeServices: the organisation as a walk of groups, sub-groups and
// servers; whether this computer is one of its servers; and the compaction of
// this server's stores, reported into a transaction logger.
#pragma once

#include <memory>
#include <optional>

#include "FennickObjects.h"
#include "OrgDatabase.h"

class CExchangeServices : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CExchangeServices, &CLSID_ExchangeServices>,
                          public IDispatchImpl<IFennickExchangeServices> {
 public:
  DECLARE_REGISTRY_CLASS(u"ExchangeServices Class", u"Fennick.ExchangeServices.1", u"Fennick.ExchangeServices", u"Free")
  BEGIN_COM_MAP(CExchangeServices)
    COM_INTERFACE_ENTRY(IFennickExchangeServices)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP get_Organization(IFennickExchangeOrganization** ppOrganization) override;
  // True when the organisation has a server named as this computer
  // (GetComputerNameExW, NetBIOS name); false when there is no organisation.
  STDMETHODIMP get_IsExchangeServer(VARIANT_BOOL* pIsServer) override;
  STDMETHODIMP DefragmentStores(ITransactionLogger* pLogger, VARIANT_BOOL* pSucceeded) override;

 private:
  // This computer's server in the organisation, if it is one.
  static std::optional<qn::store::ServerRecord> ThisServer(const qn::store::OrgDatabase& db);
};
