// Calls between two real processes: this test and RemotingTestServer, which
// serves the test classes as a local server (and, started with --client,
// plays a second client).
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "Com.h"
#include "CRtCallObserver.h"
#include "Directory.h"
#include "ForeignUser.h"
#include "Guid.h"
#include "LedgerlineLib.h"
#include "LocalServerLog.h"
#include "MachineRoot.h"
#include "OleAuto.h"
#include "PeerSecurity.h"
#include "ProxyCallFailures.h"
#include "RemotingFixture.h"
#include "RemotingHooks.h"
#include "RemotingLog.h"
#include "RtObserver.h"
#include "RtRefCounted.h"
#include "ServerOutput.h"
#include "ServiceManager.h"
#include "Sddl.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

using rt::DeleteValue;
using rt::Eventually;
using rt::Helper;
using rt::kAppIdMain;
using rt::kAppIdStarted;
using rt::MakeBstr;
using rt::Ptr;
using rt::RawConnect;
using rt::SetBinary;
using rt::Spawn;

class CRtObserver final : public RtObserver<CRtObserver> {
 public:
  STDMETHODIMP OnEvent(LONG value, IUnknown* source) override {
    thread = std::this_thread::get_id();
    this->value = value;
    // Calls back into the server, which holds its lock while it waits for us.
    Ptr<IRtTest> test;
    HRESULT hr = source->QueryInterface(IID_IRtTest, test.Out());
    if (SUCCEEDED(hr)) hr = test->Ping(&pings);
    return hr;
  }

  std::thread::id thread;
  LONG value = 0;
  LONG pings = 0;
};

// Called back while the server waits for it: gives a child of the server back
// and waits to see it gone before it answers.
class CRtReleasingObserver final : public RtObserver<CRtReleasingObserver> {
 public:
  CRtReleasingObserver(IRtTest* child, const std::function<LONG()>& liveObjects)
      : m_child(child), m_liveObjects(liveObjects) {}
  STDMETHODIMP OnEvent(LONG, IUnknown*) override {
    const LONG withChild = m_liveObjects();
    m_child->Release();
    released = Eventually([&] { return m_liveObjects() == withChild - 1; });
    return S_OK;
  }

  bool released = false;

 private:
  IRtTest* m_child;
  std::function<LONG()> m_liveObjects;
};

// A thread with an event loop, as a GUI thread has: it runs what is posted to
// it, in order, one item at a time.
class EventLoop {
 public:
  EventLoop() : m_thread([this] { Run(); }) {}
  ~EventLoop() {
    Post([this] { m_stop = true; });
    m_thread.join();
  }
  void Post(std::function<void()> work, bool incomingCall = false) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (incomingCall) ++m_incomingCalls;
    m_changed.notify_all();
  }
  template <class F>
  auto RunHere(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    Post([&task] { task(); });
    return result.get();
  }
  // False when `count` incoming calls have not been posted within a generous time.
  bool WaitForIncomingCalls(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_incomingCalls >= count; });
  }
  std::thread::id Id() const { return m_thread.get_id(); }

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    while (!m_stop) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_queue.empty(); });
        work = std::move(m_queue.front());
        m_queue.pop_front();
      }
      work();
    }
    CoUninitialize();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_queue;
  int m_incomingCalls = 0;
  bool m_stop = false;  // touched by the loop's thread only
  std::thread m_thread;
};

// Counts the transactions a transaction manager says were added.
class CCountingManagerObserver final
    : public RtSingleInterface<CCountingManagerObserver, IQnTransactionManagerObserver> {
 public:
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction*) override { return S_OK; }
  STDMETHODIMP put_AddedTransaction(IQnTransaction*) override {
    std::lock_guard lock(m_mutex);
    ++m_added;
    m_changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return S_OK; }

  // False when `count` additions have not come within a generous time.
  bool WaitForAdded(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_added >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_added = 0;
};

TEST_F(RemotingTest, ActivationStartsTheServerAndTwoClientsReachOneSingleton) {
  // Not running yet: activation starts it from LocalServer32 and waits for it.
  Ptr<IRtTest> started;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, started.Out()));
  LONG pings = 0;
  EXPECT_EQ(S_OK, started->Ping(&pings));
  EXPECT_EQ(1, pings);

  // A server whose class objects are revoked answers that it is stopping;
  // once it has gone a new activation starts a new server in its place.
  EXPECT_EQ(S_OK, started->Quit());
  Ptr<IRtTest> successor;
  HRESULT activated = S_OK;
  ASSERT_TRUE(Eventually([&] {
    activated = CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, successor.Out());
    EXPECT_TRUE(activated == S_OK || activated == CO_E_SERVER_STOPPING) << std::hex << activated;
    return activated == S_OK;
  }));
  EXPECT_EQ(S_OK, successor->Ping(&pings));
  EXPECT_EQ(1, pings);
  EXPECT_EQ(S_OK, successor->Quit());

  // Once it is gone, calls fail at once with the RPC codes.
  HRESULT hr = S_OK;
  ASSERT_TRUE(Eventually([&] { return FAILED(hr = started->Ping(&pings)); }));
  EXPECT_TRUE(hr == RPC_S_SERVER_UNAVAILABLE_HR || hr == RPC_S_CALL_FAILED_HR) << std::hex << hr;
  EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE_HR, started->Ping(&pings));
  // The successor goes too, before the next test activates the class: until
  // then it would answer that it is stopping.
  ASSERT_TRUE(Eventually([&] { return FAILED(successor->Ping(&pings)); }));

  Ptr<IRtTest> singleton;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtSingleton, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, singleton.Out()));
  EXPECT_EQ(S_OK, singleton->put_Value(5));
  Helper other = Spawn({"--client", "set-singleton", "42"}, {});
  EXPECT_EQ("00000000", other.ReadLine());
  EXPECT_EQ(0, other.Wait());
  LONG value = 0;
  EXPECT_EQ(S_OK, singleton->get_Value(&value));
  EXPECT_EQ(42, value);
}

