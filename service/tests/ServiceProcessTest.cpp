// The service executable as its own process: what registration leaves in the
// registry, activation from other processes reaching its one control, a
// client that dies, and the stop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "CCountingProgressObserver.h"
#include "CTarvelMailbox.h"
#include "CTarvelProgress.h"
#include "Guid.h"
#include "MachineRoot.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "TempMachineRoot.h"
#include "WideString.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("service-process");

constexpr const char16_t* kAppId = u"{574AF52F-55D5-4659-A256-AEB8D522CE4D}";
constexpr const char16_t* kLibId = u"{42946C77-6CDC-4AE4-9EEC-33E6EFA2B6A2}";
constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit
  std::string output;
};

// Runs a program of the build to its end, with this root.
Outcome RunProgram(const std::string& commandLine) {
  Outcome outcome;
  FILE* pipe = popen(("exec " + commandLine).c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) outcome.output += buffer.data();
  const int status = pclose(pipe);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

std::string Command(const char* program, const std::string& arguments) {
  std::string line = program;
  line += ' ';
  line += arguments;
  return line;
}
std::string Client(const std::string& arguments) { return Command(QN_SERVICE_TEST_CLIENT, arguments); }
std::string Service(const std::string& arguments) { return Command(QN_QNTARV, arguments); }

std::optional<std::u16string> ClassesString(const std::u16string& key, const char16_t* name) {
  std::array<char16_t, 512> data{};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::u16string(data.data());
}

bool ClassesKeyExists(const std::u16string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// Stops the service of this root and waits until it has gone.
bool StopService() { return qn::test::StopService(QN_QNTARV, kRoot->Path()); }

std::vector<std::u16string> MailboxKeys(ITarvelMailboxList* list) {
  std::vector<std::u16string> keys;
  CComPtr<IUnknown> unknown;
  CComQIPtr<IEnumVARIANT> items;
  if (FAILED(list->get__NewEnum(&unknown)) || !(items = unknown)) return keys;
  CComVariant item;
  while (items->Next(1, &item, nullptr) == S_OK) {
    CComQIPtr<ITarvelMailbox> mailbox(item.pdispVal);
    CComBSTR key;
    if (mailbox && SUCCEEDED(mailbox->get_Key(&key))) keys.emplace_back(key.View());
    item.Clear();
  }
  return keys;
}

// Starts a client that holds a mailbox of that name and observers until it
// is killed: its output, to close once it has been killed, and its pid.
// Nothing when it did not get as far.
FILE* StartHolder(const std::string& name, int& pid) {
  FILE* holder = popen(("exec " + Client("hold " + name)).c_str(), "r");
  if (!holder) return nullptr;
  std::array<char, 64> line{};
  if (fgets(line.data(), line.size(), holder) && std::sscanf(line.data(), "held %d", &pid) == 1) return holder;
  pclose(holder);
  return nullptr;
}

// The descriptors process `pid` has open.
size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  return ec ? 0 : static_cast<size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// The threads of process `pid`.
std::set<pid_t> Threads(pid_t pid) {
  std::set<pid_t> threads;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  return threads;
}

// The progress notifier threads of process `pid`, told by their name from the
// threads that serve calls, which start whenever calls come faster than they
// are served.
std::set<pid_t> NotifierThreads(pid_t pid) {
  std::set<pid_t> notifiers;
  for (const pid_t tid : Threads(pid)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (std::getline(in, name) && name == CTarvelProgress::kNotifierThreadName) notifiers.insert(tid);
  }
  return notifiers;
}

// How often thread `tid` of `pid` has gone to sleep of its own accord; 0 once
// it has gone.
unsigned long Sleeps(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY})
      ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(library));
    ASSERT_EQ(0, RunProgram(Service("/RegServer")).status);
    // The service waits this long for a client's sink to answer.
    std::filesystem::create_directories(kRoot->Path() / "machine");
    std::ofstream(kRoot->Path() / "machine" / "client-call-timeout-ms") << "1000\n";
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &product, nullptr));
    RegCloseKey(product);
  }

  // The server that activation started goes with the suite.
  static void TearDownTestSuite() { StopService(); }

  void SetUp() override {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                     reinterpret_cast<void**>(&m_control)));
  }

  CComPtr<ITarvelControl> m_control;
};

