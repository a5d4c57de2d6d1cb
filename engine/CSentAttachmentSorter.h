// Orders the sent items for the removal of their attachments: newest first, so
// the rule can stop at the first item that the sent-items rule will delete.
#pragma once

#include "Atl.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CSentAttachmentSorter : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<CSentAttachmentSorter, &CLSID_SentAttachmentSorter>,
                              public IDispatchImpl<ISentAttachmentSorter>,
                              public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"SentAttachmentSorter Class", u"Qn.SentAttachmentSorter.1", u"Qn.SentAttachmentSorter",
                         u"Free")

  BEGIN_COM_MAP(CSentAttachmentSorter)
    COM_INTERFACE_ENTRY(ISentAttachmentSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  // ITableSorter: submit time descending (newest first).
  STDMETHOD(Sort)(IUnknown* table) override;
};
