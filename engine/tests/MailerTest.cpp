// The mailer and its options: defaults, what the options accept, and mails
// sent through the real CDO objects (registered in the test's machine root)
// to a real SMTP server on loopback: port, logon methods, STARTTLS, sender.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "Atl.h"
#include "CdoErrors.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "NamingApi.h"
#include "QnTarvelLib.h"
#include "SmtpTestServer.h"

using namespace qn::engine;

namespace {

// A null BSTR reads as an empty string, so a comparison with u"" accepts either.
std::u16string Text(BSTR value) { return value ? std::u16string(value) : std::u16string(); }

// Each test gets a fresh mailer aimed at loopback. The tests change m_options and send through
// m_mailer, so they rely on get_Options handing out the object the mailer itself reads at the next
// Send.
class MailerTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    // The variable belongs to the whole process. A value inherited from the shell would let the
    // TLS test trust the certificate before it names one itself.
    unsetenv("TARVEL_SMTP_CA_FILE");
    void* library = dlopen(QN_CDO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_TVMailer, &m_mailer), S_OK);
    ASSERT_EQ(m_mailer->get_Options(&m_options), S_OK);
    ASSERT_EQ(m_options->put_Server(CComBSTR(u"127.0.0.1")), S_OK);
    // Shorter than the default of 30, so a send that gets no answer gives up sooner.
    ASSERT_EQ(m_options->put_Timeout(5), S_OK);
  }
  // The COM pointers are released while the base environment is still up, and the CA file set by
  // the TLS test does not reach later tests.
  void TearDown() override {
    unsetenv("TARVEL_SMTP_CA_FILE");
    m_options.Release();
    m_mailer.Release();
    EngineTestEnvironment::TearDown();
  }

  HRESULT Send(const char16_t* body = u"Status\r\n") {
    return m_mailer->Send(CComBSTR(u"admin@example.org"), CComBSTR(u"Daily Update"), CComBSTR(body));
  }

  // The sender's mailbox: tarvel at this machine's DNS name.
  static std::string ExpectedSenderAddress() {
    OLECHAR name[256];
    DWORD size = 256;
    std::string host = "localhost";
    // On success size holds the length without the terminator, so the loop copies exactly the
    // name. If the call fails or the name is empty, the address falls back to tarvel@localhost.
    if (GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) && size > 0) {
      host.clear();
      for (DWORD i = 0; i < size; ++i) host += static_cast<char>(name[i]);
    }
    return "tarvel@" + host;
  }

  CComPtr<ITVMailer> m_mailer;
  CComPtr<ITVMailerOptions> m_options;
};

