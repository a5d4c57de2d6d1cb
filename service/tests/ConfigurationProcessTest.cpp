// The saved configuration of the service executable, set and read from this
// second process: the tree a save leaves, the configuration a new service
// process loads after a stop, and the daily status mail that process sends
// with the mailer options it loaded.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "ConfigurationState.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "SettingsTree.h"
#include "SmtpTestServer.h"
#include "TimeApi.h"
#include "TempMachineRoot.h"

namespace {

using namespace qn::service::testing;

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("configuration-process");

bool StopService() { return qn::test::StopService(QN_QNTARV, kRoot->Path()); }

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FileLinesOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConfigurationProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_CDO_LIBRARY})
      ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(library));
    ASSERT_EQ(0, std::system(QN_QNTARV " /RegServer"));
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &product, nullptr));
    RegCloseKey(product);
  }
  static void TearDownTestSuite() {
    StopService();
    qn::SetMachineClockOffset(0);
  }

  static CComPtr<ITarvelControl> Activate() {
    CComPtr<ITarvelControl> control;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                     reinterpret_cast<void**>(&control)));
    return control;
  }
};

// Odd keys included; the golden tree is the one the in-process save writes.
TEST_F(ConfigurationProcessTest, TheConfigurationSetFromAClientIsSavedAndComesBackAfterARestart) {
  CComPtr<ITarvelControl> control = Activate();
  ASSERT_TRUE(control);
  ASSERT_NO_THROW(SetFixtureConfiguration(control));
  const auto set = ConfigurationState(control);
  ASSERT_EQ(S_OK, control->SaveConfiguration());
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  EXPECT_EQ(FileLines(QN_GOLDEN_DIR "/SettingsTree.txt"), TreeLines(tree));

  control.Release();
  ASSERT_TRUE(StopService());
  control = Activate();
  ASSERT_TRUE(control);
  EXPECT_EQ("", StateDifference(set, ConfigurationState(control)));
}

// The next local midnight after `now`.
std::time_t NextLocalMidnight(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Mailer options set from this process and saved; the service started again
// (the password back from its protected form) with its machine's clock a few
// seconds before local midnight; at midnight its logging object sends the
// daily status mail, which the SMTP server on loopback accepts only with
// that password.
TEST_F(ConfigurationProcessTest, TheDailyStatusMailGoesOutAtTheServicesMidnight) {
  SmtpTestServer server(kRoot->Path() / "smtp", {"--login", "tarvel-mail", kFixturePasswordUtf8});
  ASSERT_GT(server.Port(), 0);
  std::filesystem::create_directories(kRoot->Path() / "drive_c" / "Logs");
  CComPtr<ITarvelControl> control = Activate();
  ASSERT_TRUE(control);
  {
    CComPtr<ITVLogging> logging;
    ASSERT_EQ(S_OK, control->get_Logging(&logging));
    CComPtr<ITVLoggingOptions> options;
    ASSERT_EQ(S_OK, logging->get_Options(&options));
    ASSERT_EQ(S_OK, options->put_Location(CComBSTR(u"C:\\Logs\\")));
    ASSERT_EQ(S_OK, options->put_MailStatistics(VARIANT_TRUE));
    ASSERT_EQ(S_OK, options->put_MailErrors(VARIANT_TRUE));
    ASSERT_EQ(S_OK, options->put_MailRecipient(CComBSTR(u"admin@example.com")));
    CComPtr<ITVMailer> mailer;
    ASSERT_EQ(S_OK, logging->get_Mailer(&mailer));
    CComPtr<ITVMailerOptions> smtp;
    ASSERT_EQ(S_OK, mailer->get_Options(&smtp));
    ASSERT_EQ(S_OK, smtp->put_Server(CComBSTR(u"127.0.0.1")));
    ASSERT_EQ(S_OK, smtp->put_Port(static_cast<USHORT>(server.Port())));
    ASSERT_EQ(S_OK, smtp->put_UseSSL(VARIANT_FALSE));
    ASSERT_EQ(S_OK, smtp->put_AuthenticationMethod(CredAuth));
    ASSERT_EQ(S_OK, smtp->put_User(CComBSTR(u"tarvel-mail")));
    ASSERT_EQ(S_OK, smtp->put_Password(CComBSTR(kFixturePassword)));
    ASSERT_EQ(S_OK, smtp->put_Timeout(30));
  }
  ASSERT_EQ(S_OK, control->SaveConfiguration());
  control.Release();
  ASSERT_TRUE(StopService());

  // The midnight wait starts with the service: the clock is set before the
  // start, and a start slower than the margin is tried again with more.
  for (int margin = 5;; margin *= 2) {
    const std::time_t now = std::time(nullptr);
    qn::SetMachineClockOffset((NextLocalMidnight(now) - margin - now) * 10'000'000LL);
    const auto started = std::chrono::steady_clock::now();
    control = Activate();
    ASSERT_TRUE(control);
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(margin - 1)) break;
    control.Release();
    ASSERT_TRUE(StopService());
    ASSERT_LT(margin, 80) << "the service takes too long to start";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (server.Received() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(1, server.Received());
  EXPECT_EQ("admin@example.com", FileLinesOf(server.Envelope(1)).at(1));
  EXPECT_EQ("auth:tarvel-mail", FileLinesOf(server.Envelope(1)).back());
  const std::string mail = server.Message(1);
  EXPECT_EQ("Daily Update", MailHeader(mail, "Subject"));
  EXPECT_EQ(0u, MailBody(mail).find("This is your daily status update mail from Quenmar Tarvel."));
  EXPECT_NE(std::string::npos, MailBody(mail).find("Quenmar Tarvel activity today:"));
  control.Release();
  ASSERT_TRUE(StopService());
  qn::SetMachineClockOffset(0);
}

}  // namespace
