// One SMTP delivery over libcurl: connect (plain, STARTTLS or implicit TLS),
// log on as configured, hand over the envelope and the message text.
#pragma once

#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn::mail {

// How CDO's smtpauthenticate field chooses the logon.
enum class SmtpLogon {
  Anonymous = 0,    // no AUTH
  Credentials = 1,  // user name and password with LOGIN or PLAIN
  Windows = 2,      // NTLM with the configured user name (DOMAIN\user) and password
};

struct SmtpSettings {
  std::string server;  // host name or IP address (IPv6 in brackets)
  long port = 25;
  long timeoutSeconds = 30;  // to connect, and for each reply of the server
  SmtpLogon logon = SmtpLogon::Anonymous;
  std::string user;
  std::string password;  // never logged, never part of an error
  bool useSsl = false;   // STARTTLS required; implicit TLS on port 465
  std::string caFile;    // certificates to trust instead of the system's; empty: the system's
};

class SmtpTransport {
 public:
  explicit SmtpTransport(const SmtpSettings& settings) : m_settings(settings) {}
  SmtpTransport(const SmtpTransport&) = delete;
  SmtpTransport& operator=(const SmtpTransport&) = delete;
  ~SmtpTransport();

  // Delivers text (complete, CR LF line ends; dot-stuffing is done here) from
  // envelopeFrom to every envelopeTo. Answers S_OK or the HRESULT of
  // SmtpResultToHResult for how it ended.
  HRESULT Send(const std::string& envelopeFrom, const std::vector<std::string>& envelopeTo, const std::string& text);

 private:
  SmtpSettings m_settings;
};

}  // namespace qn::mail
