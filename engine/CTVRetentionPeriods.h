// The five housekeeping ages in days, the child of the housekeeping options.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

// Holds five independent settings behind a COM property interface, each with a get and put pair.
// One lock guards them all, but every accessor carries a single value, so a caller that reads
// several in a row can see old and new ages mixed if another thread writes in between.
class CTVRetentionPeriods : public CComObjectRootEx<CComMultiThreadModel>,
                            public CComCoClass<CTVRetentionPeriods, &CLSID_TVRetentionPeriods>,
                            public IDispatchImpl<ITVRetentionPeriods> {
 public:
  DECLARE_REGISTRY_CLASS(u"RetentionPeriods Class", u"Qn.RetentionPeriods.1", u"Qn.RetentionPeriods", u"Free")

  BEGIN_COM_MAP(CTVRetentionPeriods)
    COM_INTERFACE_ENTRY(ITVRetentionPeriods)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(get_SentItems)(LONG* pVal) override;
  STDMETHOD(put_SentItems)(LONG newVal) override;
  STDMETHOD(get_DeletedItems)(LONG* pVal) override;
  STDMETHOD(put_DeletedItems)(LONG newVal) override;
  STDMETHOD(get_Junk)(LONG* pVal) override;
  STDMETHOD(put_Junk)(LONG newVal) override;
  STDMETHOD(get_OldAppointments)(LONG* pVal) override;
  STDMETHOD(put_OldAppointments)(LONG newVal) override;
  STDMETHOD(get_CompletedTasks)(LONG* pVal) override;
  STDMETHOD(put_CompletedTasks)(LONG newVal) override;

 private:
  CMTLock ObjectLock;
  // The defaults apply from construction until a put replaces them: junk has 1 day, deleted items
  // 5, and the other three kinds 30.
  LONG SentItems QN_GUARDED_BY(ObjectLock) = 30;
  LONG DeletedItems QN_GUARDED_BY(ObjectLock) = 5;
  LONG Junk QN_GUARDED_BY(ObjectLock) = 1;
  LONG OldAppointments QN_GUARDED_BY(ObjectLock) = 30;
  LONG CompletedTasks QN_GUARDED_BY(ObjectLock) = 30;
};
