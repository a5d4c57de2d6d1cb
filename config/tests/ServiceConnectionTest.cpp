// The connection to the service through the service manager: the manager's
// test service stands in for the service under its name, and a small program
// for the service executable's "/Service".
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CImpersonator.h"
#include "CRegKey.h"
#include "RegistryValues.h"
#include "WideString.h"
#include "CServiceControlMgr.h"
#include "CTarvSettings.h"
#include "ConfigFixture.h"
#include "Directory.h"
#include "ImpersonationScope.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "NtSecApi.h"
#include "SynchApi.h"
#include "ThreadIdentity.h"

namespace {

constexpr char16_t kInstallerPath[] = u"C:\\Program Files\\Tarvel\\QnTarvInstall.exe";
constexpr char16_t kSteering[] = u"SOFTWARE\\QnTest\\Installer";
constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\QnTarv\\Parameters";
constexpr char16_t kAccount[] = u"svc-conn";
constexpr char16_t kPassword[] = u"Pässwort-1";

void SetDwordAt(const char16_t* keyPath, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

DWORD DwordAt(const char16_t* keyPath, const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, keyPath, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

std::u16string TextAt(const char16_t* keyPath, const char16_t* name) {
  char16_t text[512] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, keyPath, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return {};
  return text;
}

// Time that passes only when the code under test sleeps or waits; a wait
// answers at once whether the process has ended.
class CTestClock : public IClock {
 public:
  ULONGLONG TickCount() override { return m_now; }
  void Sleep(DWORD milliseconds) override {
    m_sleeps.push_back(milliseconds);
    m_now += milliseconds;
  }
  DWORD Wait(HANDLE handle, DWORD milliseconds) override {
    const DWORD answer = WaitForSingleObject(handle, 0);
    if (answer == WAIT_TIMEOUT) m_now += milliseconds;
    return answer;
  }

  ULONGLONG m_now = 0;
  std::vector<DWORD> m_sleeps;
};

void DeleteServiceValue() {
  CRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kProductKey));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"Service"));
}

template <class Body>
HRESULT Raised(Body&& body) {
  return qn::ComGuard(std::forward<Body>(body));
}

class ServiceConnectionTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const std::filesystem::path installer = qn::MapWindowsPath(kInstallerPath);
    std::filesystem::create_directories(installer.parent_path());
    std::filesystem::create_symlink(QN_TEST_INSTALLER, installer);
    SetString(u"Service", kInstallerPath);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSteering, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::u16string image = qn::ToUtf16(QN_SVC_TEST_SERVICE);
    RegSetValueExW(key, u"Image", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   static_cast<DWORD>((image.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    AddServiceAccount(kAccount, kPassword);
    m_settings.SAMDomain = u"TARVEL";
    m_settings.sAMAccount = kAccount;
    m_settings.SetPassword(kPassword);
  }

  void TearDown() override {
    SetDwordAt(kSteering, u"Release", 1);
    SetDwordAt(kParameters, u"Release", 1);
    TheApp().SetClock(nullptr);
    StopConfigService();
    CoUninitialize();
    ConfigFixture::TearDown();
  }

  static void AddServiceAccount(const std::u16string& sam, const std::u16string& password) {
    qn::Directory::Open().AddAccount({.samAccountName = sam}, password);
    std::vector<BYTE> sid = qn::Directory::Open().FindBySamAccountName(sam)->objectSid;
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy));
    std::u16string name = u"SeServiceLogonRight";
    LSA_UNICODE_STRING right{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2 + 2),
                             name.data()};
    ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, sid.data(), &right, 1));
    LsaClose(policy);
  }

  // The service record, as the installer would make it, under `account`.
  static void CreateRecord(const char16_t* account = nullptr, const char16_t* password = nullptr) {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::u16string image = u"\"" + qn::ToUtf16(QN_SVC_TEST_SERVICE) + u"\"";
    const SC_HANDLE service = CreateServiceW(manager, kServiceName, nullptr, SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             image.c_str(), nullptr, nullptr, nullptr, account, password);
    ASSERT_NE(nullptr, service) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }

  static void DeleteRecord() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const CServiceControl service(OpenServiceW(manager, kServiceName, DELETE));
    if (service) {
      EXPECT_TRUE(DeleteService(service));
    }
    CloseServiceHandle(manager);
  }

  struct Config {
    std::u16string account;
    DWORD startType = 0;
  };
  static Config RecordConfig() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    CServiceControl service(OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG));
    Config config;
    if (service) {
      config.account = service.GetServiceAccount();
      DWORD needed = 0;
      std::vector<ULONGLONG> buffer(128);
      if (QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                              buffer.size() * sizeof(ULONGLONG), &needed))
        config.startType = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data())->dwStartType;
    }
    CloseServiceHandle(manager);
    return config;
  }

  // Starts the service by hand; the manager's answer.
  static DWORD StartByHand() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const CServiceControl service(OpenServiceW(manager, kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
    const DWORD error = StartServiceW(service, 0, nullptr) ? ERROR_SUCCESS : GetLastError();
    for (SERVICE_STATUS status{}; error == ERROR_SUCCESS && QueryServiceStatus(service, &status) &&
                                  status.dwCurrentState == SERVICE_START_PENDING;)
      ::Sleep(10);
    CloseServiceHandle(manager);
    return error;
  }

  static DWORD State() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const CServiceControl service(OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
  }

  static DWORD InstallerRuns() { return DwordAt(kSteering, u"Runs"); }

  static void WaitForHeldInstaller() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (DwordAt(kSteering, u"Released") == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, DwordAt(kSteering, u"Released"));
    SetDwordAt(kSteering, u"Released", 0);
  }

  CTarvSettings m_settings;
};

