// The default sink of the attachment processor: answers no question (E_NOTIMPL).
#pragma once

#include "Atl.h"
#include "QnTarvelLib.h"

// Holds no fields, so concurrent calls share nothing but the reference count, which
// CComMultiThreadModel keeps with interlocked operations to match the "Free" threading model
// registered below. QueryInterface answers for ITVAttachmentProcessorAdvise and IUnknown and
// refuses other interfaces.
class CTVAttachmentProcessorAdvise
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CTVAttachmentProcessorAdvise, &CLSID_TVAttachmentProcessorAdvise>,
      public ITVAttachmentProcessorAdvise {
 public:
  // Its own ProgIDs: "Qn.TVAttachmentProcessor" belongs to the attachment processor.
  DECLARE_REGISTRY_CLASS(u"TVAttachmentProcessorAdvise Class", u"Qn.TVAttachmentProcessorAdvise.1",
                         u"Qn.TVAttachmentProcessorAdvise", u"Free")

  BEGIN_COM_MAP(CTVAttachmentProcessorAdvise)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessorAdvise)
  END_COM_MAP()

  STDMETHOD(QueryAttachmentProcessorContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryAttachmentProcessorProcessMailbox)(IFennickMailStore* pMailStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryAttachmentProcessorProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
  // A separate question from the folder itself; like the others it leaves pfProcess untouched, so
  // the caller's initial value survives the call.
  STDMETHOD(QueryAttachmentProcessorProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
};
