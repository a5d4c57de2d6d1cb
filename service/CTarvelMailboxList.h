// The list of the mailboxes of the selection, keyed by display name.
#pragma once

#include "CListImpl.h"
#include "QnTarvLib.h"

// Adds no state or methods of its own: CListImpl supplies the list's behaviour from the three
// template arguments, and the COM map also exposes ISelectionListContents, through which code can
// query for the list's contents.
class CTarvelMailboxList : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CTarvelMailboxList, &CLSID_TarvelMailboxList>,
                           public CListImpl<ITarvelMailboxList, ITarvelMailbox, &CLSID_TarvelMailbox> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelMailboxList Class", u"Qn.TarvelMailboxList.1", u"Qn.TarvelMailboxList", nullptr)

  BEGIN_COM_MAP(CTarvelMailboxList)
    COM_INTERFACE_ENTRY(ITarvelMailboxList)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(qn::service::ISelectionListContents<ITarvelMailbox>)
  END_COM_MAP()
};
