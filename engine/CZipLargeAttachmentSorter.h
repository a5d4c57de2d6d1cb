// Orders a folder's messages for the large-attachment pass: unmarked messages first,
// those with attachments first, largest first.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CZipLargeAttachmentSorter : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CZipLargeAttachmentSorter, &CLSID_ZipLargeAttachmentSorter>,
                                  public IDispatchImpl<IZipLargeAttachmentSorter>,
                                  public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"ZipLargeAttachmentSorter Class", u"Qn.ZipLargeAttachmentSorter.1",
                         u"Qn.ZipLargeAttachmentSorter", u"Free")

  BEGIN_COM_MAP(CZipLargeAttachmentSorter)
    COM_INTERFACE_ENTRY(IZipLargeAttachmentSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  STDMETHOD(get_AttachmentAlreadyCompressedProperty)(ULONG* pVal) override;
  STDMETHOD(put_AttachmentAlreadyCompressedProperty)(ULONG newVal) override;

  // ITableSorter: the processed marker ascending, PR_HASATTACH
  // descending, message size descending.
  STDMETHOD(Sort)(IUnknown* table) override;

 private:
  // The marker's tag in the folder's store, given by the pass; unset it is
  // 0xFFFFFFFF and SortTable answers for that.
  ULONG AttachmentAlreadyCompressedProperty = 0xFFFFFFFFu;
  CMTLock ObjectLock;
};