// The process of the test server started by activation in this root; 0 when none.
pid_t StartedServerPid() {
  const std::filesystem::path program = std::filesystem::canonical(QN_REMOTING_TEST_SERVER);
  const std::string root = "TARVEL_ROOT=" + qn::GetMachineRoot().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != program || ec) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary),
        environ(entry.path() / "environ", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    const std::string environment =
        '\0' + std::string((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (arguments.find("-Embedding") != std::string::npos && environment.find('\0' + root + '\0') != std::string::npos)
      return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  return 0;
}

// A connection found alive, or made to a server this activation started,
// that ends before the class request goes out on it, as when its server has
// just ended or been stopped: activation goes again and reaches the class (a
// server started anew where it had gone), never answering that the server
// was unavailable or failed to start.
TEST_F(RemotingTest, ActivationGoesAgainWhenTheServerEndsBetweenFindingItAndAskingIt) {
  struct Case {
    const char* name;
    CLSID clsid;
    bool running;  // a server of the class runs before
    bool quit;     // the server itself ends, else the connection is closed
  };
  for (const Case& c : {Case{"the connection closed", CLSID_RtSingleton, true, false},
                        Case{"the server ended", CLSID_RtStarted, true, true},
                        Case{"the connection to the server started closed", CLSID_RtStarted, false, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.running || StartedServerPid() == 0);
    Ptr<IRtTest> first;
    if (c.running) {
      ASSERT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, first.Out()));
    }
    int asked = 0;
    qn::SetActivationRequestHookForTesting([&](const std::function<void()>& close) {
      if (asked++ > 0) return;
      if (!c.quit) return close();
      EXPECT_EQ(S_OK, first->Quit());
      EXPECT_TRUE(Eventually([] { return StartedServerPid() == 0; }));
    });
    Ptr<IRtTest> again;
    const HRESULT hr = CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, again.Out());
    qn::SetActivationRequestHookForTesting(nullptr);
    EXPECT_EQ(S_OK, hr) << std::hex << hr;
    EXPECT_EQ(2, asked);
    ASSERT_NE(nullptr, again.p);
    LONG pings = 0;
    EXPECT_EQ(S_OK, again->Ping(&pings));
    // The next test activates afresh.
    if (c.clsid == CLSID_RtStarted) {
      EXPECT_EQ(S_OK, again->Quit());
      EXPECT_TRUE(Eventually([] { return StartedServerPid() == 0; }));
    }
  }
}

TEST_F(RemotingTest, AStartedServerReadsNothingOfItsActivatorAndWritesIntoItsLog) {
  // Holding this process's streams, a server outliving it would keep whoever
  // reads them waiting.
  Ptr<IRtTest> started;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, started.Out()));
  const pid_t pid = StartedServerPid();
  ASSERT_NE(0, pid);
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::filesystem::path log = qn::LocalServerLogFolder(qn::GetMachineRoot()) / "qn_com_remoting_test_server.log";
  EXPECT_EQ("/dev/null", std::filesystem::read_symlink(fds / "0"));
  EXPECT_EQ(log, std::filesystem::read_symlink(fds / "1"));
  EXPECT_EQ(log, std::filesystem::read_symlink(fds / "2"));
  EXPECT_EQ(S_OK, started->Quit());
  EXPECT_TRUE(Eventually([&] { return StartedServerPid() == 0; }));
  // What it wrote reaches the test's output before the root goes, once.
  std::ofstream(log, std::ios::app) << "a report of the server\n";
  testing::internal::CaptureStderr();
  qn::test::PassOnServerOutput(qn::GetMachineRoot());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("a report of the server"));
  EXPECT_FALSE(std::filesystem::exists(log));
}

// A server's or service's exit status tells its waiter nothing of a report
// at its end (its exit code is given before the leak check): the report in
// its output fails the test whose root it was started in.
TEST_F(RemotingTest, ASanitizerReportInAServersOrAServicesOutputFailsTheTest) {
  const std::filesystem::path root = qn::GetMachineRoot();
  const char* const reports[] = {"SUMMARY: AddressSanitizer: 904 byte(s) leaked in 1 allocation(s).\n",
                                 "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior x.cpp:1:2\n"};
  for (const std::filesystem::path& folder : {qn::LocalServerLogFolder(root), qn::ServiceLogFolder(root)}) {
    for (const char* report : reports) {
      SCOPED_TRACE(folder.string() + ": " + report);
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "reporting.log") << "==1==ERROR: a finding\n" << report;
      testing::internal::CaptureStderr();
      EXPECT_NONFATAL_FAILURE(qn::test::PassOnServerOutput(root), "a sanitizer reported in the output of reporting");
      testing::internal::GetCapturedStderr();
      std::filesystem::remove(folder / "reporting.log");
    }
  }
  // Output without a report passes on without a failure.
  std::ofstream(qn::ServiceLogFolder(root) / "reporting.log") << "Suppressions used:\n";
  qn::test::PassOnServerOutput(root);
  std::filesystem::remove(qn::ServiceLogFolder(root) / "reporting.log");
}

TEST_F(RemotingTest, TwoClientsStartingTheServerAtOnceReachOneServerAndOneSingleton) {
  Helper first = Spawn({"--client", "start"}, {});
  Helper second = Spawn({"--client", "start"}, {});
  std::vector<std::string> firstPings = {first.ReadLine(), second.ReadLine()};
  std::sort(firstPings.begin(), firstPings.end());
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), firstPings);  // one process counted both

  Ptr<IRtTest> started;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, started.Out()));
  LONG count = 0;
  EXPECT_EQ(S_OK, started->Ping(&count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(1, LiveObjects(started.p));
  EXPECT_EQ(S_OK, started->Quit());
  for (Helper* helper : {&first, &second}) {
    kill(helper->pid, SIGKILL);
    helper->Wait();
  }

  // A second server for an AppID that is served refuses to serve it.
  Helper secondServer = Spawn({}, {});
  const int status = secondServer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
}

TEST_F(RemotingTest, InterfacePointersTravelBothWaysAndComeHomeAsTheOriginal) {
  // This process's object goes to the server and comes back as itself.
  Ptr<IRtObserver> observer;
  observer.p = new CRtObserver();
  ASSERT_EQ(S_OK, m_test->Keep(observer.p));
  Ptr<IUnknown> back;
  ASSERT_EQ(S_OK, m_test->GiveBack(back.Put()));
  EXPECT_EQ(RtIdentity(observer.p), back.p);

  // The server's object comes to this process as a proxy and goes home as the original.
  Ptr<IRtTest> child;
  ASSERT_EQ(S_OK, m_test->CreateChild(child.Put()));
  ASSERT_NE(nullptr, child.p);
  EXPECT_EQ(S_OK, child->put_Value(3));
  VARIANT_BOOL same = VARIANT_FALSE;
  EXPECT_EQ(S_OK, m_test->IsLastChild(child.p, &same));
  EXPECT_EQ(VARIANT_TRUE, same);
  EXPECT_EQ(S_OK, m_test->Keep(child.p));
  Ptr<IUnknown> childBack;
  ASSERT_EQ(S_OK, m_test->GiveBack(childBack.Put()));
  EXPECT_EQ(RtIdentity(child.p), RtIdentity(childBack.p));  // one identity per remote object
  EXPECT_EQ(S_OK, m_test->Keep(nullptr));

  // A custom interface: a counted array in, an interface chosen by IID out.
  Ptr<IRtCustom> custom;
  ASSERT_EQ(S_OK, child->QueryInterface(IID_IRtCustom, custom.Out()));
  EXPECT_EQ(RtIdentity(child.p), RtIdentity(custom.p));
  BYTE data[] = {1, 2, 0, 250};
  DWORD sum = 0;
  EXPECT_EQ(S_OK, custom->Sum(4, data, &sum));
  EXPECT_EQ(253u, sum);
  Ptr<IRtTest> queried;
  EXPECT_EQ(S_OK, custom->Query(IID_IRtTest, queried.Out()));
  EXPECT_EQ(child.p, queried.p);
  LONG value = 0;
  EXPECT_EQ(S_OK, queried->get_Value(&value));
  EXPECT_EQ(3, value);

  // What the object does not implement: a clean E_NOINTERFACE, with or without a proxy here.
  constexpr IID kUnknownIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const IID* iid : {&IID_IRtObserver, &IID_IEnumVARIANT, &kUnknownIid}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, child->QueryInterface(*iid, &p));
    EXPECT_EQ(nullptr, p);
  }
  EXPECT_EQ(E_NOINTERFACE, custom->Query(IID_IRtObserver, queried.Out()));
}