TEST(ServiceRegistrationTest, RegServerWritesTheClassesTheAppIdAndTheTypeLibraryAndUnregServerRemovesThem) {
  struct Class {
    CLSID clsid;
    const char16_t* progId;
    bool programmable;
  };
  const std::vector<Class> classes = {
      {CLSID_TarvelControl, u"Qn.TarvelControl", true},
      {CLSID_TarvelConfig, u"Qn.TarvelConfig", true},
      {CLSID_ServiceContextClassFactory, u"Qn.ServiceContextClassFactory", true},
      {CLSID_TarvelMailboxList, u"Qn.TarvelMailboxList", true},
      {CLSID_TarvelMailbox, u"Qn.TarvelMailbox", true},
      {CLSID_TarvelServer, u"Qn.TarvelServer", true},
      {CLSID_TarvelServerList, u"Qn.TarvelServerList", true},
      {CLSID_TarvelFolderList, u"Qn.TarvelFolderList", true},
      {CLSID_TarvelFolder, u"Qn.TarvelFolder", true},
      {CLSID_TarvelControlObserver, u"Qn.TarvelControlObserver", true},
      {CLSID_TarvelProgress, u"Qn.TarvelProgress", true},
      {CLSID_TarvelProgressObserver, u"Qn.TarvelProgressObserver", false},
  };
  const std::u16string executable = qn::ToUtf16(std::filesystem::canonical(QN_QNTARV).string());
  ASSERT_EQ(0, RunProgram(Service("-regserver")).status);
  for (const Class& c : classes) {
    const std::u16string clsid = qn::GuidToString(c.clsid);
    const std::u16string key = u"CLSID\\" + clsid;
    SCOPED_TRACE(qn::ToUtf8(c.progId));
    EXPECT_EQ(executable, ClassesString(key + u"\\LocalServer32", nullptr));
    EXPECT_EQ(kAppId, ClassesString(key, u"AppID"));
    EXPECT_EQ(kLibId, ClassesString(key + u"\\TypeLib", nullptr));
    EXPECT_EQ(c.programmable, ClassesKeyExists(key + u"\\Programmable"));
    for (const std::u16string& progId : {std::u16string(c.progId), c.progId + std::u16string(u".1")})
      EXPECT_EQ(clsid, ClassesString(progId + u"\\CLSID", nullptr)) << qn::ToUtf8(progId);
  }
  EXPECT_EQ(u"QnTarv", ClassesString(std::u16string(u"AppID\\") + kAppId, nullptr));
  EXPECT_EQ(std::nullopt, ClassesString(std::u16string(u"AppID\\") + kAppId, u"LocalService"));
  EXPECT_EQ(kAppId, ClassesString(u"AppID\\QnTarv.EXE", u"AppID"));
  EXPECT_EQ(executable, ClassesString(std::u16string(u"TypeLib\\") + kLibId + u"\\1.0\\0\\win32", nullptr));

  // "RegServer" decides when it comes first, also with "Service" before it.
  ASSERT_EQ(0, RunProgram(Service("/Service /UNREGSERVER /RegServer")).status);
  for (const Class& c : classes) {
    EXPECT_FALSE(ClassesKeyExists(u"CLSID\\" + qn::GuidToString(c.clsid))) << qn::ToUtf8(c.progId);
    EXPECT_FALSE(ClassesKeyExists(c.progId)) << qn::ToUtf8(c.progId);
  }
  for (const std::u16string& key : {std::u16string(u"AppID\\") + kAppId, std::u16string(u"AppID\\QnTarv.EXE"),
                                    std::u16string(u"TypeLib\\") + kLibId})
    EXPECT_FALSE(ClassesKeyExists(key)) << qn::ToUtf8(key);
  ASSERT_EQ(0, RunProgram(Service("/RegServer")).status);
}

TEST_F(ServiceProcessTest, ClientsInTwoProcessesShareOneControl) {
  ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(static_cast<ProcessingStatus>(7)));
  const Outcome read = RunProgram(Client("get-public-folders"));
  EXPECT_EQ(0, read.status);
  EXPECT_EQ("7\n", read.output);

  EXPECT_EQ(0, RunProgram(Client("add-mailbox FromAnotherProcess")).status);
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  const std::vector<std::u16string> keys = MailboxKeys(mailboxes);
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), u"FromAnotherProcess"));
  ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(PSNotChecked));
}

