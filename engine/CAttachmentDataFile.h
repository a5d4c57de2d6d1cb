// An attachment data file: registered for the type library, no methods of its own.
#pragma once

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CAttachmentDataFile : public CComObjectRootEx<CComMultiThreadModel>,
                            public CComCoClass<CAttachmentDataFile, &CLSID_AttachmentDataFile>,
                            public IDispatchImpl<IAttachmentDataFile> {
 public:
  DECLARE_REGISTRY_CLASS(u"AttachmentDataFile Class", u"Qn.AttachmentDataFile.1", u"Qn.AttachmentDataFile", u"Free")

  BEGIN_COM_MAP(CAttachmentDataFile)
    COM_INTERFACE_ENTRY(IAttachmentDataFile)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};