TEST_F(RemotingTest, HResultsCrossUnchanged) {
  for (HRESULT hr : {S_OK, S_FALSE, static_cast<HRESULT>(0x00040005), E_FAIL, E_INVALIDARG, DISP_E_OVERFLOW,
                     static_cast<HRESULT>(0x80040201), E_ACCESSDENIED})
    EXPECT_EQ(hr, m_test->Fail(hr)) << std::hex << hr;
}

// A test's failures answer the chosen calls here; the server never sees them
// and their [out] values come back empty.
TEST_F(RemotingTest, InjectedFailuresAnswerTheChosenCallsWithoutSendingThem) {
  const struct {
    const char* interfaceName;
    const char* methodName;
    qn::FailureSpan span;
    unsigned count;
    const char* outcome;  // of five Ping calls: F failed, P passed
  } cases[] = {
      {"IRtTest", "Ping", qn::FailureSpan::kNextCalls, 2, "FFPPP"},
      {"IRtTest", "Ping", qn::FailureSpan::kNextCalls, 0, "PPPPP"},
      {"IRtTest", "Ping", qn::FailureSpan::kFromCall, 3, "PPFFF"},
      {"IRtTest", "Ping", qn::FailureSpan::kFromCall, 1, "FFFFF"},
      {"IDispatch", "Ping", qn::FailureSpan::kNextCalls, 1, "FPPPP"},
      {"IRtTest", "Echo", qn::FailureSpan::kFromCall, 1, "PPPPP"},
      {"IRtObserver", "Ping", qn::FailureSpan::kFromCall, 1, "PPPPP"},
  };
  for (const auto& c : cases) {
    qn::ClearProxyCallFailures();
    LONG before = 0;
    ASSERT_EQ(S_OK, m_test->Ping(&before));
    qn::FailProxyCalls(c.interfaceName, c.methodName, RPC_E_DISCONNECTED, c.span, c.count);
    std::string outcome;
    LONG passed = 0;
    for (int i = 0; i < 5; ++i) {
      LONG calls = -1;
      const HRESULT hr = m_test->Ping(&calls);
      outcome += hr == S_OK ? 'P' : 'F';
      if (hr == S_OK) {
        EXPECT_EQ(before + ++passed, calls) << c.interfaceName << "." << c.methodName;
      } else {
        EXPECT_EQ(RPC_E_DISCONNECTED, hr);
        EXPECT_EQ(0, calls);
      }
    }
    EXPECT_EQ(c.outcome, outcome) << c.interfaceName << "." << c.methodName << " " << c.count;
  }
  // Properties are chosen by their C++ names.
  qn::ClearProxyCallFailures();
  qn::FailProxyCalls("IRtTest", "put_Value", E_ACCESSDENIED, qn::FailureSpan::kFromCall, 1);
  EXPECT_EQ(E_ACCESSDENIED, m_test->put_Value(3));
  LONG value = 0;
  EXPECT_EQ(S_OK, m_test->get_Value(&value));
  qn::ClearProxyCallFailures();
  EXPECT_EQ(S_OK, m_test->put_Value(3));
}