TEST_F(ServiceProcessTest, LateBoundCallsByNameReachTheControl) {
  CComQIPtr<IDispatch> dispatch(m_control);
  ASSERT_TRUE(dispatch);
  struct Case {
    const char16_t* name;
    DISPID expected;
  };
  for (const Case& c : {Case{u"ContinuousMode", 11}, Case{u"PublicFoldersSelectedForProcessing", 14}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << qn::ToUtf8(c.name);
    EXPECT_EQ(c.expected, id) << qn::ToUtf8(c.name);
  }
  // ContinuousMode = FALSE by name, read back through the interface.
  LPOLESTR name[] = {const_cast<LPOLESTR>(u"ContinuousMode")};
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id));
  CComVariant value(false);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(S_OK,
            dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));
  VARIANT_BOOL continuous = VARIANT_TRUE;
  EXPECT_EQ(S_OK, m_control->get_ContinuousMode(&continuous));
  EXPECT_EQ(VARIANT_FALSE, continuous);
  CComVariant result;
  DISPPARAMS none{};
  ASSERT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                   nullptr));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_FALSE, result.boolVal);
  ASSERT_EQ(S_OK, m_control->put_ContinuousMode(VARIANT_TRUE));
}

// An item made in a client would go when the client goes; the list refuses it.
TEST_F(ServiceProcessTest, AMailboxOfAClientIsRefused) {
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  CComObject<CTarvelMailbox>* made = nullptr;
  ASSERT_EQ(S_OK, CComObject<CTarvelMailbox>::CreateInstance(&made));
  CComPtr<ITarvelMailbox> local(made);
  ASSERT_EQ(S_OK, local->put_Key(CComBSTR(u"Local")));
  EXPECT_EQ(E_INVALIDARG, mailboxes->AddItem(local));
  EXPECT_EQ(E_POINTER, mailboxes->AddItem(nullptr));
  CComPtr<ITarvelMailbox> found;
  EXPECT_EQ(S_OK, mailboxes->get_Item(CComBSTR(u"Local"), &found));
  EXPECT_EQ(nullptr, found.p);
}

// A client killed while it holds a list, an item and an observer: the service
// lets them go, and the other clients are served and notified as before.
TEST_F(ServiceProcessTest, AKilledClientDoesNotStopTheOthers) {
  int pid = 0;
  FILE* holder = StartHolder("Held", pid);
  ASSERT_NE(nullptr, holder);
  CComPtr<ITarvelProgress> progress;
  ASSERT_EQ(S_OK, m_control->get_Progress(&progress));
  CComPtr<CCountingProgressObserver> observer = CCountingProgressObserver::Make();
  ULONG connection = 0;
  ASSERT_EQ(S_OK, progress->Observe(observer, &connection));
  ASSERT_EQ(0, kill(pid, SIGKILL));
  pclose(holder);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(S_OK, progress->BumpPosition(1));
    EXPECT_TRUE(observer->WaitForCalls(round)) << "round " << round;
  }
  EXPECT_EQ(S_OK, progress->Unobserve(connection));
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  CComPtr<ITarvelMailbox> held;
  EXPECT_EQ(S_OK, mailboxes->get_Item(CComBSTR(u"Held"), &held));
  EXPECT_EQ(0, RunProgram(Client("add-mailbox AfterTheKill")).status);
}

