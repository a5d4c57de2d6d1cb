// An account name and its password, held in memory only: never persisted
// and never logged.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

// Carries two text values between COM callers, each through its own get and put pair, with one
// lock for both. Changing the account and its password takes two calls, so a reader on another
// thread can meet the new name with the old password in between.
class CTVServiceAccount : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTVServiceAccount, &CLSID_TVServiceAccount>,
                          public IDispatchImpl<ITVServiceAccount> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVServiceAccount Class", u"Qn.TVServiceAccount.1", u"Qn.TVServiceAccount", u"Free")

  BEGIN_COM_MAP(CTVServiceAccount)
    COM_INTERFACE_ENTRY(ITVServiceAccount)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  ~CTVServiceAccount();

  STDMETHOD(get_Account)(BSTR* pVal) override;
  STDMETHOD(put_Account)(BSTR newVal) override;
  STDMETHOD(get_Password)(BSTR* pVal) override;
  STDMETHOD(put_Password)(BSTR newVal) override;

 private:
  // Both texts are empty until their setters are called.
  std::u16string Account QN_GUARDED_BY(ObjectLock);
  std::u16string Password QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
};
