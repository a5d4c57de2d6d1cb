// The executable as a Windows service: what "/Service" leaves in the service
// manager's records, the service started by the manager, serving its control
// and stopped, a start that fails, and the executable started by hand.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "ChildProcess.h"
#include "ImpersonationScope.h"
#include "NamingApi.h"
#include "OrgDatabase.h"
#include "QnTarvLib.h"
#include "RemotingHooks.h"
#include "ServerRegistration.h"
#include "ServiceFixture.h"
#include "ServiceLogonAccount.h"
#include "ServiceProcess.h"
#include "ThreadIdentity.h"

namespace qn::test {
namespace {

const std::string kProgram = std::filesystem::canonical(QN_QNTARV).string();
const std::u16string kName = u"QnTarv";
constexpr const char16_t* kAppIdKey = u"AppID\\{574AF52F-55D5-4659-A256-AEB8D522CE4D}";
constexpr const char16_t* kControlServerKey = u"CLSID\\{5F735B15-5508-481E-A5FD-8FCB92956F3D}\\LocalServer32";
constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";

bool ClassesKeyExists(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string LocalService() {
  char16_t text[256] = {};
  DWORD size = sizeof text;
  RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService", RRF_RT_REG_SZ, nullptr, text, &size);
  return text;
}

class ServiceInstallTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY})
      ASSERT_EQ(S_OK, RegisterServerLibrary(library));
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &product, nullptr));
    RegCloseKey(product);
  }
  void TearDown() override {
    StopIfRunning(kName);
    CoUninitialize();
  }

  // Runs the executable with `switches` to its end: its whole exit code, and
  // what it wrote to both of its outputs.
  static DWORD Run(const std::string& program, const std::string& switches, std::string* output = nullptr) {
    std::string written;
    const DWORD code =
        ChildProcess::Run({"/bin/sh", "-c", "exec \"" + program + "\" " + switches + " 2>&1"}, {}, &written);
    if (output) *output = written;
    return code;
  }

  // The Application log's entries of the service, in order (see ApplicationEvents).
  static std::vector<std::string> ServiceEvents(size_t count = 0) { return ApplicationEvents(kName, count); }

  // A service that was just stopped may still be ending and answer that it
  // is stopping: as any client, activation is asked again then (bounded).
  static HRESULT Activate(CComPtr<ITarvelControl>& control) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const HRESULT hr = CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                          reinterpret_cast<void**>(&control));
      if (hr != CO_E_SERVER_STOPPING || std::chrono::steady_clock::now() > deadline) return hr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// An organisation with this computer as one of its servers: the manager then
// knows the Exchange store's service.
void MakeThisComputerAnExchangeServer() {
  char16_t name[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, name, &size));
  const auto db = store::OrgDatabase::Create(store::OrgDatabase::DefaultPath());
  db->AddServer(
      db->AddGroup(u"First Administrative Group"), std::u16string_view(name, size),
      u"/o=Quenmar/ou=First Administrative Group/cn=Configuration/cn=Servers/cn=" + std::u16string(name, size));
}

