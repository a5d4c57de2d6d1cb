#include "SmtpErrors.h"

#include <curl/curl.h>

#include "CdoErrors.h"

namespace qn::mail {

namespace {

// What the server's refusal means at each step (the table's "by stage" rows).
HRESULT RefusedAt(SmtpStage stage) {
  switch (stage) {
    case SmtpStage::Connect:
      return CDO_E_FAILED_TO_CONNECT;
    case SmtpStage::Logon:
      return CDO_E_LOGON_FAILURE;
    case SmtpStage::MailFrom:
      return CDO_E_SENDER_REJECTED;
    case SmtpStage::RcptTo:
      return CDO_E_RECIPIENTS_REJECTED;
    case SmtpStage::Data:
      return CDO_E_SMTP_SEND_FAILED;
  }
  return CDO_E_SMTP_SEND_FAILED;
}

// A connection that ends before the greeting never was one.
HRESULT DroppedAt(SmtpStage stage) {
  return stage == SmtpStage::Connect ? CDO_E_FAILED_TO_CONNECT : CDO_E_CONNECTION_DROPPED;
}

}  // namespace

HRESULT SmtpResultToHResult(int curlCode, SmtpStage stage) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return S_OK;
    case CURLE_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    case CURLE_URL_MALFORMAT:
      return E_INVALIDARG;
    // No connection: name not resolved, refused, unreachable, or no greeting in time.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return CDO_E_FAILED_TO_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return DroppedAt(stage);
    // TLS: the server's certificate is not trusted (or not for this name), the
    // handshake failed, or the server offers no STARTTLS although it is required.
    case CURLE_PEER_FAILED_VERIFICATION:
      return SEC_E_UNTRUSTED_ROOT;
    case CURLE_SSL_CONNECT_ERROR:
      return SEC_E_INTERNAL_ERROR;
    case CURLE_USE_SSL_FAILED:
      return CDO_E_FAILED_TO_CONNECT;
    case CURLE_SSL_CACERT_BADFILE:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Logon: the server refused the credentials, or (no AUTH sent) none of
    // its mechanisms is one the configuration allows.
    case CURLE_LOGIN_DENIED:
      return stage == SmtpStage::Logon ? CDO_E_LOGON_FAILURE : CDO_E_AUTHENTICATION_FAILURE;
    case CURLE_AUTH_ERROR:
      return CDO_E_AUTHENTICATION_FAILURE;
    // A negative reply to a command.
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UPLOAD_FAILED:
      return RefusedAt(stage);
    // The server went away.
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return DroppedAt(stage);
    default:
      return CDO_E_SMTP_SEND_FAILED;
  }
}

}  // namespace qn::mail