TEST_F(RemotingTest, BstrsKeepEmbeddedNuls) {
  const std::u16string longText(100000, u'x');
  for (const std::u16string_view text : {std::u16string_view(u"a\0b", 3), std::u16string_view(u"\0", 1),
                                         std::u16string_view(), std::u16string_view(longText)}) {
    BSTR in = MakeBstr(text);
    BSTR out = nullptr;
    EXPECT_EQ(S_OK, m_test->Echo(in, &out));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(text, std::u16string_view(out, SysStringLen(out)));
    SysFreeString(in);
    SysFreeString(out);
  }
  BSTR out = MakeBstr(u"stale");
  SysFreeString(out);
  EXPECT_EQ(S_OK, m_test->Echo(nullptr, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(RemotingTest, VariantsOfEveryTypeTheSystemUsesCross) {
  Ptr<IRtObserver> observer;
  observer.p = new CRtObserver();
  SAFEARRAYBOUND bound{5, 0};
  SAFEARRAY* bytes = SafeArrayCreate(VT_UI1, 1, &bound);
  BYTE* data = nullptr;
  SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data));
  for (int i = 0; i < 5; ++i) data[i] = static_cast<BYTE>(i * 60);
  SafeArrayUnaccessData(bytes);

  struct Case {
    VARTYPE vt;
    std::function<void(VARIANT&)> set;
  };
  const std::vector<Case> cases = {
      {VT_EMPTY, [](VARIANT&) {}},
      {VT_NULL, [](VARIANT&) {}},
      {VT_I2, [](VARIANT& v) { v.iVal = -12345; }},
      {VT_I4, [](VARIANT& v) { v.lVal = -123456789; }},
      {VT_INT, [](VARIANT& v) { v.intVal = 77; }},
      {VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFF0u; }},
      {VT_I8, [](VARIANT& v) { v.llVal = -(1LL << 60); }},
      {VT_UI8, [](VARIANT& v) { v.ullVal = ~0ULL; }},
      {VT_R8, [](VARIANT& v) { v.dblVal = 3.25e-300; }},
      {VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }},
      {VT_DATE, [](VARIANT& v) { v.date = -1.25; }},
      {VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }},
      {VT_BSTR, [](VARIANT& v) { v.bstrVal = MakeBstr(std::u16string_view(u"x\0y", 3)); }},
      {VT_UNKNOWN,
       [&](VARIANT& v) {
         v.punkVal = observer.p;
         observer->AddRef();
       }},
      {VT_ARRAY | VT_UI1, [&](VARIANT& v) { SafeArrayCopy(bytes, &v.parray); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    VARIANT in;
    VariantInit(&in);
    in.vt = c.vt;
    c.set(in);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(S_OK, m_test->EchoVariant(in, &out));
    ASSERT_EQ(c.vt, out.vt);
    if (c.vt == VT_BSTR) {
      EXPECT_EQ(std::u16string_view(u"x\0y", 3), std::u16string_view(out.bstrVal, SysStringLen(out.bstrVal)));
    } else if (c.vt == VT_UNKNOWN) {
      EXPECT_EQ(RtIdentity(observer.p), out.punkVal);  // home again: the object itself
    } else if (c.vt == (VT_ARRAY | VT_UI1)) {
      ASSERT_EQ(1u, SafeArrayGetDim(out.parray));
      LONG upper = 0;
      SafeArrayGetUBound(out.parray, 1, &upper);
      ASSERT_EQ(4, upper);
      BYTE* got = nullptr;
      SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&got));
      EXPECT_EQ(0, std::memcmp(got, data, 5));
      SafeArrayUnaccessData(out.parray);
    } else {
      EXPECT_EQ(in.llVal, out.llVal);
    }
    VariantClear(&in);
    VariantClear(&out);
  }

  // [in, out] values come back changed; pure [out] values of several kinds.
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BSTR;
  a.bstrVal = MakeBstr(u"old");
  BSTR b = MakeBstr(u"b");
  LONG c = 21;
  EXPECT_EQ(S_OK, m_test->Swap(&a, &b, &c));
  EXPECT_EQ(VT_I4, a.vt);
  EXPECT_EQ(21, a.lVal);
  EXPECT_EQ(u"b!", std::u16string(b, SysStringLen(b)));
  EXPECT_EQ(42, c);
  SysFreeString(b);
  double d2 = 0;
  DATE when2 = 0;
  VARIANT_BOOL flag2 = VARIANT_TRUE;
  LONGLONG big2 = 0;
  EXPECT_EQ(S_OK, m_test->Numbers(1.5, 45000.5, VARIANT_TRUE, 1LL << 40, &d2, &when2, &flag2, &big2));
  EXPECT_EQ(3.0, d2);
  EXPECT_EQ(45001.5, when2);
  EXPECT_EQ(VARIANT_FALSE, flag2);
  EXPECT_EQ((1LL << 40) + 1, big2);

  // A byte SAFEARRAY as a parameter, and none.
  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(S_OK, m_test->Bytes(bytes, &copy));
  ASSERT_NE(nullptr, copy);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(bytes);

  // Kinds no interface of the system passes are refused before anything is
  // sent (arrays of strings or variants, by-reference values outside
  // IDispatch::Invoke, decimals), and the connection goes on.
  struct Refused {
    VARTYPE vt;
    VARTYPE elementVt;  // of the array, or VT_EMPTY
  };
  LONG refusedValue = 5;
  for (const Refused& r : std::vector<Refused>{{VT_ARRAY | VT_BSTR, VT_BSTR},
                                               {VT_ARRAY | VT_VARIANT, VT_VARIANT},
                                               {VT_BYREF | VT_I4, VT_EMPTY},
                                               {VT_DECIMAL, VT_EMPTY}}) {
    SCOPED_TRACE(r.vt);
    VARIANT in;
    VariantInit(&in);
    SAFEARRAYBOUND two{2, 0};
    if (r.elementVt != VT_EMPTY)
      in.parray = SafeArrayCreate(r.elementVt, 1, &two);
    else if (r.vt & VT_BYREF)
      in.plVal = &refusedValue;
    in.vt = r.vt;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(DISP_E_BADVARTYPE, m_test->EchoVariant(in, &out));
    EXPECT_EQ(VT_EMPTY, out.vt);
    if (r.elementVt != VT_EMPTY) SafeArrayDestroy(in.parray);  // plVal shares the union
  }
  LONG alive = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&alive));

  // IEnumVARIANT: an array filled by the callee, as far as it got.
  Ptr<IEnumVARIANT> items;
  ASSERT_EQ(S_OK, m_test->Items(3, items.Put()));
  VARIANT fetched[4];
  for (auto& v : fetched) VariantInit(&v);
  ULONG count = 0;
  EXPECT_EQ(S_FALSE, items->Next(4, fetched, &count));
  ASSERT_EQ(3u, count);
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(i, fetched[i].lVal);
  EXPECT_EQ(VT_EMPTY, fetched[3].vt);
}

TEST_F(RemotingTest, DispatchPointersCrossInVariants) {
  Ptr<IRtTest> child;
  ASSERT_EQ(S_OK, m_test->CreateChild(child.Put()));
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(S_OK, child->QueryInterface(IID_IDispatch, dispatch.Out()));

  // A dispatch pointer in a VARIANT goes home and comes back as the same proxy.
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_DISPATCH;
  in.pdispVal = dispatch.p;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(S_OK, m_test->EchoVariant(in, &out));
  ASSERT_EQ(VT_DISPATCH, out.vt);
  EXPECT_EQ(RtIdentity(child.p), RtIdentity(out.pdispVal));
  VariantClear(&out);
}

// Calls through a remote IDispatch, as script-like callers and events make them.
TEST_F(RemotingTest, LateBoundCallsCrossWithTheirByReferenceArguments) {
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(S_OK, m_test->QueryInterface(IID_IDispatch, dispatch.Out()));

  // Names: known ones, an unknown one, a second name the member does not have, none at all.
  struct NameCase {
    std::vector<const char16_t*> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  const std::vector<NameCase> nameCases = {
      {{u"Value"}, S_OK, {1}},
      {{u"swap"}, S_OK, {4}},
      {{u"NoSuchMember"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Echo", u"text"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
      {{}, S_OK, {}},
  };
  for (const NameCase& c : nameCases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* name : c.names) names.push_back(const_cast<LPOLESTR>(name));
    std::vector<DISPID> ids(c.names.size(), 12345);
    EXPECT_EQ(c.expected, dispatch->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                                  LOCALE_USER_DEFAULT, ids.data()));
    EXPECT_EQ(c.ids, ids);
  }
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, dispatch->GetIDsOfNames(IID_IRtTest, nullptr, 0, 0, nullptr));

  // A property put (named DISPID_PROPERTYPUT) and get.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 31;
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&value, &putId, 1, 1};
  EXPECT_EQ(S_OK, dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(31, result.lVal);

  // A BSTR with an embedded NUL by value, its echo as the result.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = MakeBstr(std::u16string_view(u"a\0b", 3));
  DISPPARAMS echo = {&text, nullptr, 1, 0};
  EXPECT_EQ(S_OK, dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &echo, &result, nullptr, nullptr));
  ASSERT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(std::u16string_view(u"a\0b", 3), std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
  VariantClear(&result);
  VariantClear(&text);

  // By-reference arguments (in reverse order, as Invoke takes them) come back changed.
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BSTR;
  a.bstrVal = MakeBstr(u"old");
  BSTR b = MakeBstr(u"b");
  LONG c = 21;
  VARIANT args[3];
  args[0].vt = VT_BYREF | VT_I4;
  args[0].plVal = &c;
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = &b;
  args[2].vt = VT_BYREF | VT_VARIANT;
  args[2].pvarVal = &a;
  DISPPARAMS swap = {args, nullptr, 3, 0};
  EXPECT_EQ(S_OK, dispatch->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, nullptr));
  EXPECT_EQ(VT_I4, a.vt);
  EXPECT_EQ(21, a.lVal);
  EXPECT_EQ(u"b!", std::u16string(b, SysStringLen(b)));
  EXPECT_EQ(42, c);
  SysFreeString(b);

  // Failures: the callee's HRESULT, a wrong argument count, an unknown member; the server goes on.
  VARIANT code;
  VariantInit(&code);
  code.vt = VT_I4;
  code.lVal = static_cast<LONG>(E_ACCESSDENIED);
  DISPPARAMS fail = {&code, nullptr, 1, 0};
  EXCEPINFO info{};
  UINT argErr = 99;
  EXPECT_EQ(E_ACCESSDENIED, dispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &fail, nullptr, &info, &argErr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, dispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info, &argErr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            dispatch->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
  UINT count = 0;
  EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
}