// The progress object of a fresh server with its observers in this process:
// ids from 1 in order, a burst of changes made while the notifier is inside a
// call costs the observer one call after the burst, and a notifier thread
// runs exactly while observers exist.
TEST_F(ServiceProcessTest, ProgressObserversInAnotherProcess) {
  m_control.Release();
  ASSERT_TRUE(StopService());
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&m_control)));
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);
  CComPtr<ITarvelProgress> progress;
  ASSERT_EQ(S_OK, m_control->get_Progress(&progress));
  // Every registration ends the notifier and starts one when observers are
  // left: runs `call` and returns the notifier threads that it started. The
  // threads that serve calls are not counted: the pool starts one whenever
  // no thread of it is idle, which a loaded machine makes happen at any call.
  pid_t notifier = 0;
  const auto registration = [&](const std::function<void()>& call) {
    const std::set<pid_t> was = NotifierThreads(service);
    call();
    std::set<pid_t> now = NotifierThreads(service);
    std::vector<pid_t> started;
    std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(started));
    // The ended thread's handle is signalled just before the thread leaves
    // the process; the bound only guards against a hang.
    bool gone = notifier == 0 || !now.contains(notifier);
    for (int i = 0; i < 2000 && !gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = NotifierThreads(service);
      gone = !now.contains(notifier);
    }
    EXPECT_TRUE(gone) << "notifier " << notifier << " still runs";
    // Never two notifiers at once: what runs now is what the call started.
    EXPECT_EQ(std::set<pid_t>(started.begin(), started.end()), now);
    notifier = started.size() == 1 ? started.front() : 0;
    return started.size();
  };
  // Returns once the notifier has slept `count` more times (each 20 ms wait
  // is one sleep at least), within a bound that only guards against a hang.
  const auto waitForSleeps = [&](unsigned long count) {
    const unsigned long until = Sleeps(service, notifier) + count;
    for (int i = 0; i < 2000 && Sleeps(service, notifier) < until; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };

  std::vector<CComPtr<CCountingProgressObserver>> observers;
  for (ULONG expected = 1; expected <= 3; ++expected) {
    observers.push_back(CCountingProgressObserver::Make());
    ULONG id = 0;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(1u, registration([&] { hr = progress->Observe(observers.back(), &id); }));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(expected, id);
    if (expected > 1) continue;
    // The burst runs inside the call its first change caused, while the
    // notifier cannot tick; the one call after it sees all of it.
    ULONG seen[3] = {};
    observers[0]->DuringNextCall([&] {
      progress->put_Max(10);
      progress->put_Position(1);
      progress->put_Mailboxes(0);
      observers[0]->DuringNextCall([&] {
        progress->get_Max(&seen[0]);
        progress->get_Position(&seen[1]);
        progress->get_Mailboxes(&seen[2]);
      });
    });
    ASSERT_EQ(S_OK, progress->put_Max(3));
    ASSERT_TRUE(observers[0]->WaitForCalls(2));
    waitForSleeps(10);
    EXPECT_EQ(2, observers[0]->Calls());
    EXPECT_EQ(10u, seen[0]);
    EXPECT_EQ(1u, seen[1]);
    EXPECT_EQ(0u, seen[2]);
  }
  ASSERT_EQ(S_OK, progress->BumpPosition(1));
  for (size_t i = 0; i < observers.size(); ++i) EXPECT_TRUE(observers[i]->WaitForCalls(i == 0 ? 3 : 1)) << i;

  struct Case {
    ULONG id;
    HRESULT expected;
    size_t started;  // a new notifier while observers are left
  };
  for (const Case& c :
       {Case{99, E_INVALIDARG, 1}, Case{1, S_OK, 1}, Case{1, E_INVALIDARG, 1}, Case{3, S_OK, 1}, Case{2, S_OK, 0}}) {
    SCOPED_TRACE(c.id);
    HRESULT hr = S_OK;
    EXPECT_EQ(c.started, registration([&] { hr = progress->Unobserve(c.id); }));
    EXPECT_EQ(c.expected, hr);
  }
  EXPECT_EQ(0, notifier);
}

// Clients killed one after another while each observes the control and its
// progress: their observers stay registered, but what their connections held
// in the service (socket, wake-up descriptor) goes with them, so a service
// that outlives many such clients does not run out of descriptors.
TEST_F(ServiceProcessTest, KilledClientsLeaveNoDescriptorsInTheService) {
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);
  const auto killHolder = [](const std::string& name) {
    int pid = 0;
    FILE* holder = StartHolder(name, pid);
    if (!holder) return false;
    kill(pid, SIGKILL);
    pclose(holder);
    return true;
  };
  // Whatever the first kill opens for good (a log, a pool thread's wake-up
  // descriptor) is counted in the baseline.
  ASSERT_TRUE(killHolder("DescriptorsFirst"));
  // The service learns of each death from its socket, asynchronously, and
  // no event of its own tells another process: the count is looked at until
  // it holds, within a generous bound.
  const auto countWhen = [&](const std::function<bool(size_t)>& done) {
    size_t count = OpenDescriptors(service);
    for (int i = 0; i < 300 && !done(count); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      count = OpenDescriptors(service);
    }
    return count;
  };
  size_t last = 0;
  const size_t baseline = countWhen([&](size_t count) { return std::exchange(last, count) == count; });
  constexpr int kKills = 8;
  for (int i = 0; i < kKills; ++i) ASSERT_TRUE(killHolder("Descriptors" + std::to_string(i)));
  // Two descriptors each dead client would keep; a little room for the pool.
  const size_t after = countWhen([&](size_t count) { return count <= baseline + 2; });
  EXPECT_LE(after, baseline + 2) << "descriptors before " << baseline << ", after " << kKills << " kills " << after;
}

