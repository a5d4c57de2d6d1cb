// The service module in a real service: the test service registered by its
// command line, started by the manager, by activation from this process and
// as a plain local server, stopped, killed and registered over itself.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "AtlTestServiceLib.h"
#include "CAtlServiceModule.h"
#include "ChildProcess.h"
#include "CComPtr.h"
#include "Guid.h"
#include "HandleTable.h"
#include "ObjBase.h"
#include "OleAuto.h"
#include "PlaceProgram.h"
#include "ProcessApi.h"
#include "ServiceFixture.h"
#include "ServiceLogonAccount.h"
#include "SynchApi.h"

namespace qn::test {
namespace {

const std::string kProgram = QN_ATL_TEST_SERVICE;
const std::u16string kName = u"AtlTestService";
const std::u16string kAppIdKey = u"AppID\\{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D10}";
const std::u16string kClsidKey = u"CLSID\\{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D02}";

class AtlServiceTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    // A hold a failed test left would keep the stop waiting.
    Steer(u"HoldStop", 0);
    Steer(u"HoldExit", 0);
    StopIfRunning(kName);
    CoUninitialize();
  }

  static DWORD Register(const std::string& switches) {
    std::string output;
    const DWORD code = ChildProcess::Run({kProgram, switches}, {}, &output);
    EXPECT_EQ("", output);
    return code;
  }

  static void Steer(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QnTest\\AtlTestService", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  // A value of HKLM (or HKCR) as "type:data", or "" when missing.
  static std::string Value(HKEY root, const std::u16string& key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
      return "";
    std::vector<BYTE> data(size);
    RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size);
    if (type == REG_DWORD) return std::to_string(type) + ":" + std::to_string(*reinterpret_cast<DWORD*>(data.data()));
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    for (char16_t& c : text)
      if (c == 0) c = u'|';
    return std::to_string(type) + ":" + ToUtf8(text);
  }

  static HRESULT Activate(CComPtr<IAtlTestService>& service) {
    return CoCreateInstance(CLSID_AtlTestService, nullptr, CLSCTX_LOCAL_SERVER, IID_IAtlTestService,
                            reinterpret_cast<void**>(&service));
  }

