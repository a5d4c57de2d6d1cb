// The one table that turns how an SMTP delivery ended into the HRESULT CDO
// answers for it.
#pragma once

#include "Win32Types.h"

namespace qn::mail {

// The last step of the SMTP dialogue that was started when the delivery ended.
enum class SmtpStage {
  Connect,   // connection, greeting, EHLO, STARTTLS and the TLS handshake
  Logon,     // AUTH
  MailFrom,  // MAIL FROM
  RcptTo,    // RCPT TO
  Data,      // DATA, the message and its final reply
};

// curlCode is libcurl's CURLcode of the transfer (CURLE_OK: S_OK).
HRESULT SmtpResultToHResult(int curlCode, SmtpStage stage);

}  // namespace qn::mail
