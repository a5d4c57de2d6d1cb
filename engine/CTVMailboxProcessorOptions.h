// The mailbox processor's options: no values yet, so that its Options
// property has an object to hand out.
#pragma once

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVMailboxProcessorOptions : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CTVMailboxProcessorOptions, &CLSID_TVMailboxProcessorOptions>,
                                   public IDispatchImpl<ITVMailboxProcessorOptions> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVMailboxProcessorOptions Class", u"Qn.TVMailboxProcessorOptions.1",
                         u"Qn.TVMailboxProcessorOptions", u"Free")

  BEGIN_COM_MAP(CTVMailboxProcessorOptions)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorOptions)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};
