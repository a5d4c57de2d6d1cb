// ExchangeOrganizationProcessor: Process walks the organisation's servers
// (IFennickExchangeServer items) in the order of the organisation walk and
// tells every advised sink, synchronously, on the calling thread.
#pragma once

#include <mutex>

#include "FennickObjects.h"
#include "ProcessorSinks.h"

class CExchangeOrganizationProcessor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CExchangeOrganizationProcessor, &CLSID_ExchangeOrganizationProcessor>,
      public IDispatchImpl<IExchangeOrganizationProcessor> {
 public:
  DECLARE_REGISTRY_CLASS(u"ExchangeOrganizationProcessor Class", u"Fennick.ExchangeOrganizationProcessor.1",
                         u"Fennick.ExchangeOrganizationProcessor", u"Free")
  BEGIN_COM_MAP(CExchangeOrganizationProcessor)
    COM_INTERFACE_ENTRY(IExchangeOrganizationProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP Advise(IExchangeOrganizationProcessorAdvise* pSink, ULONG* pCookie) override;
  STDMETHODIMP Unadvise(ULONG cookie) override;
  STDMETHODIMP AddColumn(ULONG tag) override;
  STDMETHODIMP Process() override;

 private:
  qn::fennick::ProcessorSinks m_sinks;
};
