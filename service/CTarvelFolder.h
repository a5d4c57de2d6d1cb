// A folder of the selection (a public folder, or a mailbox's excluded
// folder): its entry id as Key, its display name and its processing status.
#pragma once

#include <string>

#include "CSimpleListItemImpl.h"
#include "LocalSelectionItem.h"
#include "QnTarvLib.h"

class CTarvelFolder : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTarvelFolder, &CLSID_TarvelFolder>,
                      public CSimpleListItemImpl<ITarvelFolder> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelFolder Class", u"Qn.TarvelFolder.1", u"Qn.TarvelFolder", nullptr)

  BEGIN_COM_MAP(CTarvelFolder)
    COM_INTERFACE_ENTRY(ITarvelFolder)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(qn::service::kIIDLocalSelectionItem, ITarvelFolder)
  END_COM_MAP()

  STDMETHODIMP get_DisplayName(BSTR* pVal) override { return GetText(m_displayName, pVal); }
  STDMETHODIMP put_DisplayName(BSTR newVal) override { return PutText(m_displayName, newVal); }
  STDMETHODIMP get_SelectedForProcessing(ProcessingStatus* pVal) override { return GetValue(m_selected, pVal); }
  STDMETHODIMP put_SelectedForProcessing(ProcessingStatus newVal) override { return PutValue(m_selected, newVal); }
  // A new folder with the same display name, key and status, in no list.
  STDMETHODIMP Clone(ITarvelFolder** ppCloneFolder) override;

 private:
  std::u16string m_displayName QN_GUARDED_BY(m_itemLock);
  ProcessingStatus m_selected QN_GUARDED_BY(m_itemLock) = PSNotChecked;
};
