// Orders a folder's items for the deletion of old items: oldest submitted first.
#pragma once

#include "Atl.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVSentDateSorter : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTVSentDateSorter, &CLSID_TVSentDateSorter>,
                          public IDispatchImpl<ITVSentDateSorter>,
                          public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"TVSentDateSorter Class", u"Qn.TVSentDateSorter.1", u"Qn.TVSentDateSorter", u"Free")

  BEGIN_COM_MAP(CTVSentDateSorter)
    COM_INTERFACE_ENTRY(ITVSentDateSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  // ITableSorter: submit time ascending.
  STDMETHOD(Sort)(IUnknown* table) override;
};
