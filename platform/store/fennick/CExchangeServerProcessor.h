// ExchangeServerProcessor: Process walks the mailboxes of the server given
// with put_Server (IFennickMailStore items, carrying the added columns) and
// tells every advised sink, synchronously, on the calling thread. OptionA
// leaves the system mailboxes out.
#pragma once

#include "FennickObjects.h"
#include "ProcessorSinks.h"
#include "QnMutex.h"

class CExchangeServerProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CExchangeServerProcessor, &CLSID_ExchangeServerProcessor>,
                                 public IDispatchImpl<IExchangeServerProcessor> {
 public:
  DECLARE_REGISTRY_CLASS(u"ExchangeServerProcessor Class", u"Fennick.ExchangeServerProcessor.1",
                         u"Fennick.ExchangeServerProcessor", u"Free")
  BEGIN_COM_MAP(CExchangeServerProcessor)
    COM_INTERFACE_ENTRY(IExchangeServerProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP Advise(IExchangeServerProcessorAdvise* pSink, ULONG* pCookie) override;
  STDMETHODIMP Unadvise(ULONG cookie) override;
  STDMETHODIMP AddColumn(ULONG tag) override;
  STDMETHODIMP Process() override;
  STDMETHODIMP get_OptionA(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionA(VARIANT_BOOL newVal) override;
  STDMETHODIMP put_Server(IFennickExchangeServer* pServer) override;

 private:
  qn::fennick::ProcessorSinks m_sinks;
  qn::Mutex m_lock;
  bool m_skipSystem QN_GUARDED_BY(m_lock) = false;
  CComPtr<IFennickExchangeServer> m_server QN_GUARDED_BY(m_lock);
};
