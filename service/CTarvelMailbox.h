// A mailbox of the selection: its display name as Key, its server's name, its
// processing status and the list of its folders that are not fully selected.
#pragma once

#include <string>

#include "CListItemImpl.h"
#include "LocalSelectionItem.h"
#include "QnTarvLib.h"

class CTarvelMailbox : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CTarvelMailbox, &CLSID_TarvelMailbox>,
                       public CListItemImpl<ITarvelMailbox, ITarvelFolderList, &CLSID_TarvelFolderList> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelMailbox Class", u"Qn.TarvelMailbox.1", u"Qn.TarvelMailbox", nullptr)

  BEGIN_COM_MAP(CTarvelMailbox)
    COM_INTERFACE_ENTRY(ITarvelMailbox)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(qn::service::kIIDLocalSelectionItem, ITarvelMailbox)
  END_COM_MAP()

  // Makes the excluded-folders list.
  using CListItemImpl::FinalConstruct;

  STDMETHODIMP get_ExcludedFolders(ITarvelFolderList** pVal) override { return m_childList.CopyTo(pVal); }
  STDMETHODIMP get_SelectedForProcessing(ProcessingStatus* pVal) override { return GetValue(m_selected, pVal); }
  STDMETHODIMP put_SelectedForProcessing(ProcessingStatus newVal) override { return PutValue(m_selected, newVal); }
  // A deep copy: a new mailbox whose excluded folders are clones of these.
  STDMETHODIMP Clone(ITarvelMailbox** ppNewMailbox) override;
  STDMETHODIMP get_Server(BSTR* pVal) override { return GetText(m_server, pVal); }
  STDMETHODIMP put_Server(BSTR newVal) override { return PutText(m_server, newVal); }

 private:
  std::u16string m_server QN_GUARDED_BY(m_itemLock);
  ProcessingStatus m_selected QN_GUARDED_BY(m_itemLock) = PSNotChecked;
};