// A client killed with SIGKILL in the middle of a switch it made, while the
// service calls its observer: the switch ends, and the same service process
// goes on serving and telling the others, with what the client added kept.
TEST_F(ServiceProcessTest, AClientKilledInTheMiddleOfACallLeavesTheServiceSound) {
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);
  FILE* client = popen(("exec " + Client("switch-mid-call MidCall")).c_str(), "r");
  ASSERT_NE(nullptr, client);
  std::array<char, 64> line{};
  int pid = 0;
  const bool inCall = fgets(line.data(), line.size(), client) && std::sscanf(line.data(), "in call %d", &pid) == 1;
  if (inCall) kill(pid, SIGKILL);
  pclose(client);
  ASSERT_TRUE(inCall) << line.data();

  // A switch of this client, bounded: the control is not left locked.
  std::future<HRESULT> switched = std::async(std::launch::async, [&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = m_control->put_Active(1);
    CoUninitialize();
    return hr;
  });
  ASSERT_EQ(std::future_status::ready, switched.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(S_OK, switched.get());
  CComPtr<ITarvelProgress> progress;
  ASSERT_EQ(S_OK, m_control->get_Progress(&progress));
  CComPtr<CCountingProgressObserver> observer = CCountingProgressObserver::Make();
  ULONG connection = 0;
  ASSERT_EQ(S_OK, progress->Observe(observer, &connection));
  ASSERT_EQ(S_OK, progress->BumpPosition(1));
  EXPECT_TRUE(observer->WaitForCalls(1));
  EXPECT_EQ(S_OK, progress->Unobserve(connection));
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  const std::vector<std::u16string> keys = MailboxKeys(mailboxes);
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), u"MidCall"));
  EXPECT_EQ(0, RunProgram(Client("add-mailbox AfterTheKillMidCall")).status);
  // Still the process from before: activation would have hidden a crash.
  EXPECT_EQ(service, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
}

// A client stopped (SIGSTOP, not dead) while it observes the control: the
// service's call to its sink fails once the bound has passed, so a switch
// from another client still ends instead of waiting for it.
TEST_F(ServiceProcessTest, AStoppedClientHoldsASwitchOnlyForTheCallBound) {
  int pid = 0;
  FILE* holder = StartHolder("Stopped", pid);
  ASSERT_NE(nullptr, holder);
  ASSERT_EQ(0, kill(pid, SIGSTOP));
  // Any value but TRUE while processing is off runs the switch-off again,
  // which tells every observer.
  std::future<HRESULT> switched = std::async(std::launch::async, [&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = m_control->put_Active(1);
    CoUninitialize();
    return hr;
  });
  // Far longer than the bound, and shorter than the service's own 30 s.
  const bool ended = switched.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  kill(pid, SIGCONT);
  kill(pid, SIGKILL);
  pclose(holder);
  EXPECT_TRUE(ended) << "the switch waited for the stopped client";
  EXPECT_EQ(S_OK, switched.get());
  VARIANT_BOOL active = VARIANT_TRUE;
  EXPECT_EQ(S_OK, m_control->get_Active(&active));
  EXPECT_EQ(VARIANT_FALSE, active);
}

// Stopping the server releases the control after the stop step: the daily
// log then holds every transaction recorded before, a pending one included.
TEST_F(ServiceProcessTest, AStoppedServiceWritesOutItsDailyLog) {
  CComPtr<ITVLogging> logging;
  CComPtr<ITransactionLogger> logger;
  CComBSTR fileName;
  ASSERT_EQ(S_OK, m_control->get_Logging(&logging));
  ASSERT_EQ(S_OK, logging->get_TransactionLogger(&logger));
  ASSERT_TRUE(logger);
  ASSERT_EQ(S_OK, logger->get_FileName(&fileName));
  const std::filesystem::path log = qn::MapWindowsPath(fileName.View());
  std::filesystem::create_directories(log.parent_path());
  ASSERT_EQ(S_OK, m_control->LoadConfiguration());
  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&manager));
  const std::vector<std::pair<const char16_t*, TransactionStatus>> recorded = {
      {u"Finished before the stop", TSComplete}, {u"Still going at the stop", TSInProgress}};
  for (const auto& [title, status] : recorded) {
    CComPtr<IQnTransaction> transaction;
    ASSERT_EQ(S_OK, manager->StartTransaction(&transaction));
    ASSERT_EQ(S_OK, transaction->put_Title(CComBSTR(std::u16string_view(title))));
    ASSERT_EQ(S_OK, transaction->put_Status(status));
  }
  manager.Release();
  logger.Release();
  logging.Release();
  m_control.Release();

  ASSERT_TRUE(StopService());
  std::ifstream in(log, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  for (const auto& [title, status] : recorded)
    EXPECT_NE(std::u16string::npos, text.find(title)) << qn::ToUtf8(title) << " is not in " << log;
  // The next activation starts the server again.
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&m_control)));
}

}  // namespace
