// CDO.Message as the system reaches it (registered in a temp machine root,
// created by CLSID) sending to a real SMTP server on loopback: what arrives,
// STARTTLS with a certificate made here, logons, and the failures.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Atl.h"
#include "CDO.h"
#include "CdoErrors.h"
#include "SmtpTestServer.h"
#include "TempMachineRoot.h"
#include "ServerRegistration.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char16_t kNamespace[] = u"http://schemas.microsoft.com/cdo/configuration/";

qn::test::TempMachineRoot* const kEnv = qn::test::TempMachineRoot::AddGlobal("cdo");

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CdoSmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The CA file comes only from what a test configures.
    unsetenv("TARVEL_SMTP_CA_FILE");
    ASSERT_EQ(qn::test::RegisterServerLibrary(QN_CDO_LIBRARY), S_OK);
  }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // As the mailer does it: both objects by CLSID with the widest context, run,
  // the fields set in its order and committed, then the message's texts.
  struct Mail {
    std::u16string server = u"127.0.0.1";
    LONG port = 25;
    LONG timeout = 5;
    INT authenticate = 0;
    std::u16string user = u"DOM\\nobody";
    std::u16string password;
    bool useSsl = false;
    std::u16string from = u"\"Quenmar Tarvel\" <tarvel@host.example>";
    std::u16string to = u"admin@example.org";
    std::u16string subject = u"Status";
    std::u16string body = u"Body\r\n";
  };

  template <class I>
  static CComPtr<I> Create(const CLSID& clsid) {
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(unknown.CoCreateInstance(clsid, nullptr, CLSCTX_ALL), S_OK);
    EXPECT_EQ(OleRun(unknown), S_OK);
    CComPtr<I> object;
    EXPECT_EQ(unknown.QueryInterface(&object), S_OK);
    return object;
  }

  static HRESULT Send(const Mail& mail) {
    CComPtr<IMessage> message = Create<IMessage>(CLSID_Message);
    CComPtr<IConfiguration> configuration = Create<IConfiguration>(CLSID_Configuration);
    if (!message || !configuration) return E_FAIL;
    CComPtr<Fields> fields;
    EXPECT_EQ(configuration->get_Fields(&fields), S_OK);
    auto put = [&](const char16_t* segment, const CComVariant& value) {
      CComPtr<Field> field;
      EXPECT_EQ(fields->get_Item(CComVariant(CComBSTR(std::u16string(kNamespace) + segment)), &field), S_OK);
      EXPECT_EQ(field->put_Value(value), S_OK);
    };
    put(u"smtpserver", CComVariant(CComBSTR(mail.server)));
    put(u"smtpserverport", CComVariant(mail.port));
    put(u"smtpconnectiontimeout", CComVariant(mail.timeout));
    put(u"sendusername", CComVariant(CComBSTR(mail.user)));
    put(u"sendpassword", CComVariant(CComBSTR(mail.password)));
    put(u"smtpauthenticate", CComVariant(static_cast<LONG>(mail.authenticate), VT_INT));
    put(u"smtpusessl", CComVariant(static_cast<SHORT>(mail.useSsl ? -1 : 0)));
    EXPECT_EQ(fields->Update(), S_OK);
    EXPECT_EQ(message->putref_Configuration(configuration), S_OK);
    EXPECT_EQ(message->put_Subject(CComBSTR(mail.subject)), S_OK);
    EXPECT_EQ(message->put_TextBody(CComBSTR(mail.body)), S_OK);
    EXPECT_EQ(message->put_From(CComBSTR(mail.from)), S_OK);
    EXPECT_EQ(message->put_To(CComBSTR(mail.to)), S_OK);
    return message->Send();
  }
};

