// The registered stub of the progress observer interface, which clients
// implement themselves; its one method is not implemented here.
#pragma once

#include "Atl.h"
#include "QnTarvLib.h"

class CTarvelProgressObserver : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CTarvelProgressObserver, &CLSID_TarvelProgressObserver>,
                                public ITarvelProgressObserver {
 public:
  DECLARE_REGISTRY_CLASS_NOT_PROGRAMMABLE(u"TarvelProgressObserver Class", u"Qn.TarvelProgressObserver.1",
                                          u"Qn.TarvelProgressObserver", nullptr)

  BEGIN_COM_MAP(CTarvelProgressObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
  END_COM_MAP()

  STDMETHODIMP put_Changed(VARIANT_BOOL) override { return E_NOTIMPL; }
};
