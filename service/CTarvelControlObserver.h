// The registered stub of the control's observer interface: clients implement
// the interface themselves; this class only answers S_OK.
#pragma once

#include "Atl.h"
#include "QnTarvLib.h"

class CTarvelControlObserver : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CTarvelControlObserver, &CLSID_TarvelControlObserver>,
                               public ITarvelControlObserver {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelControlObserver Class", u"Qn.TarvelControlObserver.1", u"Qn.TarvelControlObserver",
                         nullptr)

  BEGIN_COM_MAP(CTarvelControlObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return S_OK; }
};
