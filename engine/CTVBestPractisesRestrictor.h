// Keeps the messages whose property Property compares with Data by Operator;
// Data is taken as a boolean or a UTC date, as the property's type says.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "Mapi.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVBestPractisesRestrictor : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CTVBestPractisesRestrictor, &CLSID_TVBestPractisesRestrictor>,
                                   public IDispatchImpl<ITVBestPractisesRestrictor>,
                                   public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"TVBestPractisesRestrictor Class", u"Qn.TVBestPractisesRestrictor.1",
                         u"Qn.TVBestPractisesRestrictor", u"Free")

  BEGIN_COM_MAP(CTVBestPractisesRestrictor)
    COM_INTERFACE_ENTRY(ITVBestPractisesRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  STDMETHOD(get_Data)(VARIANT* pVal) override;
  STDMETHOD(put_Data)(VARIANT newVal) override;
  STDMETHOD(get_Property)(ULONG* pVal) override;
  STDMETHOD(put_Property)(ULONG newVal) override;
  STDMETHOD(get_Operator)(ULONG* pVal) override;
  STDMETHOD(put_Operator)(ULONG newVal) override;

  // IMessageListRestrictor: PT_BOOLEAN and PT_SYSTIME properties only; any
  // other type answers E_NOTIMPL and restricts nothing.
  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  ULONG Property QN_GUARDED_BY(ObjectLock) = PR_CREATION_TIME;
  CComVariant Data QN_GUARDED_BY(ObjectLock);  // VT_EMPTY at first
  ULONG Operator QN_GUARDED_BY(ObjectLock) = RELOP_EQ;
  CMTLock ObjectLock;
};
