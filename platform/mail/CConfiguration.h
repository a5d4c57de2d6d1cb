// CDO.Configuration: the settings a message is sent with, as named fields.
#pragma once

#include "Atl.h"
#include "CDO.h"
#include "IDispatchImpl.h"

class CConfiguration : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CConfiguration, &CLSID_Configuration>,
                       public IDispatchImpl<IConfiguration> {
 public:
  DECLARE_REGISTRY_CLASS(u"Configuration Class", u"CDO.Configuration.1", u"CDO.Configuration", u"Both")
  BEGIN_COM_MAP(CConfiguration)
    COM_INTERFACE_ENTRY(IConfiguration)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();

  // IConfiguration
  STDMETHODIMP get_Fields(Fields** varFields) override;

 private:
  CComPtr<Fields> m_fields;  // set once in FinalConstruct
};
