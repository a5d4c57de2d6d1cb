// A folder location for attachment data files; opening one is not
// implemented and hands back no object.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CAttachmentDataFileManager : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CAttachmentDataFileManager, &CLSID_AttachmentDataFileManager>,
                                   public IDispatchImpl<IAttachmentDataFileManager> {
 public:
  DECLARE_REGISTRY_CLASS(u"AttachmentDataFileManager Class", u"Qn.AttachmentDataFileManager.1",
                         u"Qn.AttachmentDataFileManager", u"Free")

  BEGIN_COM_MAP(CAttachmentDataFileManager)
    COM_INTERFACE_ENTRY(IAttachmentDataFileManager)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(OpenAttachmentDataFile)
  (IFennickAttachment2* pAttachment, IAttachmentDataFile** ppAttachmentDataFile) override;
  STDMETHOD(get_Location)(BSTR* pVal) override;
  // A location that is not empty always ends with one backslash.
  STDMETHOD(put_Location)(BSTR newVal) override;

 private:
  std::u16string Location QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
};
