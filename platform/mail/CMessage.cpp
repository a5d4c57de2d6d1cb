/*
 * Stores a mail's texts and configuration behind one mutex and turns them into a delivery on Send.
 * The property methods go through GetText and PutText, which do the locking. Send works on a copy:
 * it checks the header texts, parses the addresses, reads the SMTP settings, builds the message
 * and passes it to the transport, so a bad message is refused before any delivery starts.
 */
#include "CMessage.h"

#include <random>

#include "CConfiguration.h"
#include "CdoErrors.h"
#include "CdoSettings.h"
#include "MailText.h"
#include "SmtpTransport.h"
#include "TimeApi.h"
#include "WideString.h"

namespace {

// A new Message-ID's left part: 128 random bits in hex.
std::string RandomIdPart() {
  std::random_device random;
  std::string id;
  static constexpr char kHex[] = "0123456789abcdef";
  // Each of the four rounds turns 32 bits into 8 digits, highest four bits first, which gives 32
  // digits with leading zeros kept.
  for (int i = 0; i < 4; ++i) {
    const unsigned value = random();
    for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(value >> shift) & 15];
  }
  return id;
}

}  // namespace

HRESULT CMessage::GetText(const CComBSTR& field, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  qn::MutexScope lock(m_mutex);
  *pVal = nullptr;
  return field.CopyTo(pVal);
}

HRESULT CMessage::PutText(CComBSTR& field, BSTR newVal) {
  return qn::ComGuard([&] {
    // The copy is made before locking, so a failed allocation leaves the field as it was. A null
    // BSTR is stored as empty text.
    CComBSTR copy(std::u16string_view(newVal ? newVal : u"", SysStringLen(newVal)));
    qn::MutexScope lock(m_mutex);
    field = std::move(copy);
  });
}

STDMETHODIMP CMessage::get_Subject(BSTR* pSubject) { return GetText(m_subject, pSubject); }
STDMETHODIMP CMessage::put_Subject(BSTR varSubject) { return PutText(m_subject, varSubject); }
STDMETHODIMP CMessage::get_From(BSTR* pFrom) { return GetText(m_from, pFrom); }
STDMETHODIMP CMessage::put_From(BSTR varFrom) { return PutText(m_from, varFrom); }
STDMETHODIMP CMessage::get_To(BSTR* pTo) { return GetText(m_to, pTo); }
STDMETHODIMP CMessage::put_To(BSTR varTo) { return PutText(m_to, varTo); }
STDMETHODIMP CMessage::get_TextBody(BSTR* pTextBody) { return GetText(m_textBody, pTextBody); }
STDMETHODIMP CMessage::put_TextBody(BSTR varTextBody) { return PutText(m_textBody, varTextBody); }

STDMETHODIMP CMessage::get_Configuration(IConfiguration** pConfiguration) {
  if (!pConfiguration) return E_POINTER;
  *pConfiguration = nullptr;
  qn::MutexScope lock(m_mutex);
  // Created on first request and under the lock, so that concurrent callers receive the same
  // configuration.
  if (!m_configuration) {
    HRESULT hr = CConfiguration::CreateInstance(&m_configuration);
    if (FAILED(hr)) return hr;
  }
  return m_configuration.CopyTo(pConfiguration);
}

STDMETHODIMP CMessage::putref_Configuration(IConfiguration* varConfiguration) {
  qn::MutexScope lock(m_mutex);
  // Null is accepted and drops the current configuration; the next get_Configuration then creates
  // a new one.
  m_configuration = varConfiguration;
  return S_OK;
}

STDMETHODIMP CMessage::Send() {
  return qn::ComGuard([&]() -> HRESULT {
    CComBSTR subject, from, to, body;
    CComPtr<IConfiguration> configuration;
    {
      // The lock covers only the copying. Delivery can take long, and the properties stay usable
      // meanwhile; changes made after this point do not affect the mail being sent.
      qn::MutexScope lock(m_mutex);
      subject = m_subject;
      from = m_from;
      to = m_to;
      body = m_textBody;
      configuration = m_configuration;
    }
    // A line break in a header text could start another header line. The body is left out because
    // it may hold line breaks.
    if (qn::mail::HasLineBreak(subject.View()) || qn::mail::HasLineBreak(from.View()) ||
        qn::mail::HasLineBreak(to.View()))
      return E_INVALIDARG;

    qn::mime::PlainTextMail content;
    qn::Check(qn::mail::ParseAddressList(from.View(), content.from));
    if (content.from.empty()) return CDO_E_FROM_MISSING;
    qn::Check(qn::mail::ParseAddressList(to.View(), content.to));
    if (content.to.empty()) return CDO_E_RECIPIENT_MISSING;

    qn::mail::SmtpSettings settings;
    // The configuration may be null here; it then supplies no values, and the missing server name
    // ends the call.
    qn::Check(qn::mail::ReadSmtpSettings(configuration, settings));

    const std::string& sender = content.from.front().address;
    content.subject = qn::ToUtf8(subject.View());
    content.body = qn::ToUtf8(body.View());
    GetSystemTime(&content.date);
    content.messageId = RandomIdPart() + sender.substr(sender.rfind('@'));

    std::vector<std::string> recipients;
    for (const auto& address : content.to) recipients.push_back(address.address);
    qn::mail::SmtpTransport transport(settings);
    return transport.Send(sender, recipients, qn::mime::BuildPlainTextMessage(content));
  });
}