TEST_F(RemotingTest, ACallbackWhileTheServerHoldsALockIsServedWithoutDeadlock) {
  Ptr<IRtObserver> observer;
  auto* raw = new CRtObserver();
  observer.p = raw;
  EXPECT_EQ(S_OK, m_test->Notify(observer.p, 7));
  EXPECT_EQ(7, raw->value);
  EXPECT_GT(raw->pings, 0);
  // Served nested on the thread that waits for Notify, not on another thread.
  EXPECT_EQ(std::this_thread::get_id(), raw->thread);

  // Several clients at once: each callback reaches its own waiting thread.
  std::vector<std::thread> threads;
  std::atomic<int> served{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      Ptr<IRtObserver> own;
      auto* ownRaw = new CRtObserver();
      own.p = ownRaw;
      if (m_test->Notify(own.p, t) == S_OK && ownRaw->value == t && ownRaw->thread == std::this_thread::get_id())
        ++served;
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(4, served.load());
}

// A thread of a single-threaded apartment with a plain event loop behind the
// hook a Qt program installs through QtCallDispatcher.
TEST_F(RemotingTest, AnEventLoopThreadServesItsObjectsWhileItWaitsAndThroughItsLoopWhenIdle) {
  EventLoop loop;
  ASSERT_EQ(S_OK, loop.RunHere([&] {
    return qn::SetIncomingCallDispatcher([&](std::function<void()> work) { loop.Post(std::move(work), true); });
  }));
  Ptr<CRtCallObserver> nested, other;
  nested.p = new CRtCallObserver();
  other.p = new CRtCallObserver();
  // Waiting for NotifyBoth, the thread serves the nested call and the one the
  // server makes from another thread meanwhile.
  EXPECT_EQ(S_OK, loop.RunHere([&] { return m_test->NotifyBoth(nested.p, other.p); }));
  EXPECT_EQ(loop.Id(), nested->WaitForCall());
  EXPECT_EQ(loop.Id(), other->WaitForCall());

  // Idle, it is reached through its loop.
  Ptr<CRtCallObserver> idle;
  idle.p = new CRtCallObserver();
  // Handed out by the loop's thread: the object is that apartment's.
  ASSERT_EQ(S_OK, loop.RunHere([&] { return m_test->Keep(idle.p); }));
  LONG retries = -1;
  EXPECT_EQ(S_OK, m_test->CallFromAnotherThread(idle.p, -2, &retries));
  EXPECT_EQ(loop.Id(), idle->WaitForCall());
  EXPECT_TRUE(loop.WaitForIncomingCalls(1));
  EXPECT_EQ(S_OK, m_test->Keep(nullptr));
  loop.RunHere([] { return qn::SetIncomingCallDispatcher({}); });
}

TEST_F(RemotingTest, ADeadClientsReferencesAreReleasedAtOnce) {
  // The holder keeps four objects of the server. (Counted from when it is
  // ready: references that earlier tests gave back are let go asynchronously.)
  SettleEarlierReleases();
  Helper holder = Spawn({"--client", "hold"}, {});
  ASSERT_EQ("ready", holder.ReadLine());
  const LONG withHolder = LiveObjects(m_test.p);
  kill(holder.pid, SIGKILL);
  holder.Wait();
  EXPECT_TRUE(Eventually([&] { return LiveObjects(m_test.p) == withHolder - 4; })) << LiveObjects(m_test.p);
}

// The killed client held the server's objects, had the server hold one of its
// own (and one of the server's that came home), and was waiting in a call
// that answers with a new object only after the server has seen it die: that
// answer finds no one to hold it, so nothing of the client's stays exported
// or alive, and a second client goes on.
TEST_F(RemotingTest, ADeadClientLeavesNothingExportedEvenByACallThatEndsAfterItsDeath) {
  const auto exported = [&] {
    LONG count = -1;
    EXPECT_EQ(S_OK, m_test->get_Exported(&count));
    return count;
  };
  const auto atGate = [&](VARIANT_BOOL open) {
    LONG waiting = -1;
    EXPECT_EQ(S_OK, m_test->Gate(open, &waiting));
    return waiting;
  };
  SettleEarlierReleases();
  Helper holder = Spawn({"--client", "hold-in-call"}, {});
  ASSERT_EQ("ready", holder.ReadLine());
  ASSERT_TRUE(Eventually([&] { return atGate(VARIANT_FALSE) == 1; }));
  // Its object and three children; the one it waits in is alive until the call ends.
  const LONG exportedWithHolder = exported();
  const LONG liveWithHolder = LiveObjects(m_test.p);
  kill(holder.pid, SIGKILL);
  holder.Wait();
  // Not an assertion: the gate below must open even when this fails, or its
  // waiting call would spoil the next test.
  EXPECT_TRUE(Eventually([&] { return exported() == exportedWithHolder - 4; })) << exported();
  EXPECT_EQ(1, atGate(VARIANT_TRUE));
  EXPECT_TRUE(Eventually([&] {
    return LiveObjects(m_test.p) == liveWithHolder - 4 && exported() == exportedWithHolder - 4;
  })) << LiveObjects(m_test.p)
      << " alive, " << liveWithHolder << " with the holder; " << exported() << " exported";
  EXPECT_EQ(0, atGate(VARIANT_FALSE));

  Helper other = Spawn({"--client", "activate"}, {});
  EXPECT_EQ("00000000", other.ReadLine());
  EXPECT_EQ(0, other.Wait());
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
  // Its object goes when the server has read its release or its end, which
  // comes on its own connection, after this one's calls: the next test
  // counts from a server that has.
  EXPECT_TRUE(Eventually([&] { return LiveObjects(m_test.p) == liveWithHolder - 4; }));
}

// A release needs no answer, and either side may hold it back a little, but
// not until a call that waits meanwhile has ended.
TEST_F(RemotingTest, AReleaseReachesTheServerWhileACallOfEitherSideWaits) {
  const auto atGate = [&](VARIANT_BOOL open) {
    LONG waiting = -1;
    EXPECT_EQ(S_OK, m_test->Gate(open, &waiting));
    return waiting;
  };
  SettleEarlierReleases();
  // Made while the server itself waits for this process.
  IRtTest* child = nullptr;
  ASSERT_EQ(S_OK, m_test->CreateChild(&child));
  Ptr<CRtReleasingObserver> observer;
  observer.p = new CRtReleasingObserver(child, [&] { return LiveObjects(m_test.p); });
  EXPECT_EQ(S_OK, m_test->Notify(observer.p, 1));
  EXPECT_TRUE(observer->released);

  // Made by a client while another of its threads waits for the server.
  Helper client = Spawn({"--client", "release-in-call"}, {});
  ASSERT_EQ("ready", client.ReadLine());
  ASSERT_TRUE(Eventually([&] { return atGate(VARIANT_FALSE) == 1; }));
  const LONG withChild = LiveObjects(m_test.p);
  ASSERT_EQ(1, write(client.input, "\n", 1));
  ASSERT_EQ("released", client.ReadLine());
  EXPECT_TRUE(Eventually([&] { return LiveObjects(m_test.p) == withChild - 1; })) << LiveObjects(m_test.p);
  EXPECT_EQ(1, atGate(VARIANT_TRUE));
  close(client.input);
  EXPECT_EQ(0, client.Wait());
  EXPECT_EQ(0, atGate(VARIANT_FALSE));
}

TEST_F(RemotingTest, ATransactionManagerWithADeadObserverKeepsNotifyingTheOthers) {
  Ptr<IUnknown> unknown;
  ASSERT_EQ(S_OK, m_test->TransactionManager(unknown.Put()));
  Ptr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IQnTransactionManager, manager.Out()));
  Ptr<CCountingManagerObserver> observer;
  observer.p = new CCountingManagerObserver();
  ULONG connection = 0;
  ASSERT_EQ(S_OK, manager->Observe(observer.p, &connection));

  // A second client observes the same manager, and dies without a word.
  Helper other = Spawn({"--client", "observe-manager"}, {});
  ASSERT_EQ("ready", other.ReadLine());
  const auto start = [&] {
    Ptr<IQnTransaction> transaction;
    EXPECT_EQ(S_OK, manager->StartTransaction(transaction.Put()));
  };
  start();
  ASSERT_TRUE(observer->WaitForAdded(1));
  kill(other.pid, SIGKILL);
  other.Wait();

  // Each delivery to the dead observer fails at once instead of holding up
  // the notifier, so this observer hears of every transaction in good time.
  constexpr int kMore = 50;
  for (int i = 0; i < kMore; ++i) start();
  EXPECT_TRUE(observer->WaitForAdded(1 + kMore));
  EXPECT_EQ(S_OK, manager->Unobserve(connection));
}