TEST_F(ServiceInstallTest, ServiceRegistersTheServiceWithItsDependenciesAndTheOtherSwitchesRemoveIt) {
  // A copy of the executable whose path is longer than Windows' 260 characters.
  std::filesystem::path deep = m_root.Path();
  while (deep.string().size() < 300) deep /= "a-folder-with-a-long-name";
  std::filesystem::create_directories(deep);
  const std::string longProgram = (deep / "QnTarv").string();
  std::filesystem::copy_file(kProgram, longProgram);

  struct Case {
    const char* what;
    std::string program;
    bool exchangeServer;
    std::string dependencies;
  };
  const Case cases[] = {
      {"no Exchange server here", kProgram, false, "RPCSS|SamSS||"},
      {"over the record, on an Exchange server", kProgram, true, "RPCSS|SamSS|MSExchangeIS||"},
      {"from a long path", longProgram, true, "RPCSS|SamSS|MSExchangeIS||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exchangeServer && !Open(u"MSExchangeIS")) MakeThisComputerAnExchangeServer();
    std::string output;
    ASSERT_EQ(DWORD{S_OK}, Run(c.program, "/Service", &output));
    EXPECT_EQ("", output);
    EXPECT_EQ((std::vector<std::string>{"DependOnService 7 " + c.dependencies,
                                        "Description 1 Compresses Exchange Mailboxes|", "DisplayName 1 Quenmar Tarvel|",
                                        "ErrorControl 4 1", "ImagePath 2 \"" + c.program + "\"|",
                                        "ObjectName 1 LocalSystem|", "Start 4 2", "Type 4 16"}),
              RecordValues(kName));
    EXPECT_EQ(u"QnTarv", LocalService());
    EXPECT_TRUE(ClassesKeyExists(kControlServerKey));
  }

  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/RegServer"));
  EXPECT_FALSE(Open(kName));
  EXPECT_EQ(u"", LocalService());
  EXPECT_TRUE(ClassesKeyExists(kControlServerKey));
  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/Service"));
  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/UnregServer"));
  EXPECT_FALSE(Open(kName));
  EXPECT_FALSE(ClassesKeyExists(kAppIdKey));
  EXPECT_FALSE(ClassesKeyExists(kControlServerKey));
}

// Started under an account, by the manager or by a client's activation: it
// serves its control and stops by the stop control with its exit code; one
// whose product key the account cannot read fails its start with that error;
// one that may not write it stops with that error, the save at the stop refused.
TEST_F(ServiceInstallTest, TheManagerStartsTheServiceUnderItsAccountAndStopsIt) {
  AddServiceLogonAccount(u"svc-tarvel", u"Pass word 1");
  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/Service"));
  ScHandle service = Open(kName);
  ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, u"TARVEL\\svc-tarvel", u"Pass word 1", nullptr));
  struct Case {
    const char* what;
    DWORD denied;
    bool byActivation;
    bool askedOnceStopped;  // the class is asked for only once the failed start has stopped the service
    DWORD exitCode;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"unreadable key, started by the manager",
       kRegDenyRead,
       false,
       false,
       DWORD(E_ACCESSDENIED),
       {"Service stopped"}},
      {"unreadable key, started by activation",
       kRegDenyRead,
       true,
       false,
       DWORD(E_ACCESSDENIED),
       {"Service stopped", "Service stopped"}},
      // The activation does not start again a service whose start failed.
      {"unreadable key, started by activation and lost before it answered",
       kRegDenyRead,
       true,
       true,
       DWORD(E_ACCESSDENIED),
       {"Service stopped", "Service stopped", "Service stopped"}},
      {"started by activation",
       kRegDenyNone,
       true,
       false,
       DWORD{S_OK},
       {"Service stopped", "Service stopped", "Service stopped", "Service started", "Service stopped"}},
      {"unwritable key, the save at the stop refused",
       kRegDenyWrite,
       true,
       false,
       DWORD(E_ACCESSDENIED),
       {"Service stopped", "Service stopped", "Service stopped", "Service started", "Service stopped",
        "Service started", "Service stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ImpersonationScope asAdministrator(ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
      ASSERT_EQ(ERROR_SUCCESS, RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, u"TARVEL\\svc-tarvel", c.denied));
    }
    CComPtr<ITarvelControl> control;
    if (!c.byActivation) {
      ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
    } else if (c.denied & kRegDenyRead) {
      if (c.askedOnceStopped)
        SetActivationRequestHookForTesting(
            [&service](const std::function<void()>&) { EXPECT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED)); });
      const HRESULT hr = Activate(control);
      SetActivationRequestHookForTesting(nullptr);
      EXPECT_TRUE(qn::test::IsFailedStartActivation(hr)) << std::hex << hr;
    } else {
      ASSERT_EQ(S_OK, Activate(control));
      // Its class objects serve before its start has ended.
      ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
      ASSERT_EQ(S_OK, control->put_PublicFoldersSelectedForProcessing(static_cast<ProcessingStatus>(7)));
      ProcessingStatus status = PSNotChecked;
      EXPECT_EQ(S_OK, control->get_PublicFoldersSelectedForProcessing(&status));
      EXPECT_EQ(7, status);
      SERVICE_STATUS stopping{};
      ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &stopping));
    }
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
    EXPECT_EQ(c.exitCode, Status(service.Get()).dwWin32ExitCode);
    EXPECT_EQ(c.events, ServiceEvents(c.events.size()));
  }
}

// Outside the manager the executable only says why it does not run; a
// registration over the running service stops it and makes it anew.
TEST_F(ServiceInstallTest, StartedByHandItExitsWith1063AndServiceReplacesTheRunningService) {
  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/Service"));
  std::string output;
  EXPECT_EQ(DWORD{ERROR_FAILED_SERVICE_CONTROLLER_CONNECT}, Run(kProgram, "", &output));
  EXPECT_EQ(1, std::count(output.begin(), output.end(), '\n')) << output;

  ScHandle service = Open(kName);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  ASSERT_EQ(DWORD{S_OK}, Run(kProgram, "/Service"));
  EXPECT_EQ((std::vector<std::string>{"Service started", "Service stopped"}), ServiceEvents(2));
  service = Open(kName);
  ASSERT_TRUE(service);
  EXPECT_EQ(DWORD{SERVICE_STOPPED}, Status(service.Get()).dwCurrentState);
  const std::vector<std::string> values = RecordValues(kName);
  EXPECT_NE(values.end(), std::find(values.begin(), values.end(), "Start 4 2"));
}

}  // namespace
}  // namespace qn::test
