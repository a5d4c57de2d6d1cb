// The housekeeping processor's settings: which rules run, and (in the child
// object it creates) the age of each rule.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVBestPractisesOptions : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CTVBestPractisesOptions, &CLSID_TVBestPractisesOptions>,
                                public IDispatchImpl<ITVBestPractisesOptions> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVBestPractisesOptions Class", u"Qn.TVBestPractisesOptions.1", u"Qn.TVBestPractisesOptions",
                         u"Free")

  BEGIN_COM_MAP(CTVBestPractisesOptions)
    COM_INTERFACE_ENTRY(ITVBestPractisesOptions)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Creates the retention periods by CLSID, as every engine object is created.
  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHOD(get_RemoveSentAttachments)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveSentAttachments)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_RetentionPeriods)(ITVRetentionPeriods** pVal) override;
  STDMETHOD(get_RemoveSentItems)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveSentItems)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_RemoveDeletedItems)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveDeletedItems)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_RemoveJunkEmail)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveJunkEmail)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_RemoveOldAppointments)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveOldAppointments)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_RemoveCompletedTasks)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_RemoveCompletedTasks)(VARIANT_BOOL newVal) override;

 private:
  CMTLock ObjectLock;
  bool RemoveSentAttachments QN_GUARDED_BY(ObjectLock) = false;
  bool RemoveSentItems QN_GUARDED_BY(ObjectLock) = false;
  bool RemoveDeletedItems QN_GUARDED_BY(ObjectLock) = false;
  bool RemoveJunkEmail QN_GUARDED_BY(ObjectLock) = false;
  bool RemoveOldAppointments QN_GUARDED_BY(ObjectLock) = false;
  bool RemoveCompletedTasks QN_GUARDED_BY(ObjectLock) = false;
  // Set once, in FinalConstruct; read without the lock.
  CComPtr<ITVRetentionPeriods> RetentionPeriods;  // set once, by FinalConstruct
};
