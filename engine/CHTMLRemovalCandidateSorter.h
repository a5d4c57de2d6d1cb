// Orders a folder's messages for the HTML-formatting pass: unmarked messages first,
// oldest first, so the pass can stop at the first marked one.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CHTMLRemovalCandidateSorter : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CHTMLRemovalCandidateSorter, &CLSID_HTMLRemovalCandidateSorter>,
                                    public IDispatchImpl<IHTMLRemovalCandidateSorter>,
                                    public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"HTMLRemovalCandidateSorter Class", u"Qn.HTMLRemovalCandidateSorter.1",
                         u"Qn.HTMLRemovalCandidateSorter", u"Free")

  BEGIN_COM_MAP(CHTMLRemovalCandidateSorter)
    COM_INTERFACE_ENTRY(IHTMLRemovalCandidateSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  STDMETHOD(get_HTMLAlreadyRemovedProperty)(ULONG* pVal) override;
  STDMETHOD(put_HTMLAlreadyRemovedProperty)(ULONG newVal) override;

  // ITableSorter: the HTML-removed marker ascending,
  // then submit time ascending.
  STDMETHOD(Sort)(IUnknown* table) override;

 private:
  // The marker's tag in the folder's store, given by the pass; unset it is
  // 0xFFFFFFFF and SortTable answers for that.
  ULONG HTMLAlreadyRemovedProperty QN_GUARDED_BY(ObjectLock) = 0xFFFFFFFFu;
  CMTLock ObjectLock;
};
