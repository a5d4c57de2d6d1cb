// A statistics observer that ignores every change; registered for the type
// library's coclass.
#pragma once

#include "Atl.h"
#include "QnTarvelLib.h"

class CTVStatisticsObserver : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<CTVStatisticsObserver, &CLSID_TVStatisticsObserver>,
                              public ITVStatisticsObserver {
 public:
  DECLARE_REGISTRY_CLASS(u"TVStatisticsObserver Class", u"Qn.TVStatisticsObserver.1", u"Qn.TVStatisticsObserver",
                         u"Free")

  BEGIN_COM_MAP(CTVStatisticsObserver)
    COM_INTERFACE_ENTRY(ITVStatisticsObserver)
  END_COM_MAP()

  STDMETHOD(put_Changed)(VARIANT_BOOL newVal) override;
};
