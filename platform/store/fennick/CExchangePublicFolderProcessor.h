// ExchangePublicFolderProcessor: Process walks the top-level public folders
// (IFennickMailFolder items, carrying the added columns) and tells every
// advised sink, synchronously, on the calling thread.
#pragma once

#include <mutex>

#include "FennickObjects.h"
#include "ProcessorSinks.h"

class CExchangePublicFolderProcessor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CExchangePublicFolderProcessor, &CLSID_ExchangePublicFolderProcessor>,
      public IDispatchImpl<IExchangePublicFolderProcessor> {
 public:
  DECLARE_REGISTRY_CLASS(u"ExchangePublicFolderProcessor Class", u"Fennick.ExchangePublicFolderProcessor.1",
                         u"Fennick.ExchangePublicFolderProcessor", u"Free")
  BEGIN_COM_MAP(CExchangePublicFolderProcessor)
    COM_INTERFACE_ENTRY(IExchangePublicFolderProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP Advise(IExchangePublicFolderProcessorAdvise* pSink, ULONG* pCookie) override;
  STDMETHODIMP Unadvise(ULONG cookie) override;
  STDMETHODIMP AddColumn(ULONG tag) override;
  STDMETHODIMP Process() override;

 private:
  qn::fennick::ProcessorSinks m_sinks;
};