TEST_F(RemotingTest, BadInputClosesThatConnectionWithAReasonAndTheServerGoesOn) {
  const auto frame = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> bytes(4);
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::memcpy(bytes.data(), &length, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  const auto u64 = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  std::vector<uint8_t> unknownObject = {1};
  for (uint64_t field : {uint64_t{1}, uint64_t{0}, uint64_t{987654}}) {
    const auto b = u64(field);
    unknownObject.insert(unknownObject.end(), b.begin(), b.end());
  }
  unknownObject.insert(unknownObject.end(), reinterpret_cast<const uint8_t*>(&IID_IRtTest),
                       reinterpret_cast<const uint8_t*>(&IID_IRtTest) + 16);
  unknownObject.insert(unknownObject.end(), {10, 0});
  std::vector<uint8_t> release = {3};
  const auto oid = u64(424242);
  release.insert(release.end(), oid.begin(), oid.end());
  release.insert(release.end(), {1, 0, 0, 0});

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool endOfInput;  // the sender stops short, so the frame stays incomplete
  };
  const std::vector<Case> cases = {
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, false},
      {"zero length", {0, 0, 0, 0}, false},
      {"truncated frame", {100, 0, 0, 0, 1, 2, 3}, true},
      {"truncated header", {5, 0}, true},
      {"unknown frame type", frame({9, 1, 2, 3}), false},
      {"truncated call", frame({1, 0, 0, 0}), false},
      {"call to an unknown object", frame(unknownObject), false},
      {"release of what is not held", frame(release), false},
      {"reply to no call", frame({2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = RawConnect(kAppIdMain);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
    if (c.endOfInput) shutdown(fd, SHUT_WR);
    uint8_t buffer[64];
    // Closed by the server (reset when it left input unread), not timed out.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
    close(fd);
  }
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
  const std::string log = rt::RemotingLogText();
  for (const char* reason :
       {"out of range", "truncated frame", "truncated frame header", "unknown frame type", "truncated call",
        "unknown object id", "release of references the peer does not hold", "reply to no pending call"})
    EXPECT_NE(std::string::npos, log.find(reason)) << reason;
}

TEST_F(RemotingTest, ImpersonationGivesTheClientsIdentityForThatCallOnly) {
  for (int call = 0; call < 3; ++call) {
    BSTR client = nullptr, before = nullptr;
    ASSERT_EQ(S_OK, m_test->WhoCalls(&client, &before));
    EXPECT_EQ(qn::ThreadIdentity::Process().Account(), std::u16string(client, SysStringLen(client)));
    EXPECT_EQ(u"TARVEL\\QnService", std::u16string(before, SysStringLen(before)));
    SysFreeString(client);
    SysFreeString(before);
  }
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoImpersonateClient());
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoRevertToSelf());
  void* context = this;
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoGetCallContext(IID_IServerSecurity, &context));
  EXPECT_EQ(nullptr, context);
}

// The self-relative security descriptor of an SDDL text.
std::vector<uint8_t> Descriptor(const std::u16string& text) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, &size));
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(sd), static_cast<uint8_t*>(sd) + size);
  LocalFree(sd);
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> descriptor) {
  descriptor.resize(descriptor.size() - 4);
  return descriptor;
}

