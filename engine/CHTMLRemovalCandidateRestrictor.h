// Keeps the messages of a folder that do not carry the HTML-removed marker
// and were delivered at least RetentionPeriod days ago. Registered for the
// type library; the HTML pass orders its list with a sorter instead.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CHTMLRemovalCandidateRestrictor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CHTMLRemovalCandidateRestrictor, &CLSID_HTMLRemovalCandidateRestrictor>,
      public IDispatchImpl<IHTMLRemovalCandidateRestrictor>,
      public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"HTMLRemovalCandidateRestrictor Class", u"Qn.HTMLRemovalCandidateRestrictor.1",
                         u"Qn.HTMLRemovalCandidateRestrictor", u"Free")

  BEGIN_COM_MAP(CHTMLRemovalCandidateRestrictor)
    COM_INTERFACE_ENTRY(IHTMLRemovalCandidateRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  STDMETHOD(get_RetentionPeriod)(ULONG* pVal) override;
  STDMETHOD(put_RetentionPeriod)(ULONG newVal) override;
  STDMETHOD(get_Property)(ULONG* pVal) override;
  STDMETHOD(put_Property)(ULONG newVal) override;

  // IMessageListRestrictor: no marker, and delivered no later than the
  // current UTC time less RetentionPeriod days (taken at each call).
  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  ULONG Property QN_GUARDED_BY(ObjectLock) = 0xFFFFFFFFu;  // the marker's tag; unset like the sorters' tags
  ULONG RetentionPeriod QN_GUARDED_BY(ObjectLock) = 60;    // days; the HTML retention's default
  CMTLock ObjectLock;
};