TEST_F(CdoSmtpTest, APlainMailArrivesWithItsEnvelopeHeadersAndBody) {
  SmtpTestServer server(kEnv->Path() / "plain", {});
  ASSERT_GT(server.Port(), 0);
  Mail mail;
  mail.port = static_cast<LONG>(server.Port());
  mail.to = u"\"Admin, Mail\" <admin@example.org>; other@example.org";
  mail.subject = u"Daily status \u00fc";
  mail.body = u"Line one\r\n.leading dot\nLine \u00fc three = 3\r\n.\r\n";
  ASSERT_EQ(Send(mail), S_OK);
  ASSERT_EQ(server.Received(), 1);

  EXPECT_EQ(server.Envelope(1), "tarvel@host.example\nadmin@example.org\nother@example.org\n");
  const std::string text = server.Message(1);
  EXPECT_EQ(MailHeader(text, "From"), "Quenmar Tarvel <tarvel@host.example>");
  EXPECT_EQ(MailHeader(text, "To"), "\"Admin, Mail\" <admin@example.org>, other@example.org");
  EXPECT_EQ(MailHeader(text, "Subject"), "Daily status =?UTF-8?B?w7w=?=");
  EXPECT_EQ(MailHeader(text, "MIME-Version"), "1.0");
  EXPECT_EQ(MailHeader(text, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(MailHeader(text, "Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_NE(MailHeader(text, "Date").find(" +0000"), std::string::npos);
  const std::string id = MailHeader(text, "Message-ID");
  EXPECT_EQ(id.front(), '<');
  EXPECT_NE(id.find("@host.example>"), std::string::npos);
  // Dot-stuffed on the wire, unstuffed by the server: the body as it was.
  EXPECT_EQ(MailBody(text), "Line one\r\n.leading dot\r\nLine =C3=BC three =3D 3\r\n.\r\n");

  // A header with a line break is refused before anything is sent.
  for (auto Mail::*field : {&Mail::subject, &Mail::to, &Mail::from}) {
    Mail bad = mail;
    bad.*field += u"\r\nBcc: spy@example.org";
    EXPECT_EQ(Send(bad), E_INVALIDARG);
  }
  EXPECT_EQ(server.Received(), 1);
}

TEST_F(CdoSmtpTest, LogonWithUserAndPasswordIsAcceptedOrRefused) {
  SmtpTestServer server(kEnv->Path() / "logon", {"--login", "DOM\\mailer", "pa ss:w\xc3\xb6rd"});
  ASSERT_GT(server.Port(), 0);
  Mail mail;
  mail.port = static_cast<LONG>(server.Port());
  mail.authenticate = 1;
  mail.user = u"DOM\\mailer";
  mail.password = u"pa ss:w\u00f6rd";
  ASSERT_EQ(Send(mail), S_OK);
  ASSERT_EQ(server.Received(), 1);
  EXPECT_EQ(server.Envelope(1), "tarvel@host.example\nadmin@example.org\nauth:DOM\\mailer\n");

  // Refused logons say nothing of the password, not even on stderr.
  const fs::path errors = kEnv->Path() / "stderr.txt";
  std::fflush(stderr);
  const int savedStderr = dup(2);
  FILE* capture = std::fopen(errors.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  mail.password = u"Wr0ngSecret";
  const HRESULT refused = Send(mail);
  // Windows logon means NTLM, which this server does not offer.
  mail.authenticate = 2;
  const HRESULT noMechanism = Send(mail);
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  std::fclose(capture);
  EXPECT_EQ(refused, CDO_E_LOGON_FAILURE);
  EXPECT_EQ(noMechanism, CDO_E_AUTHENTICATION_FAILURE);
  EXPECT_EQ(ReadFile(errors).find("Wr0ngSecret"), std::string::npos);
  // Anonymous: the server does not insist on a logon.
  mail.authenticate = 0;
  EXPECT_EQ(Send(mail), S_OK);
  ASSERT_EQ(server.Received(), 2);
  EXPECT_EQ(server.Envelope(2), "tarvel@host.example\nadmin@example.org\n");
}

// A self-signed certificate (its own CA) for the names in subjectAltName.
bool MakeCertificate(const fs::path& dir, const std::string& name, const std::string& subjectAltName) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=" +
      name + " -addext subjectAltName=" + subjectAltName + " -keyout " + (dir / (name + ".key")).string() + " -out " +
      (dir / (name + ".pem")).string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(CdoSmtpTest, StartTlsVerifiesTheServersCertificate) {
  const fs::path dir = kEnv->Path() / "tls";
  fs::create_directories(dir);
  ASSERT_TRUE(MakeCertificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1"));
  ASSERT_TRUE(MakeCertificate(dir, "other.example", "DNS:other.example"));
  SmtpTestServer server(dir / "mail", {"--tls", (dir / "localhost.pem").string(), (dir / "localhost.key").string()});
  ASSERT_GT(server.Port(), 0);
  Mail mail;
  mail.port = static_cast<LONG>(server.Port());
  mail.useSsl = true;

  // Not trusted by the system's certificates.
  EXPECT_EQ(Send(mail), SEC_E_UNTRUSTED_ROOT);
  // Trusted with the test's CA.
  setenv("TARVEL_SMTP_CA_FILE", (dir / "localhost.pem").c_str(), 1);
  EXPECT_EQ(Send(mail), S_OK);
  unsetenv("TARVEL_SMTP_CA_FILE");
  // Without SSL the server refuses the mail (it requires STARTTLS).
  mail.useSsl = false;
  EXPECT_EQ(Send(mail), CDO_E_SENDER_REJECTED);

  ASSERT_EQ(server.Received(), 1);
  EXPECT_EQ(server.Envelope(1), "tarvel@host.example\nadmin@example.org\n");
  EXPECT_EQ(MailBody(server.Message(1)), "Body\r\n");

  // A trusted certificate for another name is refused as well.
  SmtpTestServer other(dir / "other",
                       {"--tls", (dir / "other.example.pem").string(), (dir / "other.example.key").string()});
  ASSERT_GT(other.Port(), 0);
  setenv("TARVEL_SMTP_CA_FILE", (dir / "other.example.pem").c_str(), 1);
  mail.port = static_cast<LONG>(other.Port());
  mail.useSsl = true;
  EXPECT_EQ(Send(mail), SEC_E_UNTRUSTED_ROOT);
  unsetenv("TARVEL_SMTP_CA_FILE");
  EXPECT_EQ(other.Received(), 0);
}

TEST_F(CdoSmtpTest, Port465SpeaksTlsFromTheStart) {
  const fs::path dir = kEnv->Path() / "smtps";
  fs::create_directories(dir);
  ASSERT_TRUE(MakeCertificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1"));
  SmtpTestServer server(dir / "mail",
                        {"--smtps", (dir / "localhost.pem").string(), (dir / "localhost.key").string(), "465"});
  if (server.Port() != 465) GTEST_SKIP() << "port 465 on loopback is not available here";
  Mail mail;
  mail.port = 465;
  mail.useSsl = true;
  setenv("TARVEL_SMTP_CA_FILE", (dir / "localhost.pem").c_str(), 1);
  EXPECT_EQ(Send(mail), S_OK);
  unsetenv("TARVEL_SMTP_CA_FILE");
  EXPECT_EQ(Send(mail), SEC_E_UNTRUSTED_ROOT);
  EXPECT_EQ(server.Received(), 1);
}

TEST_F(CdoSmtpTest, AnUnreachableServerFailsWithinTheTimeOut) {
  // A port nobody listens on: refused at once.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Mail mail;
  mail.port = ntohs(address.sin_port);
  mail.timeout = 1;
  EXPECT_EQ(Send(mail), CDO_E_FAILED_TO_CONNECT);

  // A listener that never greets: the connection is made but the server
  // never answers; the time-out ends the wait.
  ASSERT_EQ(listen(probe, 1), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(mail), CDO_E_FAILED_TO_CONNECT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  close(probe);
}

}  // namespace
