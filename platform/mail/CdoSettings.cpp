/*
 * Turns a configuration's committed fields into checked SMTP settings. ReadCommitted collects the
 * values under the CDO namespace into a map, FieldReader converts them to the type asked for, and
 * ReadSmtpSettings applies defaults and range checks. Only committed values count, so a field that
 * was put but never followed by Update is treated as missing. The caller's settings are written at
 * the very end, so a failure leaves them unchanged.
 */
#include "CdoSettings.h"

#include <cstdlib>
#include <map>
#include <string>

#include "Atl.h"
#include "CdoErrors.h"
#include "MailText.h"
#include "WideString.h"

namespace qn::mail {

namespace {

// The only send method accepted, and also the one assumed when the field is missing.
constexpr long kSendUsingPort = 2;

// A host name, an IPv4 address or an IPv6 address in brackets: nothing that
// could change the URL libcurl is given.
bool IsValidServer(std::u16string_view server) {
  // Colons are allowed only inside brackets: "[::1]" passes, while "mail.example:25" fails, as the
  // port has its own field. Empty brackets are refused by the size test after the loop.
  if (server.size() >= 2 && server.front() == u'[' && server.back() == u']') {
    for (char16_t c : server.substr(1, server.size() - 2)) {
      const bool ok =
          (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.';
      if (!ok) return false;
    }
    return server.size() > 2;
  }
  for (char16_t c : server) {
    const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' ||
                    c == u'-' || c == u'_';
    if (!ok) return false;
  }
  return !server.empty();
}

// The committed, non-empty values by their segment after the namespace
// (upper-cased, as names compare without case).
HRESULT ReadCommitted(IConfiguration* configuration, std::map<std::u16string, CComVariant>& values) {
  if (!configuration) return S_OK;
  CComPtr<Fields> fields;
  qn::Check(configuration->get_Fields(&fields));
  if (!fields) return E_POINTER;
  LONG count = 0;
  qn::Check(fields->get_Count(&count));
  const std::u16string prefix = ToUpperOrdinal(kCdoConfigurationNamespace);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<Field> field;
    // The index is a number, so this reads by position. Reading by name would add missing fields
    // to the caller's collection.
    qn::Check(fields->get_Item(CComVariant(i), &field));
    if (!field) return E_POINTER;
    CComBSTR name;
    qn::Check(field->get_Name(&name));
    const std::u16string upper = ToUpperOrdinal(name.View());
    // Skips names outside the namespace, and also the bare namespace, which would leave an empty
    // segment.
    if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) continue;
    CComVariant value;
    qn::Check(field->get_UnderlyingValue(&value));
    // A field that was created but never committed is still empty; leaving it out lets the
    // reader's default apply.
    if (value.vt != VT_EMPTY) values[upper.substr(prefix.size())] = std::move(value);
  }
  return S_OK;
}

// A missing value gives the fallback, false or empty text, whereas a value that is present but
// cannot be converted is an error. It refers to the caller's map without copying it, so the map
// must outlive the reader.
class FieldReader {
 public:
  explicit FieldReader(const std::map<std::u16string, CComVariant>& values) : m_values(values) {}

  long Long(std::u16string_view segment, long fallback) const {
    const CComVariant* value = Find(segment);
    if (!value) return fallback;
    CComVariant converted;
    // Text that holds a number is accepted too: "25" becomes 25.
    qn::Check(converted.ChangeType(VT_I4, value));
    return converted.lVal;
  }
  bool Bool(std::u16string_view segment) const {
    const CComVariant* value = Find(segment);
    if (!value) return false;
    CComVariant converted;
    qn::Check(converted.ChangeType(VT_BOOL, value));
    return converted.boolVal != VARIANT_FALSE;
  }
  std::u16string Text(std::u16string_view segment) const {
    const CComVariant* value = Find(segment);
    if (!value) return {};
    CComVariant converted;
    qn::Check(converted.ChangeType(VT_BSTR, value));
    return std::u16string(converted.bstrVal ? converted.bstrVal : u"", SysStringLen(converted.bstrVal));
  }

 private:
  const CComVariant* Find(std::u16string_view segment) const {
    // The map's keys are upper-cased, so the segment must be as well.
    auto it = m_values.find(ToUpperOrdinal(segment));
    return it == m_values.end() ? nullptr : &it->second;
  }
  const std::map<std::u16string, CComVariant>& m_values;
};

}  // namespace

HRESULT ReadSmtpSettings(IConfiguration* configuration, SmtpSettings& settings) {
  return qn::ComGuard([&]() -> HRESULT {
    std::map<std::u16string, CComVariant> values;
    qn::Check(ReadCommitted(configuration, values));
    const FieldReader fields(values);

    if (fields.Long(u"sendusing", kSendUsingPort) != kSendUsingPort) return CDO_E_INVALID_SEND_OPTION;

    const std::u16string server = fields.Text(u"smtpserver");
    if (server.empty()) return CDO_E_SMTP_SERVER_REQUIRED;
    if (!IsValidServer(server)) return E_INVALIDARG;

    const long port = fields.Long(u"smtpserverport", 25);
    if (port < 1 || port > 65535) return E_INVALIDARG;
    const long timeout = fields.Long(u"smtpconnectiontimeout", 30);

    SmtpLogon logon = SmtpLogon::Anonymous;
    // Values other than 1 and 2, such as 0 or 7, mean an anonymous logon and are not an error.
    switch (fields.Long(u"smtpauthenticate", 0)) {
      case 1:
        logon = SmtpLogon::Credentials;
        break;
      case 2:
        logon = SmtpLogon::Windows;
        break;
      default:
        break;
    }
    const std::u16string user = fields.Text(u"sendusername");
    std::u16string password = fields.Text(u"sendpassword");
    // Decided here but returned only after the fill below, so both outcomes pass through it.
    const bool badCredentials = HasLineBreak(user) || HasLineBreak(password);

    SmtpSettings read;
    read.server = ToUtf8(server);
    read.port = port;
    // Zero or a negative timeout is replaced by 30, unlike the port, where a value outside 1 to
    // 65535 is refused.
    read.timeoutSeconds = timeout > 0 ? timeout : 30;
    read.logon = logon;
    read.useSsl = fields.Bool(u"smtpusessl");
    if (!badCredentials) {
      read.user = ToUtf8(user);
      read.password = ToUtf8(password);
    }
    std::fill(password.begin(), password.end(), u'\0');
    if (badCredentials) return E_INVALIDARG;
    // Without the environment variable, caFile keeps its default.
    if (const char* caFile = std::getenv(kCaFileVariable)) read.caFile = caFile;
    settings = std::move(read);
    return S_OK;
  });
}

}  // namespace qn::mail