TEST_F(RemotingTest, ThePeerIsCheckedAgainstTheAppIdsAccessPermission) {
  const std::u16string key = u"AppID\\" + qn::GuidToString(kAppIdMain);
  const std::u16string mallory = qn::ThreadIdentity::SidForAccount(u"TARVEL\\mallory");
  const std::u16string operators = u"S-1-5-21-7-7-7-1300";
  const std::string admins = "TARVEL_GROUPS=S-1-1-0;S-1-5-11;S-1-5-32-545;S-1-5-32-544";
  const std::string service = "TARVEL_GROUPS=S-1-1-0;S-1-5-11;S-1-5-32-545;S-1-5-6";
  const std::string inOperators = "TARVEL_GROUPS=S-1-1-0;S-1-5-11;S-1-5-32-545;S-1-5-4;" + qn::ToUtf8(operators);
  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;  // empty: no AccessPermission value
    std::string groups;               // empty: a program a person started
    const char* expected;
    const char* account = "TARVEL\\mallory";
  };
  const std::vector<Case> cases = {
      {"no value: the machine's default keeps a person out", {}, "", "80070005"},
      {"no value: the machine's default keeps a service out", {}, service, "80070005"},
      {"no value: the machine's default lets an administrator in", {}, admins, "00000000"},
      {"no value: the machine's default lets the server's own account in",
       {},
       service,
       "00000000",
       "TARVEL\\QnService"},
      {"allowed by name", Descriptor(u"D:(A;;CC;;;" + mallory + u")"), "", "00000000"},
      {"allowed as everyone", Descriptor(u"D:(A;;CC;;;WD)"), "", "00000000"},
      {"allowed as an administrator", Descriptor(u"D:(A;;CC;;;BA)"), admins, "00000000"},
      {"allowed as a member of a group", Descriptor(u"D:(A;;CC;;;" + operators + u")"), inOperators, "00000000"},
      {"a group's entry keeps others out", Descriptor(u"D:(A;;CC;;;" + operators + u")"), "", "80070005"},
      {"administrators only", Descriptor(u"D:(A;;CC;;;BA)"), "", "80070005"},
      {"the server's own account only", Descriptor(u"D:(A;;CC;;;PS)"), "", "80070005"},
      {"the server's own account", Descriptor(u"D:(A;;CC;;;PS)"), service, "00000000", "TARVEL\\QnService"},
      {"denied before everyone is allowed", Descriptor(u"D:(D;;CC;;;" + mallory + u")(A;;CC;;;WD)"), "", "80070005"},
      {"denied as a group before allowed by name", Descriptor(u"D:(D;;CC;;;IU)(A;;CC;;;" + mallory + u")"), "",
       "80070005"},
      {"denied as a group's member before allowed as an administrator",
       Descriptor(u"D:(D;;CC;;;" + operators + u")(A;;CC;;;BA)"), inOperators + ";S-1-5-32-544", "80070005"},
      {"others only", Descriptor(u"D:(A;;CC;;;" + qn::ThreadIdentity::SidForAccount(u"TARVEL\\alice") + u")"), "",
       "80070005"},
      {"denied another right only", Descriptor(u"D:(D;;DC;;;" + mallory + u")(A;;CC;;;WD)"), "", "00000000"},
      {"cut short", Cut(Descriptor(u"D:(A;;CC;;;WD)")), "", "80070005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.descriptor.empty())
      DeleteValue(key, u"AccessPermission");
    else
      SetBinary(key, u"AccessPermission", c.descriptor);
    std::vector<std::string> environment = {std::string("TARVEL_IDENTITY=") + c.account};
    if (!c.groups.empty()) environment.push_back(c.groups);
    Helper client = Spawn({"--client", "activate"}, environment);
    EXPECT_EQ(c.expected, client.ReadLine());
    client.Wait();
  }
  DeleteValue(key, u"AccessPermission");
}

// What a process of Unix user `uid` is told when it connects to `socketPath`:
// the welcome's verdict, and whether the server then closed the connection.
struct ForeignConnect {
  int connectError = -1;  // errno of a failed connect, 0 when connected
  uint32_t verdict = 0;
  bool closedAfter = false;  // after a refusal
};
ForeignConnect ConnectAsUnixUser(uid_t uid, const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int report[2];
  EXPECT_EQ(0, pipe(report));
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe after fork in a process with threads.
    ForeignConnect result;
    if (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const timeval timeout{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      result.connectError = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
      uint8_t welcome[9];
      if (result.connectError == 0 && recv(fd, welcome, sizeof welcome, MSG_WAITALL) == sizeof welcome) {
        std::memcpy(&result.verdict, welcome + 5, 4);
        char more;
        result.closedAfter = result.verdict != 0 && recv(fd, &more, 1, 0) == 0;
      }
    }
    (void)!write(report[1], &result, sizeof result);
    _exit(0);
  }
  close(report[1]);
  ForeignConnect result;
  EXPECT_EQ(static_cast<ssize_t>(sizeof result), read(report[0], &result, sizeof result));
  close(report[0]);
  waitpid(child, nullptr, 0);
  return result;
}

// A Unix user other than this process's, with its login name.
std::pair<uid_t, std::u16string> OtherUnixUser() {
  setpwent();
  std::pair<uid_t, std::u16string> other{getuid(), u""};
  while (const passwd* entry = getpwent()) {
    if (entry->pw_uid == getuid() || std::strlen(entry->pw_name) > 20) continue;
    other = {entry->pw_uid, qn::ToUtf16(entry->pw_name)};
    break;
  }
  endpwent();
  return other;
}

TEST_F(RemotingTest, AnotherUnixUserIsAnAccountOnlyWhereOneNamesIt) {
  const auto [uid, login] = OtherUnixUser();
  ASSERT_NE(uid, getuid());
  qn::Directory directory = qn::Directory::Open();
  // An account of the login's own name is no reason.
  if (!directory.FindBySamAccountName(login)) directory.AddAccount({.samAccountName = login}, u"Pass-word-1");
  if (!directory.FindBySamAccountName(u"rt-operator")) directory.AddAccount({.samAccountName = u"rt-operator"}, u"pw");
  for (const uid_t stranger : {uid, uid_t{48213}}) {
    SCOPED_TRACE(stranger);
    const qn::ThreadIdentity peer = qn::IdentityOfPeer(getpid(), stranger);
    EXPECT_EQ(u"", peer.Account());
    EXPECT_EQ(u"", peer.Sid());
    EXPECT_TRUE(peer.Groups().empty());
    EXPECT_FALSE(qn::SecurityDescriptorGrants(Descriptor(u"D:(A;;CC;;;WD)(A;;CC;;;AU)"), peer, 1, peer));
  }
  directory.SetUnixUser(u"rt-operator", login);
  const qn::ThreadIdentity named = qn::IdentityOfPeer(getpid(), uid);
  EXPECT_EQ(u"TARVEL\\rt-operator", named.Account());
  EXPECT_EQ(qn::ThreadIdentity::SidForAccount(u"TARVEL\\rt-operator"), named.Sid());
  EXPECT_TRUE(named.IsMember(u"S-1-5-4"));
  EXPECT_FALSE(named.IsAdministrator());
  directory.SetUnixUser(u"rt-operator", u"");
}

