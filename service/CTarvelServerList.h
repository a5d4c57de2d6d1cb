// The list of the servers of the selection, keyed by name.
#pragma once

#include "CListImpl.h"
#include "QnTarvLib.h"

// Takes its list behaviour from CListImpl, given the list interface, the entry interface and the
// entry's CLSID. CTarvelSelectionAnswers queries it for ISelectionListContents to learn whether it
// is empty, so that map entry must stay.
class CTarvelServerList : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTarvelServerList, &CLSID_TarvelServerList>,
                          public CListImpl<ITarvelServerList, ITarvelServer, &CLSID_TarvelServer> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelServerList Class", u"Qn.TarvelServerList.1", u"Qn.TarvelServerList", nullptr)

  BEGIN_COM_MAP(CTarvelServerList)
    COM_INTERFACE_ENTRY(ITarvelServerList)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(qn::service::ISelectionListContents<ITarvelServer>)
  END_COM_MAP()
};
