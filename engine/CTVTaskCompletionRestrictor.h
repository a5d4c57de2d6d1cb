// Keeps the tasks of a folder that are complete, whose DateProperty is no
// later than Date, and that do not recur.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "DateTimeValue.h"
#include "Fennick.h"
#include "Mapi.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVTaskCompletionRestrictor : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CTVTaskCompletionRestrictor, &CLSID_TVTaskCompletionRestrictor>,
                                    public IDispatchImpl<ITVTaskCompletionRestrictor>,
                                    public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"TVTaskCompletionRestrictor Class", u"Qn.TVTaskCompletionRestrictor.1",
                         u"Qn.TVTaskCompletionRestrictor", u"Free")

  BEGIN_COM_MAP(CTVTaskCompletionRestrictor)
    COM_INTERFACE_ENTRY(ITVTaskCompletionRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  CTVTaskCompletionRestrictor();

  STDMETHOD(get_Date)(DATE* pVal) override;
  STDMETHOD(put_Date)(DATE newVal) override;
  STDMETHOD(get_MailStore)(IFennickMailStore** pVal) override;
  STDMETHOD(put_MailStore)(IFennickMailStore* newVal) override;
  STDMETHOD(get_DateProperty)(ULONG* pVal) override;
  STDMETHOD(put_DateProperty)(ULONG newVal) override;

  // IMessageListRestrictor: the task-complete value exactly 1.0, DateProperty
  // no later than Date, the recurring flag missing or FALSE.
  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  DateTimeValue Date QN_GUARDED_BY(ObjectLock);  // UTC; the current time less 30 days at construction
  CComPtr<IFennickMailStore> MailStore QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
  ULONG DateProperty QN_GUARDED_BY(ObjectLock) = PR_LAST_MODIFICATION_TIME;
};
