// Orders a folder's messages for the zip pass: unmarked messages first, those with
// attachments before those without, oldest first.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CZipAttachmentSorter : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CZipAttachmentSorter, &CLSID_ZipAttachmentSorter>,
                             public IDispatchImpl<IZipAttachmentSorter>,
                             public ITableSorter {
 public:
  DECLARE_REGISTRY_CLASS(u"ZipAttachmentSorter Class", u"Qn.ZipAttachmentSorter.1", u"Qn.ZipAttachmentSorter", u"Free")

  BEGIN_COM_MAP(CZipAttachmentSorter)
    COM_INTERFACE_ENTRY(IZipAttachmentSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  STDMETHOD(get_AttachmentAlreadyCompressedProperty)(ULONG* pVal) override;
  STDMETHOD(put_AttachmentAlreadyCompressedProperty)(ULONG newVal) override;

  // ITableSorter: the processed marker ascending, PR_HASATTACH
  // descending, submit time ascending.
  STDMETHOD(Sort)(IUnknown* table) override;

 private:
  // The marker's tag in the folder's store, given by the pass; unset it is
  // 0xFFFFFFFF and SortTable answers for that.
  ULONG AttachmentAlreadyCompressedProperty = 0xFFFFFFFFu;
  CMTLock ObjectLock;
};
