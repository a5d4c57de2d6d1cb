// The default sink of a mailbox processor: answers no question (E_NOTIMPL),
// so a processor that asks it goes on to its other sinks.
#pragma once

#include "Atl.h"
#include "QnTarvelLib.h"

class CTVMailProcessorAdvise : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CTVMailProcessorAdvise, &CLSID_TVMailProcessorAdvise>,
                               public ITVMailboxProcessorAdvise {
 public:
  DECLARE_REGISTRY_CLASS(u"TVMailProcessorAdvise Class", u"Qn.TVMailProcessorAdvise.1", u"Qn.TVMailProcessorAdvise",
                         u"Free")

  BEGIN_COM_MAP(CTVMailProcessorAdvise)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
  END_COM_MAP()

  STDMETHOD(QueryContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryProcessMailbox)(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessUser)(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
};