// Only a service that does not exist counts as not installed; a manager that
// refuses the caller or a database another holds is raised, so that an
// installed service is never installed over.
TEST_F(ServiceConnectionTest, OnlyAMissingServiceIsNotInstalled) {
  EXPECT_FALSE(IsServiceInstalled());
  CreateRecord();
  EXPECT_TRUE(IsServiceInstalled());
  {
    qn::ImpersonationScope asUser(qn::ThreadIdentity::FromAccount(u"TARVEL\\svc-conn"));
    EXPECT_EQ(E_ACCESSDENIED, Raised([] { IsServiceInstalled(); }));
    EXPECT_EQ(E_ACCESSDENIED, Raised([&] { m_settings.EnsureConnected(); }));
  }
  CServiceControlMgr other;
  other.Lock();
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DATABASE_LOCKED), Raised([] { IsServiceInstalled(); }));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DATABASE_LOCKED), Raised([&] { m_settings.EnsureConnected(); }));
  EXPECT_EQ(0u, InstallerRuns());
}

TEST_F(ServiceConnectionTest, TheInstallerIsRunAndItsFailuresRaised) {
  struct Case {
    const char* name;
    DWORD exitCode;
    bool hold;
    const char16_t* service;  // the "Service" value, null: none
    DWORD serviceType;
    HRESULT expected;
    bool installed;
  };
  const Case cases[] = {
      {"registers", 0, false, kInstallerPath, REG_SZ, S_OK, true},
      {"its failure code", 0x80070005, false, kInstallerPath, REG_SZ, static_cast<HRESULT>(0x80070005), false},
      {"held past 30 s", 1, true, kInstallerPath, REG_SZ, HRESULT_FROM_WIN32(ERROR_TIMEOUT), false},
      {"no value", 0, false, nullptr, REG_SZ, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false},
      {"no program", 0, false, u"C:\\Program Files\\Tarvel\\Missing.exe", REG_SZ,
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false},
      {"not a string", 0, false, kInstallerPath, REG_EXPAND_SZ, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), false},
  };
  auto clock = std::make_shared<CTestClock>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheApp().SetClock(c.hold ? clock : nullptr);
    SetDwordAt(kSteering, u"ExitCode", c.exitCode);
    SetDwordAt(kSteering, u"Hold", c.hold);
    SetDwordAt(kSteering, u"Release", 0);
    if (c.service) {
      SetString(u"Service", c.service, c.serviceType);
    } else {
      DeleteServiceValue();
    }
    EXPECT_EQ(c.expected, Raised([] { InstallService(); }));
    EXPECT_EQ(c.installed, IsServiceInstalled());
    if (c.hold) {
      EXPECT_EQ(30000u, clock->m_now);
    }
    SetDwordAt(kSteering, u"Release", 1);
    if (c.hold) {
      // The clock ends the wait at once, perhaps before the held installer
      // has even read its steering values; the next case must not set them
      // under it.
      WaitForHeldInstaller();
    }
    DeleteRecord();
  }
}

// A service that never leaves stop-pending: the wait ends after 10 s of the
// clock, sleeping between queries and never spinning.
TEST_F(ServiceConnectionTest, TheStopWaitEndsAfterTenSecondsOfTheClock) {
  CreateRecord();
  ASSERT_EQ(ERROR_SUCCESS, StartByHand());
  SetDwordAt(kParameters, u"HoldStop", 1);
  auto clock = std::make_shared<CTestClock>();
  TheApp().SetClock(clock);
  CServiceControlMgr manager;
  const CServiceControl service = manager.OpenService(SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_FALSE(WaitForServiceStop(service));
  EXPECT_GE(clock->m_now, 10000u);
  ASSERT_FALSE(clock->m_sleeps.empty());
  for (DWORD sleep : clock->m_sleeps) {
    EXPECT_GE(sleep, 100u);
    EXPECT_LE(sleep, 1000u);
  }
  SetDwordAt(kParameters, u"Release", 1);
  TheApp().SetClock(nullptr);
  EXPECT_TRUE(WaitForServiceStop(service));
}

TEST_F(ServiceConnectionTest, TheAccountIsCurrentWhateverTheLetterCase) {
  struct Case {
    const char16_t* account;  // null: no service
    bool current;
    bool readable;
  };
  const Case cases[] = {
      {u"TARVEL\\svc-conn", true, true},
      {u"tarvel\\SVC-CONN", true, true},
      {u"LocalSystem", false, true},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account ? qn::ToUtf8(c.account) : "no service");
    if (c.account) CreateRecord(c.account, kPassword);
    bool readable = !c.readable;
    EXPECT_EQ(c.current, m_settings.IsServiceAccountCurrent(readable));
    EXPECT_EQ(c.readable, readable);
    DeleteRecord();
  }
}

