#include "ServiceFixture.h"

#include <cstdlib>

#include "Directory.h"
#include "ObjBase.h"
#include "PlaceProgram.h"
#include "ProxyCallFailures.h"
#include "ServerRegistration.h"
#include "ServiceLogonAccount.h"
#include "ServiceProcess.h"
#include "WideString.h"
#include "WinSvc.h"

void ServiceFixture::SetUp() {
  ConfigFixture::SetUp();
  // Registration runs in an apartment of its own.
  for (const char* library : {QN_FENNICK_LIBRARY, QN_COLLECTION_LIBRARY, QN_ZIP_LIBRARY, QN_CDO_LIBRARY})
    ASSERT_EQ(qn::test::RegisterServerLibrary(library), S_OK) << library;
  if (m_installService) {
    ASSERT_EQ(std::system(QN_QNTARV " /RegServer"), 0);
  } else {
    // As the setup leaves it: the executable in the machine's program files,
    // named by a Windows path; it registers itself when the program installs it.
    constexpr char16_t kInstalled[] = u"C:\\Program Files\\Quenmar Tarvel\\QnTarv.exe";
    ASSERT_TRUE(qn::test::PlaceProgram(QN_QNTARV, kInstalled));
    SetString(u"Service", kInstalled);
  }
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  m_apartment = true;
  m_dispatcher.emplace();
  m_settings = std::make_unique<CTarvSettings>();
  if (m_installService) InstallServiceRecord();
}

void ServiceFixture::InstallServiceRecord() {
  // Installed and logging on as the settings' account, so that the connection
  // goes straight to the activation, which runs the executable as a local
  // server (it is registered without a service name).
  // The pages impersonate it too, which takes the right to log on as a service;
  // its mail address lets the account tab's checks pass for it.
  qn::test::AddServiceLogonAccount(u"svc-pages", u"Pages-Password-1", true, u"svc-pages@tarvel.local");
  KeepOutOfTheRoot(u"Pages-Password-1");
  m_settings->SAMDomain = u"TARVEL";
  m_settings->sAMAccount = u"svc-pages";
  m_settings->SetPassword(u"Pages-Password-1");
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  std::string quoted = "\"";
  quoted.append(QN_QNTARV).append("\"");
  const std::u16string image = qn::ToUtf16(quoted);
  const SC_HANDLE service =
      CreateServiceW(manager, u"QnTarv", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, u"TARVEL\\svc-pages", nullptr);
  EXPECT_NE(service, nullptr);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // With its password, as the settings know it: applying the same account
  // keeps the connection.
  m_settings->ConfigureServiceAccount();
}

void ServiceFixture::TearDown() {
  qn::ClearProxyCallFailures();
  m_settings.reset();
  if (const char* root = std::getenv("TARVEL_ROOT")) qn::test::StopService(QN_QNTARV, root);
  m_dispatcher.reset();
  if (m_apartment) CoUninitialize();
  ConfigFixture::TearDown();
}

void ServiceFixture::MakeDefaultOrganisation() {
  ASSERT_EQ(std::system(QN_TARVEL_ADMIN " default-org --messages 0 >/dev/null"), 0);
  // (The executable runs as a plain local server here, as the administrator,
  // whose mailbox its profile opens.)
  ASSERT_EQ(std::system(QN_TARVEL_ADMIN
                        " add-mailbox TARVEL-SRV Administrator Administrator --password Admin-Password-1 >/dev/null"),
            0);
}

void ServiceFixture::MakeOrganisation() {
  ASSERT_NO_FATAL_FAILURE(MakeDefaultOrganisation());
  ASSERT_EQ(Control()->CreateProfile(), S_OK);
}

void ServiceFixture::MakePickerAccounts() {
  ASSERT_NO_FATAL_FAILURE(MakeDefaultOrganisation());
  ASSERT_EQ(std::system(QN_TARVEL_ADMIN " add-mailbox TARVEL-SRV 'Service Mailbox' svc-mail svc-mail@tarvel.local"
                                        " --password Mail-Password-1 >/dev/null"),
            0);
  ASSERT_EQ(std::system(QN_TARVEL_ADMIN " add-account svc-nomail 'No Mail' --password NoMail-Password-1 >/dev/null"),
            0);
  KeepOutOfTheRoot(u"Mail-Password-1");
  KeepOutOfTheRoot(u"NoMail-Password-1");
}

ULONGLONG ServiceFixture::Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*)) {
  CComPtr<ITVStatistics> statistics;
  EXPECT_EQ(Control()->get_Statistics(&statistics), S_OK);
  ULONGLONG value = 0;
  if (statistics) {
    EXPECT_EQ((statistics->*get)(&value), S_OK);
  }
  return value;
}

CFaultingControl* ServiceFixture::FaultingControl() {
  CComObject<CFaultingControl>* control = nullptr;
  EXPECT_EQ(CComObject<CFaultingControl>::CreateInstance(&control), S_OK);
  CComPtr<ITarvelControl> held(control);
  control->real = m_settings->GetControl();
  m_settings->Connection = held;
  return control;
}

std::optional<ConfigFixture::RawValue> ServiceFixture::SavedValue(const char16_t* section, const char16_t* name) {
  const std::u16string key = std::u16string(u"Settings\\") + section;
  return ReadValue(name, key.c_str());
}

long long ServiceFixture::SavedDword(const char16_t* name, const char16_t* subKey) {
  const auto value = ReadValue(name, subKey);
  if (!value || value->type != REG_DWORD || value->data.size() != 4) return -2;
  return static_cast<LONG>(value->data[0] | value->data[1] << 8 | value->data[2] << 16 | value->data[3] << 24);
}

CComPtr<ITVMailerOptions> ServiceFixture::MailerOptions() {
  CComPtr<ITVLogging> logging;
  EXPECT_EQ(Control()->get_Logging(&logging), S_OK);
  CComPtr<ITVMailer> mailer;
  EXPECT_EQ(logging->get_Mailer(&mailer), S_OK);
  CComPtr<ITVMailerOptions> options;
  EXPECT_EQ(mailer->get_Options(&options), S_OK);
  return options;
}
