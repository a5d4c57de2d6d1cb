// The default sink of the housekeeping processor: answers no question (E_NOTIMPL).
#pragma once

#include "Atl.h"
#include "QnTarvelLib.h"

// Registered as free-threaded and without any state of its own, so calls from several threads
// cannot disturb one another. Its COM map has no IDispatch entry: a client has to ask for
// ITVBestPractisesAdvise itself.
class CTVBestPractisesAdvise : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CTVBestPractisesAdvise, &CLSID_TVBestPractisesAdvise>,
                               public ITVBestPractisesAdvise {
 public:
  DECLARE_REGISTRY_CLASS(u"TVBestPractisesAdvise Class", u"Qn.TVBestPractisesAdvise.1", u"Qn.TVBestPractisesAdvise",
                         u"Free")

  BEGIN_COM_MAP(CTVBestPractisesAdvise)
    COM_INTERFACE_ENTRY(ITVBestPractisesAdvise)
  END_COM_MAP()

  STDMETHOD(QueryBestPractisesContinue)(VARIANT_BOOL* pfContinue) override;
  // The flag behind pfProcess is left as the caller set it.
  STDMETHOD(QueryBestPractisesProcessMailbox)(IFennickMailStore* pMailStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryBestPractisesProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pFolder, VARIANT_BOOL* pfProcess) override;
};