TEST_F(RemotingTest, AnotherUnixUserIsRefusedBeforeAnyObjectWhateverTheUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as a second Unix user";
  // The machine root, as a second user could reach it.
  const std::filesystem::path root = qn::GetMachineRoot();
  const auto rootMode = std::filesystem::status(root).permissions();
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  const uid_t stranger = 48213;
  const std::string socketPath = rt::SocketPath(kAppIdStarted);
  const auto running = [] {
    const int fd = RawConnect(kAppIdStarted);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  for (const char* umask : {"--umask=0077", "--umask=0002"}) {
    SCOPED_TRACE(umask);
    Helper server = Spawn({"--started", umask}, {});
    ASSERT_TRUE(Eventually(running));
    const ForeignConnect foreign = ConnectAsUnixUser(stranger, socketPath);
    EXPECT_EQ(0, foreign.connectError) << std::strerror(foreign.connectError);
    EXPECT_EQ(static_cast<uint32_t>(E_ACCESSDENIED), foreign.verdict);
    EXPECT_TRUE(foreign.closedAfter);
    // This process's own user, the administrator, still gets in.
    const int own = RawConnect(kAppIdStarted);
    EXPECT_GE(own, 0);
    EXPECT_EQ(static_cast<uint32_t>(S_OK), rt::LastWelcomeVerdict());
    if (own >= 0) close(own);
    kill(server.pid, SIGKILL);
    server.Wait();
  }
  // Another Unix user that an administrator's account names gets in.
  const auto [uid, login] = OtherUnixUser();
  ASSERT_NE(uid, getuid());
  qn::Directory directory = qn::Directory::Open();
  if (!directory.FindBySamAccountName(u"rt-admin")) directory.AddAccount({.samAccountName = u"rt-admin"}, u"pw");
  directory.SetAdministrator(u"rt-admin", true);
  Helper server = Spawn({"--started"}, {});
  ASSERT_TRUE(Eventually(running));
  EXPECT_EQ(static_cast<uint32_t>(E_ACCESSDENIED), ConnectAsUnixUser(uid, socketPath).verdict);
  directory.SetUnixUser(u"rt-admin", login);
  const ForeignConnect named = ConnectAsUnixUser(uid, socketPath);
  EXPECT_EQ(static_cast<uint32_t>(S_OK), named.verdict);
  directory.SetUnixUser(u"rt-admin", u"");
  kill(server.pid, SIGKILL);
  server.Wait();
  std::filesystem::permissions(root, rootMode);
}

TEST_F(RemotingTest, AStrangerCanNeitherHoldTheOwnerLockNorFillTheLogWhateverTheUmask) {
  if (!qn::test::ForeignUser::Possible()) GTEST_SKIP() << "only root can act as a second Unix user";
  const qn::test::ForeignUser stranger;
  const std::string socketPath = rt::SocketPath(kAppIdStarted);
  std::filesystem::path ownerPath = socketPath;
  ownerPath.replace_extension(".owner");
  const std::string logPath = qn::RemotingLogPath(qn::GetMachineRoot()).string();
  const auto running = [] {
    const int fd = RawConnect(kAppIdStarted);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  const auto refusalLines = [] {
    const std::string log = rt::RemotingLogText();
    const std::string refusal = "refused an unknown caller on AppID " + qn::ToUtf8(qn::GuidToString(kAppIdStarted));
    size_t count = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++count;
    return count;
  };
  constexpr int kFlood = 200;
  const size_t before = refusalLines();
  const auto start = std::chrono::steady_clock::now();
  for (const char* umask : {"--umask=0022", "--umask=0002", "--umask=0000"}) {
    SCOPED_TRACE(umask);
    Helper server = Spawn({"--started", umask}, {});
    ASSERT_TRUE(Eventually(running));
    // Neither the owner lock nor the log opens for another user.
    EXPECT_EQ(EACCES, stranger.Run([&] { return access(ownerPath.c_str(), R_OK) != 0 ? errno : 0; }));
    EXPECT_EQ(EACCES, stranger.Run([&] { return access(logPath.c_str(), W_OK) != 0 ? errno : 0; }));
    // A flood of refused connections.
    EXPECT_EQ(kFlood, stranger.Run([&] {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
      int refused = 0;
      for (int i = 0; i < kFlood; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        uint8_t welcome[9];
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            recv(fd, welcome, sizeof welcome, MSG_WAITALL) == sizeof welcome)
          ++refused;
        close(fd);
      }
      return refused;
    }));
    kill(server.pid, SIGKILL);
    server.Wait();
  }
  // A line per server and interval at most, not one per refusal.
  const auto intervals = static_cast<size_t>((std::chrono::steady_clock::now() - start) / qn::kRefusalLogInterval);
  EXPECT_LE(refusalLines() - before, 3 * (intervals + 1));
}

TEST_F(RemotingTest, AServerIsStartedOnlyForThoseTheAppIdsLaunchPermissionAdmits) {
  const std::u16string key = u"AppID\\" + qn::GuidToString(kAppIdStarted);
  const std::u16string mallory = qn::ThreadIdentity::SidForAccount(u"TARVEL\\mallory");
  const auto notRunning = [] {
    const int fd = RawConnect(kAppIdStarted);
    if (fd >= 0) close(fd);
    return fd < 0;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;
    const char* expected;  // the client's first ping, or its activation failure
  };
  const std::vector<Case> cases = {
      {"denied", Descriptor(u"D:(D;;CC;;;" + mallory + u")(A;;CC;;;WD)"), "80070005"},
      {"others only", Descriptor(u"D:(A;;CC;;;" + qn::ThreadIdentity::SidForAccount(u"TARVEL\\alice") + u")"),
       "80070005"},
      {"allowed by name", Descriptor(u"D:(A;;CC;;;" + mallory + u")"), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Eventually(notRunning));
    SetBinary(key, u"LaunchPermission", c.descriptor);
    Helper client = Spawn({"--client", "start"}, {"TARVEL_IDENTITY=TARVEL\\mallory"});
    EXPECT_EQ(c.expected, client.ReadLine());
    kill(client.pid, SIGKILL);
    client.Wait();
    if (std::string(c.expected) == "1") {
      Ptr<IRtTest> started;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, started.Out()));
      EXPECT_EQ(S_OK, started->Quit());
    }
  }
  DeleteValue(key, u"LaunchPermission");
}

}  // namespace
