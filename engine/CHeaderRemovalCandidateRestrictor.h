// Keeps the messages of a folder that carry Internet headers; the header pass
// applies the age itself.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CHeaderRemovalCandidateRestrictor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CHeaderRemovalCandidateRestrictor, &CLSID_HeaderRemovalCandidateRestrictor>,
      public IDispatchImpl<IHeaderRemovalCandidateRestrictor>,
      public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"HeaderRemovalCandidateRestrictor Class", u"Qn.HeaderRemovalCandidateRestrictor.1",
                         u"Qn.HeaderRemovalCandidateRestrictor", u"Free")

  BEGIN_COM_MAP(CHeaderRemovalCandidateRestrictor)
    COM_INTERFACE_ENTRY(IHeaderRemovalCandidateRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  STDMETHOD(get_RetentionPeriod)(ULONG* pVal) override;
  STDMETHOD(put_RetentionPeriod)(ULONG newVal) override;

  // IMessageListRestrictor: messages that have PR_TRANSPORT_MESSAGE_HEADERS_W.
  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  // Days; kept for the caller, never read by Restrict. Starts at the
  // header retention's default.
  ULONG RetentionPeriod QN_GUARDED_BY(ObjectLock) = 60;
  CMTLock ObjectLock;
};
