// Sends one plain-text mail over SMTP through CDO with the settings of its
// options object as they are at the moment of the call. Nothing is queued,
// retried or kept between calls.
#pragma once

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVMailer : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CTVMailer, &CLSID_TVMailer>,
                  public IDispatchImpl<ITVMailer> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVMailer Class", u"Dravix.TVMailer.1", u"Dravix.TVMailer", u"Free")

  BEGIN_COM_MAP(CTVMailer)
    COM_INTERFACE_ENTRY(ITVMailer)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHOD(get_Options)(ITVMailerOptions** pVal) override;
  STDMETHOD(Send)(BSTR bszTo, BSTR bszSubject, BSTR bszBody) override;

 private:
  CComPtr<ITVMailerOptions> Options;
};