TEST_F(MailerTest, FreshOptionsHoldTheDefaultsAndAcceptWhatTheyShould) {
  CComPtr<ITVMailerOptions> fresh;
  ASSERT_EQ(CreateEngineObject(CLSID_TVMailerOptions, &fresh), S_OK);
  // The variables start at values other than the expected defaults, so a getter that answers S_OK
  // without writing anything is caught.
  USHORT port = 0;
  LONG timeout = 0;
  VARIANT_BOOL ssl = VARIANT_TRUE;
  MailerAuthenticationMethod method = CredAuth;
  CComBSTR server, user, password;
  EXPECT_EQ(fresh->get_Port(&port), S_OK);
  EXPECT_EQ(port, 25);
  EXPECT_EQ(fresh->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 30);
  EXPECT_EQ(fresh->get_UseSSL(&ssl), S_OK);
  EXPECT_EQ(ssl, VARIANT_FALSE);
  EXPECT_EQ(fresh->get_AuthenticationMethod(&method), S_OK);
  EXPECT_EQ(method, NoAuth);
  EXPECT_EQ(fresh->get_Password(&password), S_OK);
  EXPECT_EQ(Text(password), u"");

  OLECHAR name[260];
  DWORD size = 260;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, name, &size));
  EXPECT_EQ(fresh->get_Server(&server), S_OK);
  // The name buffer is used again for the user name below, so the server has to be compared first.
  EXPECT_EQ(Text(server), std::u16string(name, size));
  ULONG userSize = 260;
  ASSERT_TRUE(GetUserNameExW(NameSamCompatible, name, &userSize));
  EXPECT_EQ(fresh->get_User(&user), S_OK);
  EXPECT_EQ(Text(user), std::u16string(name, userSize));
  EXPECT_NE(Text(user).find(u'\\'), std::u16string::npos);

  // Only the two VARIANT_BOOL values are accepted: 1 is neither VARIANT_TRUE (-1) nor
  // VARIANT_FALSE (0), and the refused put leaves the old value standing.
  EXPECT_EQ(fresh->put_UseSSL(1), E_INVALIDARG);
  EXPECT_EQ(fresh->get_UseSSL(&ssl), S_OK);
  EXPECT_EQ(ssl, VARIANT_FALSE);
  EXPECT_EQ(fresh->put_UseSSL(VARIANT_TRUE), S_OK);
  EXPECT_EQ(fresh->get_UseSSL(&ssl), S_OK);
  EXPECT_EQ(ssl, VARIANT_TRUE);
  // Port, timeout and method are stored as given, with no range check: 0, -5 and 7 all read back
  // unchanged.
  EXPECT_EQ(fresh->put_Port(0), S_OK);
  EXPECT_EQ(fresh->get_Port(&port), S_OK);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(fresh->put_Timeout(-5), S_OK);
  EXPECT_EQ(fresh->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, -5);
  EXPECT_EQ(fresh->put_AuthenticationMethod(static_cast<MailerAuthenticationMethod>(7)), S_OK);
  EXPECT_EQ(fresh->get_AuthenticationMethod(&method), S_OK);
  EXPECT_EQ(method, 7);
  EXPECT_EQ(fresh->put_Password(nullptr), S_OK);
  EXPECT_EQ(fresh->get_Password(&password), S_OK);
  EXPECT_EQ(Text(password), u"");
}

// The configured port is the one connected to: the server listens on a port
// of its own, never 25.
TEST_F(MailerTest, AMailArrivesAtTheConfiguredPortWithItsSenderSubjectAndBody) {
  SmtpTestServer server(m_root / "plain", {});
  ASSERT_GT(server.Port(), 0);
  ASSERT_NE(server.Port(), 25);
  ASSERT_EQ(m_options->put_Port(static_cast<USHORT>(server.Port())), S_OK);
  // The second line starts with a dot, which SMTP doubles on the wire because a lone dot ends the
  // message. The body must arrive with the single dot it was sent with.
  ASSERT_EQ(Send(u"Line one\r\n.dot\r\n"), S_OK);
  ASSERT_EQ(server.Received(), 1);
  const std::string sender = ExpectedSenderAddress();
  // The envelope holds the addresses of the SMTP dialogue, sender first, apart from the From and
  // To headers checked below.
  EXPECT_EQ(server.Envelope(1), sender + "\nadmin@example.org\n");
  const std::string text = server.Message(1);
  // The display name needs no quotes; a bare address goes without brackets.
  EXPECT_EQ(MailHeader(text, "From"), "Quenmar Tarvel <" + sender + ">");
  EXPECT_EQ(MailHeader(text, "To"), "admin@example.org");
  EXPECT_EQ(MailHeader(text, "Subject"), "Daily Update");
  EXPECT_EQ(MailBody(text), "Line one\r\n.dot\r\n");

  // Another port than the server's: nothing listens there.
  ASSERT_EQ(m_options->put_Port(static_cast<USHORT>(server.Port() == 65535 ? 65534 : server.Port() + 1)), S_OK);
  ASSERT_EQ(m_options->put_Timeout(1), S_OK);
  EXPECT_EQ(Send(), CDO_E_FAILED_TO_CONNECT);
  // An empty recipient is CDO's to refuse.
  ASSERT_EQ(m_options->put_Port(static_cast<USHORT>(server.Port())), S_OK);
  EXPECT_EQ(m_mailer->Send(CComBSTR(u""), CComBSTR(u"S"), CComBSTR(u"B")), CDO_E_RECIPIENT_MISSING);
  // Neither the failed connection nor the refused recipient left a mail, so the count still stands
  // at the first one.
  EXPECT_EQ(server.Received(), 1);
}

