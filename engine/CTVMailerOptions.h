// The SMTP settings of the status mail: server, SSL, port, logon and
// time-out. The password is kept in memory only.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

// Keeps the settings that CTVMailer::Send reads afresh on each call, as plain members under one
// lock, with starting values that suit an unencrypted, anonymous connection. Server and User have
// no initialiser here because FinalConstruct takes them from the machine and the process account.
// The object can be changed while a mail is being prepared, since callers share it through the
// mailer's Options property.
class CTVMailerOptions : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CTVMailerOptions, &CLSID_TVMailerOptions>,
                         public IDispatchImpl<ITVMailerOptions> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVMailerOptions Class", u"Qn.TVMailerOptions.1", u"Qn.TVMailerOptions", u"Free")

  BEGIN_COM_MAP(CTVMailerOptions)
    COM_INTERFACE_ENTRY(ITVMailerOptions)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();

  STDMETHOD(get_Server)(BSTR* pVal) override;
  STDMETHOD(put_Server)(BSTR newVal) override;
  STDMETHOD(get_UseSSL)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_UseSSL)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Port)(USHORT* pVal) override;
  STDMETHOD(put_Port)(USHORT newVal) override;
  STDMETHOD(get_AuthenticationMethod)(MailerAuthenticationMethod* pVal) override;
  STDMETHOD(put_AuthenticationMethod)(MailerAuthenticationMethod newVal) override;
  STDMETHOD(get_User)(BSTR* pVal) override;
  STDMETHOD(put_User)(BSTR newVal) override;
  STDMETHOD(get_Password)(BSTR* pVal) override;
  STDMETHOD(put_Password)(BSTR newVal) override;
  STDMETHOD(get_Timeout)(LONG* pVal) override;
  STDMETHOD(put_Timeout)(LONG newVal) override;

 private:
  CMTLock ObjectLock;
  std::u16string Server QN_GUARDED_BY(ObjectLock);
  bool UseSSL QN_GUARDED_BY(ObjectLock) = false;
  // Send passes a nonzero port on explicitly, so 25 is written to the configuration as well; 0
  // leaves the field unset.
  USHORT Port QN_GUARDED_BY(ObjectLock) = 25;
  MailerAuthenticationMethod AuthenticationMethod QN_GUARDED_BY(ObjectLock) = NoAuth;
  std::u16string User QN_GUARDED_BY(ObjectLock);
  // Send hands over user and password whatever the authentication method, even with NoAuth.
  std::u16string Password QN_GUARDED_BY(ObjectLock);
  // In seconds, the unit of CDO's connection time-out field.
  LONG Timeout QN_GUARDED_BY(ObjectLock) = 30;
};
