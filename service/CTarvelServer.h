// A server of the selection: its name as Key and its processing status.
#pragma once

#include "CSimpleListItemImpl.h"
#include "LocalSelectionItem.h"
#include "QnTarvLib.h"

// Adds a processing status to what the list item base provides. Both accessors hand the field to
// the base's GetValue and PutValue, and m_itemLock guards it. The status starts as unchecked, so a
// new entry does not select its server until another status is put.
class CTarvelServer : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTarvelServer, &CLSID_TarvelServer>,
                      public CSimpleListItemImpl<ITarvelServer> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelServer Class", u"Qn.TarvelServer.1", u"Qn.TarvelServer", nullptr)

  BEGIN_COM_MAP(CTarvelServer)
    COM_INTERFACE_ENTRY(ITarvelServer)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(qn::service::kIIDLocalSelectionItem, ITarvelServer)
  END_COM_MAP()

  STDMETHODIMP get_SelectedForProcessing(ProcessingStatus* pVal) override { return GetValue(m_selected, pVal); }
  STDMETHODIMP put_SelectedForProcessing(ProcessingStatus newVal) override { return PutValue(m_selected, newVal); }

 private:
  ProcessingStatus m_selected QN_GUARDED_BY(m_itemLock) = PSNotChecked;
};
