// The list of folders of the selection (the public folders, or a mailbox's excluded folders), keyed by entry id.
#pragma once

#include "CListImpl.h"
#include "QnTarvLib.h"

class CTarvelFolderList : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTarvelFolderList, &CLSID_TarvelFolderList>,
                          public CListImpl<ITarvelFolderList, ITarvelFolder, &CLSID_TarvelFolder> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelFolderList Class", u"Qn.TarvelFolderList.1", u"Qn.TarvelFolderList", nullptr)

  BEGIN_COM_MAP(CTarvelFolderList)
    COM_INTERFACE_ENTRY(ITarvelFolderList)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(qn::service::ISelectionListContents<ITarvelFolder>)
  END_COM_MAP()
};
