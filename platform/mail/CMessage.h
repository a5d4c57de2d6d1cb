// CDO.Message: a plain-text mail sent over SMTP with its configuration.
#pragma once

#include "Atl.h"
#include "CDO.h"
#include "IDispatchImpl.h"
#include "QnMutex.h"

// Holds the header texts and body as given; Send checks them, builds the
// message text and delivers it with the configuration's committed fields (a
// configuration of its own, with CDO's defaults, when none was given).
class CMessage : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CMessage, &CLSID_Message>,
                 public IDispatchImpl<IMessage> {
 public:
  DECLARE_REGISTRY_CLASS(u"Message Class", u"CDO.Message.1", u"CDO.Message", u"Both")
  BEGIN_COM_MAP(CMessage)
    COM_INTERFACE_ENTRY(IMessage)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // IMessage
  STDMETHODIMP get_Subject(BSTR* pSubject) override;
  STDMETHODIMP put_Subject(BSTR varSubject) override;
  STDMETHODIMP get_From(BSTR* pFrom) override;
  STDMETHODIMP put_From(BSTR varFrom) override;
  STDMETHODIMP get_To(BSTR* pTo) override;
  STDMETHODIMP put_To(BSTR varTo) override;
  STDMETHODIMP get_TextBody(BSTR* pTextBody) override;
  STDMETHODIMP put_TextBody(BSTR varTextBody) override;
  STDMETHODIMP get_Configuration(IConfiguration** pConfiguration) override;
  STDMETHODIMP putref_Configuration(IConfiguration* varConfiguration) override;
  // Refuses (E_INVALIDARG) a From, To or Subject holding CR, LF or NUL before
  // connecting; CDO_E_FROM_MISSING / CDO_E_RECIPIENT_MISSING without
  // addresses; then what the configuration or the delivery answers
  // (CdoSettings.h, SmtpErrors.h).
  STDMETHODIMP Send() override;

 private:
  HRESULT GetText(const CComBSTR& field, BSTR* pVal);
  HRESULT PutText(CComBSTR& field, BSTR newVal);

  qn::Mutex m_mutex;
  CComBSTR m_subject QN_GUARDED_BY(m_mutex);
  CComBSTR m_from QN_GUARDED_BY(m_mutex);
  CComBSTR m_to QN_GUARDED_BY(m_mutex);
  CComBSTR m_textBody QN_GUARDED_BY(m_mutex);
  CComPtr<IConfiguration> m_configuration QN_GUARDED_BY(m_mutex);
};
