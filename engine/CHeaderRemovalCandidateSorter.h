// Orders a folder's messages for the Internet-header pass: oldest submitted first, so
// the pass can stop at the first message newer than its cut-off.
#pragma once

#include "Atl.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CHeaderRemovalCandidateSorter
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CHeaderRemovalCandidateSorter, &CLSID_HeaderRemovalCandidateSorter>,
      public IDispatchImpl<IHeaderRemovalCandidateSorter>,
      public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"HeaderRemovalCandidateSorter Class", u"Qn.HeaderRemovalCandidateSorter.1",
                         u"Qn.HeaderRemovalCandidateSorter", u"Free")

  BEGIN_COM_MAP(CHeaderRemovalCandidateSorter)
    COM_INTERFACE_ENTRY(IHeaderRemovalCandidateSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  // ITableSorter: submit time ascending.
  STDMETHOD(Sort)(IUnknown* table) override;
};