// Each method maps to its logon: user and password (1), Windows logon (2:
// NTLM, which this server does not offer), none (0, also for an unknown 7).
TEST_F(MailerTest, TheAuthenticationMethodChoosesTheLogon) {
  SmtpTestServer server(m_root / "logon", {"--login", "DOM\\mailer", "S3cret pass"});
  ASSERT_GT(server.Port(), 0);
  ASSERT_EQ(m_options->put_Port(static_cast<USHORT>(server.Port())), S_OK);
  ASSERT_EQ(m_options->put_User(CComBSTR(u"DOM\\mailer")), S_OK);
  ASSERT_EQ(m_options->put_Password(CComBSTR(u"S3cret pass")), S_OK);

  // The method is a LONG because 7 has no name in the enumeration.
  const struct {
    LONG method;
    HRESULT expected;
    bool loggedOn;
  } cases[] = {
      {CredAuth, S_OK, true}, {WinAuth, CDO_E_AUTHENTICATION_FAILURE, false}, {NoAuth, S_OK, false}, {7, S_OK, false}};
  int received = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_EQ(m_options->put_AuthenticationMethod(static_cast<MailerAuthenticationMethod>(c.method)), S_OK);
    EXPECT_EQ(Send(), c.expected);
    // A failed send delivers nothing, so the expected count must not move.
    if (FAILED(c.expected)) continue;
    // The server numbers mails from 1, so the raised count is also the number of the newest mail.
    // After the loop it is 3: CredAuth, NoAuth and 7.
    ASSERT_EQ(server.Received(), ++received);
    EXPECT_EQ(server.Envelope(received).find("auth:DOM\\mailer") != std::string::npos, c.loggedOn);
  }
  // The loop ended on method 7, which does not log on, so CredAuth must be set again for the
  // password to matter. A refused password gives a different error from having no logon method in
  // common, as with WinAuth above.
  ASSERT_EQ(m_options->put_AuthenticationMethod(CredAuth), S_OK);
  ASSERT_EQ(m_options->put_Password(CComBSTR(u"wrong")), S_OK);
  EXPECT_EQ(Send(), CDO_E_LOGON_FAILURE);
  EXPECT_EQ(server.Received(), received);
}

// One mailer sends three times, and only the last mail may arrive: without TLS, with TLS but an
// unknown certificate, and with that certificate named as trusted.
TEST_F(MailerTest, UseSslRequiresStartTlsWithATrustedCertificate) {
  const auto dir = m_root / "tls";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(SmtpTestServer::MakeCertificate(dir));
  SmtpTestServer server(dir / "mail", {"--tls", (dir / "localhost.pem").string(), (dir / "localhost.key").string()});
  ASSERT_GT(server.Port(), 0);
  ASSERT_EQ(m_options->put_Port(static_cast<USHORT>(server.Port())), S_OK);

  // Without SSL the server insists on STARTTLS before the sender.
  EXPECT_EQ(Send(), CDO_E_SENDER_REJECTED);
  ASSERT_EQ(m_options->put_UseSSL(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Send(), SEC_E_UNTRUSTED_ROOT);
  // The server's own certificate doubles as the CA file. The same mailer succeeds right after the
  // change, so the variable must take effect without creating a new mailer.
  setenv("TARVEL_SMTP_CA_FILE", (dir / "localhost.pem").c_str(), 1);
  EXPECT_EQ(Send(u"Over TLS\r\n"), S_OK);
  ASSERT_EQ(server.Received(), 1);
  EXPECT_EQ(MailBody(server.Message(1)), "Over TLS\r\n");
}

}  // namespace
