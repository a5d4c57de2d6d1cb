#include "SmtpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "SmtpErrors.h"

namespace qn::mail {

namespace {

// libcurl's global set-up is not thread-safe; it runs once per process.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the upload callback reads from and what the debug callback learns.
struct TransferState {
  std::string_view text;
  size_t offset = 0;
  SmtpStage stage = SmtpStage::Connect;
};

size_t ReadText(char* buffer, size_t size, size_t count, void* userdata) {
  auto* state = static_cast<TransferState*>(userdata);
  const size_t n = std::min(size * count, state->text.size() - state->offset);
  std::memcpy(buffer, state->text.data() + state->offset, n);
  state->offset += n;
  return n;
}

// Follows the dialogue by the verbs of the commands sent. Only the verb is
// looked at: the rest of a line (an AUTH exchange carries credentials) is
// neither kept nor shown anywhere.
int FollowCommands(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* state = static_cast<TransferState*>(userdata);
  const std::string_view line(data, size);
  auto startsWith = [&](std::string_view verb) {
    return line.size() >= verb.size() && std::equal(verb.begin(), verb.end(), line.begin(), [](char a, char b) {
             return a == (b >= 'a' && b <= 'z' ? b - 32 : b);
           });
  };
  if (startsWith("AUTH "))
    state->stage = SmtpStage::Logon;
  else if (startsWith("MAIL "))
    state->stage = SmtpStage::MailFrom;
  else if (startsWith("RCPT "))
    state->stage = SmtpStage::RcptTo;
  else if (startsWith("DATA"))
    state->stage = SmtpStage::Data;
  return 0;
}

std::string BuildUrl(const SmtpSettings& s) {
  const bool implicitTls = s.useSsl && s.port == 465;
  return std::string(implicitTls ? "smtps://" : "smtp://") + s.server + ":" + std::to_string(s.port);
}

}  // namespace

SmtpTransport::~SmtpTransport() {
  // The password's copy does not outlive the delivery in readable form.
  volatile char* p = m_settings.password.data();
  for (size_t i = 0; i < m_settings.password.size(); ++i) p[i] = 0;
}

HRESULT SmtpTransport::Send(const std::string& envelopeFrom, const std::vector<std::string>& envelopeTo,
                            const std::string& text) {
  InitCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return E_OUTOFMEMORY;
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> recipients;
  for (const std::string& to : envelopeTo) {
    curl_slist* grown = curl_slist_append(recipients.get(), ("<" + to + ">").c_str());
    if (!grown) return E_OUTOFMEMORY;
    recipients.release();
    recipients.reset(grown);
  }
  const std::string url = BuildUrl(m_settings);
  const std::string from = "<" + envelopeFrom + ">";
  TransferState state{text};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never through a proxy from the environment
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_settings.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_settings.timeoutSeconds);
  // The connect time-out covers the dialogue up to the logon, the response
  // time-out each later reply; this covers a server that stops reading the text.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, m_settings.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   m_settings.useSsl ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_settings.caFile.c_str());

  switch (m_settings.logon) {
    case SmtpLogon::Anonymous:
      break;
    case SmtpLogon::Credentials:
      curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.password.c_str());
      curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN;AUTH=PLAIN");
      break;
    case SmtpLogon::Windows:
      curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.password.c_str());
      curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=NTLM");
      break;
  }

  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadText);
  curl_easy_setopt(c, CURLOPT_READDATA, &state);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FollowCommands);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &state);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds FollowCommands only

  const CURLcode result = curl_easy_perform(c);
  return SmtpResultToHResult(result, state.stage);
}

}  // namespace qn::mail
