// Keeps the appointments of a calendar that ended no later than Date and do
// not recur.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "DateTimeValue.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVPastAppointmentsRestrictor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CTVPastAppointmentsRestrictor, &CLSID_TVPastAppointmentsRestrictor>,
      public IDispatchImpl<ITVPastAppointmentsRestrictor>,
      public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"TVPastAppointmentsRestrictor Class", u"Qn.TVPastAppointmentsRestrictor.1",
                         u"Qn.TVPastAppointmentsRestrictor", u"Free")

  BEGIN_COM_MAP(CTVPastAppointmentsRestrictor)
    COM_INTERFACE_ENTRY(ITVPastAppointmentsRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  CTVPastAppointmentsRestrictor();

  STDMETHOD(get_Date)(DATE* pVal) override;
  STDMETHOD(put_Date)(DATE newVal) override;
  STDMETHOD(get_MailStore)(IFennickMailStore** pVal) override;
  STDMETHOD(put_MailStore)(IFennickMailStore* newVal) override;

  // IMessageListRestrictor: PR_END_DATE no later than Date, and the store's
  // recurring flag missing or FALSE.
  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  DateTimeValue Date QN_GUARDED_BY(ObjectLock);  // UTC; the current time less 30 days at construction
  CComPtr<IFennickMailStore> MailStore QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
};