  // Polls until the service reports stop pending with a check point of its
  // own (its stop step runs); false when it does not.
  static bool WaitForCheckPoint(SC_HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const SERVICE_STATUS_PROCESS status = Status(service);
      if (status.dwCurrentState == SERVICE_STOP_PENDING && status.dwCheckPoint >= 1) return true;
      if (status.dwCurrentState == SERVICE_STOPPED) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The Application log's entries of the service, in order (see ApplicationEvents).
  // Whether the plain local server `pid` ends by itself within 30 s.
  static bool EndsIdle(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kill(pid, 0) != 0;
  }

  static std::vector<std::string> ServiceEvents(size_t count = 0) { return ApplicationEvents(kName, count); }
};

TEST_F(AtlServiceTest, TheCommandLineRegistersAsTheFirstSwitchSays) {
  const std::string quoted = "\"" + kProgram + "\"";
  const std::u16string record = u"SYSTEM\\CurrentControlSet\\Services\\AtlTestService";
  ASSERT_EQ(S_OK, Register("/Service"));
  const std::vector<std::pair<std::string, std::string>> service = {
      {Value(HKEY_LOCAL_MACHINE, record, u"Type"), "4:16"},
      {Value(HKEY_LOCAL_MACHINE, record, u"Start"), "4:3"},
      {Value(HKEY_LOCAL_MACHINE, record, u"ErrorControl"), "4:1"},
      {Value(HKEY_LOCAL_MACHINE, record, u"ImagePath"), "2:" + quoted},
      {Value(HKEY_LOCAL_MACHINE, record, u"DisplayName"), "1:AtlTestService"},
      {Value(HKEY_LOCAL_MACHINE, record, u"ObjectName"), "1:LocalSystem"},
      {Value(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), "1:AtlTestService"},
      {Value(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService"), "1:AtlTestService"},
      {Value(HKEY_CLASSES_ROOT, u"AppID\\AtlTestService.EXE", u"AppID"), "1:{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D10}"},
      {Value(HKEY_CLASSES_ROOT, kClsidKey + u"\\LocalServer32", nullptr), "1:" + kProgram},
      {Value(HKEY_CLASSES_ROOT, kClsidKey, u"AppID"), "1:{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D10}"},
      {Value(HKEY_CLASSES_ROOT, kClsidKey + u"\\TypeLib", nullptr), "1:{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D00}"},
      {Value(HKEY_CLASSES_ROOT, u"TypeLib\\{6C0D2E40-7A11-4B5C-8E21-3F4A5B6C7D00}\\1.0\\0\\win32", nullptr),
       "1:" + kProgram},
  };
  for (const auto& [actual, expected] : service) EXPECT_EQ(expected, actual);

  struct Case {
    std::string switches;
    bool service, localService, classes;
  };
  const Case cases[] = {
      {"-regserver /Service", false, false, true},  // RegServer decides before Service
      {"/service", true, true, true},
      {"/UnregServer /RegServer", false, false, false},  // the first of the two decides
      {"x /Service -REGSERVER", false, false, true},
      {"/UNREGSERVER", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    ASSERT_EQ(S_OK, Register(c.switches));
    EXPECT_EQ(c.service, static_cast<bool>(Open(kName)));
    EXPECT_EQ(c.localService, !Value(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService").empty());
    EXPECT_EQ(c.classes, !Value(HKEY_CLASSES_ROOT, kClsidKey + u"\\LocalServer32", nullptr).empty());
    EXPECT_EQ(c.classes, !Value(HKEY_CLASSES_ROOT, kAppIdKey, nullptr).empty());
  }
}

// A setup installs the service by starting the program it placed with the
// switch alone as its command line: the service and its class still name the
// program, not the command line's first word.
TEST_F(AtlServiceTest, AnInstallerGivingTheSwitchAloneRegistersTheProgramsOwnPath) {
  constexpr char16_t kPlaced[] = u"C:\\Program Files\\Quenmar-Tarvel\\AtlTestService.exe";
  ASSERT_TRUE(PlaceProgram(kProgram, kPlaced));
  std::u16string commandLine = u"/Service";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(
      CreateProcessW(kPlaced, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(DWORD{S_OK}, code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  const std::string program = std::filesystem::canonical(kProgram).string();
  EXPECT_EQ("2:\"" + program + "\"",
            Value(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\AtlTestService", u"ImagePath"));
  EXPECT_EQ("1:" + program, Value(HKEY_CLASSES_ROOT, kClsidKey + u"\\LocalServer32", nullptr));
  ScHandle service = Open(kName);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
}

// A process started with an application name may have a command line without
// the program's name; the switches are read the same.
TEST(AtlServiceSwitches, AreTheWordsAfterDashOrSlashBehindTheProgramsName) {
  using Words = std::vector<std::u16string_view>;
  const std::pair<std::u16string_view, Words> cases[] = {
      {u"/Service", {u"Service"}},
      {u"-RegServer /x", {u"RegServer", u"x"}},
      {u"\"C:\\Program Files\\Quenmar-Tarvel\\QnTarv.exe\" /Service", {u"Service"}},
      {u"C:\\Tools\\QnTarv.exe -UnregServer", {u"UnregServer"}},
      {u"C:\\Tools\\QnTarv.exe", {}},
      {u"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(words, CAtlServiceModule::Switches(line)) << qn::ToUtf8(line);
}

TEST_F(AtlServiceTest, AServiceRunsUnderItsAccountServesActivationAndStopsByControl) {
  AddServiceLogonAccount(u"svcuser", u"Pass word 1");
  ASSERT_EQ(S_OK, Register("/Service"));
  ScHandle service = Open(kName);
  ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, u"TARVEL\\svcuser", u"Pass word 1", nullptr));
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  SERVICE_STATUS status;
  EXPECT_EQ(DWORD{ERROR_SERVICE_ALREADY_RUNNING}, Error(StartServiceW(service.Get(), 0, nullptr)));

  CComPtr<IAtlTestService> object;
  ASSERT_EQ(S_OK, Activate(object));
  ASSERT_EQ(S_OK, object->put_Value(42));
  CComPtr<IAtlTestService> again;
  ASSERT_EQ(S_OK, Activate(again));  // the singleton
  LONG value = 0, pid = 0;
  EXPECT_EQ(S_OK, again->get_Value(&value));
  EXPECT_EQ(42, value);
  BSTR account = nullptr;
  ASSERT_EQ(S_OK, object->get_Identity(&account));
  EXPECT_EQ(u"TARVEL\\svcuser", std::u16string(account));
  SysFreeString(account);
  ASSERT_EQ(S_OK, object->get_ProcessId(&pid));
  EXPECT_EQ(static_cast<DWORD>(pid), Status(service.Get()).dwProcessId);

  EXPECT_EQ(DWORD{ERROR_SUCCESS}, Error(ControlService(service.Get(), 200, &status)));  // unknown: logged
  // While it stops, past the revocation of its class objects, the process
  // still answers an activation: that it is stopping.
  Steer(u"HoldStop", 1);
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForCheckPoint(service.Get()));
  CComPtr<IAtlTestService> late;
  EXPECT_EQ(CO_E_SERVER_STOPPING, Activate(late));
  Steer(u"HoldStop", 0);
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  EXPECT_EQ(DWORD{S_OK}, Status(service.Get()).dwWin32ExitCode);
  EXPECT_EQ((std::vector<std::string>{"Service started", "Bad service request", "Service stopped"}), ServiceEvents(3));
  // The next test activates afresh: the stopped process (slow to end under a
  // sanitizer) has gone first.
  const auto gone = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return !stat.good() || paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0;
  };
  for (int i = 0; i < 1200 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gone());
}

TEST_F(AtlServiceTest, ActivationStartsTheServiceOrAnswersWhyItCannot) {
  AddServiceLogonAccount(u"svcuser", u"Pass word 1");
  ASSERT_EQ(S_OK, Register("/Service"));
  ScHandle service = Open(kName);
  struct Case {
    const char16_t* password;
    DWORD start;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"wrong", SERVICE_DEMAND_START, HRESULT_FROM_WIN32(ERROR_SERVICE_LOGON_FAILED)},
      {u"Pass word 1", SERVICE_DISABLED, HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED)},
      {u"Pass word 1", SERVICE_DEMAND_START, S_OK},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, c.start, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, u"TARVEL\\svcuser", c.password, nullptr));
    CComPtr<IAtlTestService> object;
    EXPECT_EQ(c.expected, Activate(object));
  }
  // Its class objects serve before it reports running.
  EXPECT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));

  // Killed: its clients' calls fail at once, and the next activation starts it again.
  CComPtr<IAtlTestService> object;
  ASSERT_EQ(S_OK, Activate(object));
  LONG pid = 0;
  ASSERT_EQ(S_OK, object->get_ProcessId(&pid));
  ASSERT_EQ(0, kill(pid, SIGKILL));
  LONG value = 0;
  const HRESULT dead = object->get_Value(&value);
  EXPECT_TRUE(dead == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || dead == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED))
      << std::hex << dead;
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  EXPECT_EQ(DWORD{ERROR_PROCESS_ABORTED}, Status(service.Get()).dwWin32ExitCode);
  CComPtr<IAtlTestService> restarted;
  ASSERT_EQ(S_OK, Activate(restarted));
  LONG newPid = 0;
  ASSERT_EQ(S_OK, restarted->get_ProcessId(&newPid));
  EXPECT_NE(pid, newPid);
}

TEST_F(AtlServiceTest, AServiceReportedStoppedIsStartedAnewWhileItsProcessStillEnds) {
  ASSERT_EQ(S_OK, Register("/Service"));
  CComPtr<IAtlTestService> object;
  ASSERT_EQ(S_OK, Activate(object));
  LONG pid = 0;
  ASSERT_EQ(S_OK, object->get_ProcessId(&pid));
  ScHandle service = Open(kName);
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  // Stopped, its process lives on past the report, its class objects revoked.
  Steer(u"HoldExit", 1);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  ASSERT_EQ(0, kill(pid, 0));
  // Let go, it ends while the activation asks it and starts the next one.
  Steer(u"HoldExit", 0);
  CComPtr<IAtlTestService> again;
  ASSERT_EQ(S_OK, Activate(again));
  LONG newPid = 0;
  ASSERT_EQ(S_OK, again->get_ProcessId(&newPid));
  EXPECT_NE(pid, newPid);
  EXPECT_EQ(DWORD{SERVICE_RUNNING}, Status(service.Get()).dwCurrentState);
}

TEST_F(AtlServiceTest, RegisteringOverARunningServiceWaitsUntilItHasStopped) {
  ASSERT_EQ(S_OK, Register("/Service"));
  Steer(u"SlowStop", 400);
  ASSERT_TRUE(StartServiceW(Open(kName).Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(Open(kName).Get(), SERVICE_RUNNING));
  ASSERT_EQ(S_OK, Register("/Service"));
  ScHandle service = Open(kName);
  ASSERT_TRUE(service);  // a new record, not one marked for deletion
  EXPECT_EQ(DWORD{SERVICE_STOPPED}, Status(service.Get()).dwCurrentState);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  EXPECT_EQ((std::vector<std::string>{"Service started", "Service stopped", "Service started"}), ServiceEvents(3));
}

TEST_F(AtlServiceTest, OutsideTheManagerItFailsAndWithoutLocalServiceItIsAPlainLocalServer) {
  ASSERT_EQ(S_OK, Register("/Service"));
  std::string output;
  EXPECT_EQ(DWORD{ERROR_FAILED_SERVICE_CONTROLLER_CONNECT}, ChildProcess::Run({kProgram}, {}, &output));

  ASSERT_EQ(S_OK, Register("/RegServer"));
  Steer(u"IdleTimeout", 1000);
  Steer(u"Pause", 0);
  LONG pid = 0;
  {
    CComPtr<IAtlTestService> object;
    ASSERT_EQ(S_OK, Activate(object));
    ASSERT_EQ(S_OK, object->get_ProcessId(&pid));
    EXPECT_EQ(S_OK, object->put_Value(7));
  }
  EXPECT_FALSE(Open(kName));
  // Idle once released: it ends by itself, without event-log entries.
  EXPECT_TRUE(EndsIdle(pid));
  EXPECT_TRUE(ServiceEvents().empty());
}

// A plain local server ends once idle, that is once its module's lock count
// is back to zero: a client killed while it held the class's object leaves no
// lock behind, and the client that stays is served on meanwhile.
TEST_F(AtlServiceTest, AKilledClientLeavesNoLockOnAPlainLocalServer) {
  ASSERT_EQ(S_OK, Register("/RegServer"));
  Steer(u"IdleTimeout", 1000);
  Steer(u"Pause", 0);
  LONG pid = 0;
  {
    CComPtr<IAtlTestService> object;
    ASSERT_EQ(S_OK, Activate(object));
    ASSERT_EQ(S_OK, object->get_ProcessId(&pid));
    ChildProcess holder({kProgram, "--hold-client"});
    ASSERT_EQ("held", holder.ReadLine().value_or(""));
    ASSERT_EQ(0, kill(holder.Pid(), SIGKILL));
    EXPECT_EQ(DWORD{0x80000000u | SIGKILL}, holder.Wait());
    EXPECT_EQ(S_OK, object->put_Value(8));
    LONG value = 0;
    EXPECT_EQ(S_OK, object->get_Value(&value));
    EXPECT_EQ(8, value);
  }
  const bool ended = EndsIdle(pid);
  EXPECT_TRUE(ended) << "the server still runs: a lock was left behind";
  if (!ended) kill(pid, SIGKILL);  // left running, it would hold the test runner's output
}

}  // namespace
}  // namespace qn::test