// The first connection installs the service and makes it log on as the
// configured account, starting automatically; the control cannot be created
// here (its class is not registered), so the connection fails as a whole:
// disconnected, the service stopped, the activation's error raised.
TEST_F(ServiceConnectionTest, AFirstConnectionInstallsAndConfiguresTheService) {
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Raised([&] { m_settings.GetControl(); }));
  EXPECT_EQ(1u, InstallerRuns());
  const Config config = RecordConfig();
  EXPECT_EQ(u"TARVEL\\svc-conn", config.account);
  EXPECT_EQ(SERVICE_AUTO_START, config.startType);
  EXPECT_FALSE(m_settings.Connection);
  // The password reached the manager: the service starts under the account.
  ASSERT_EQ(ERROR_SUCCESS, StartByHand());
  EXPECT_EQ(u"TARVEL\\svc-conn", TextAt(kParameters, u"Identity"));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Raised([&] { m_settings.EnsureConnected(); }));
  EXPECT_EQ(SERVICE_STOPPED, State());
  EXPECT_EQ(1u, InstallerRuns());
}

TEST_F(ServiceConnectionTest, AMissingServiceValueLeavesTheProgramDisconnected) {
  DeleteServiceValue();
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Raised([&] { m_settings.GetControl(); }));
  EXPECT_FALSE(m_settings.Connection);
  EXPECT_FALSE(IsServiceInstalled());
}

// The account is current but its password changed in the settings: the
// service is reconfigured, so that its next start logs on with the new one;
// without a change it is left as it is.
TEST_F(ServiceConnectionTest, AChangedPasswordReachesTheServiceManager) {
  CreateRecord(u"TARVEL\\svc-conn", u"an old password");
  EXPECT_EQ(ERROR_SERVICE_LOGON_FAILED, StartByHand());
  m_settings.Load();
  m_settings.SAMDomain = u"TARVEL";
  m_settings.sAMAccount = kAccount;
  m_settings.SetPassword(kPassword);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Raised([&] { m_settings.EnsureConnected(); }));
  EXPECT_EQ(SERVICE_AUTO_START, RecordConfig().startType);
  EXPECT_EQ(ERROR_SUCCESS, StartByHand());

  // Unchanged: no reconfiguration, the start type stays as set by hand.
  CServiceControlMgr manager;
  manager.StopService();
  ASSERT_TRUE(ChangeServiceConfigW(manager.OpenService(SERVICE_CHANGE_CONFIG), SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                   SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Raised([&] { m_settings.EnsureConnected(); }));
  EXPECT_EQ(SERVICE_DEMAND_START, RecordConfig().startType);
}

TEST_F(ServiceConnectionTest, StopConfigServiceStopsARunningServiceAndIgnoresAMissingOne) {
  EXPECT_EQ(S_OK, Raised([] { StopConfigService(); }));
  CreateRecord();
  ASSERT_EQ(ERROR_SUCCESS, StartByHand());
  EXPECT_EQ(SERVICE_RUNNING, State());
  EXPECT_EQ(S_OK, Raised([] { StopConfigService(); }));
  EXPECT_EQ(SERVICE_STOPPED, State());
}

// The thread acts as the account while the impersonator lives; a wrong
// password raises the logon failure and leaves the thread as it was.
TEST_F(ServiceConnectionTest, TheImpersonatorActsAsTheAccountForItsScope) {
  const std::u16string before = qn::ThreadIdentity::Current().Account();
  {
    CSettingsHolder holder;
    holder.Settings = &m_settings;
    const CImpersonator impersonator(holder);
    EXPECT_EQ(u"TARVEL\\svc-conn", qn::ThreadIdentity::Current().Account());
  }
  EXPECT_EQ(before, qn::ThreadIdentity::Current().Account());
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE),
            Raised([] { const CImpersonator impersonator(u"svc-conn", u"wrong"); }));
  EXPECT_EQ(before, qn::ThreadIdentity::Current().Account());
  EXPECT_EQ(E_UNEXPECTED, Raised([] { const CImpersonator impersonator{CSettingsHolder{}}; }));
}

}  // namespace
