// A process whose objects live on a Qt GUI thread (this test's main thread, a
// single-threaded apartment with QtCallDispatcher installed) called by the
// remoting test server: the idle thread serves incoming calls in its event
// loop; waiting in an outgoing call it serves every call to its objects,
// after its message filter, and none of its other GUI work.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CRtCallObserver.h"
#include "Com.h"
#include "Error.h"
#include "LedgerlineLib.h"
#include "OleAuto.h"
#include "QnTarvelLib.h"
#include "QtCallDispatcher.h"
#include "RemotingTestLib.h"
#include "RemotingTestSupport.h"
#include "RtRefCounted.h"
#include "TempMachineRoot.h"
#include "Watchdog.h"

namespace {

using rt::Ptr;

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("com");

constexpr GUID kAppId = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x72}};
constexpr auto kGenerous = std::chrono::seconds(20);

// Runs this thread's event loop until `condition` holds; false when it does
// not within a generous time.
bool RunEventLoopUntil(const std::function<bool()>& condition) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  poll.start(2);
  QTimer::singleShot(kGenerous, &loop, &QEventLoop::quit);
  if (!condition()) loop.exec();
  return condition();
}

// What ran on the GUI thread, in order (written from any thread should
// something run on the wrong one).
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// Receives posted input events (a key press) for the journal.
class InputReceiver : public QObject {
 public:
  explicit InputReceiver(Journal& journal) : m_journal(journal) {}
  bool event(QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::event(e);
    m_journal.Add("input");
    return true;
  }

 private:
  Journal& m_journal;
};

using qn::test::Watchdog;

// A message filter that answers incoming calls from a script (then handles
// them) and records their call types and what they address.
class CRtScriptedFilter final : public RtSingleInterface<CRtScriptedFilter, IMessageFilter> {
 public:
  explicit CRtScriptedFilter(std::vector<DWORD> answers) : m_answers(std::move(answers)) {}
  STDMETHODIMP_(DWORD) HandleInComingCall(DWORD callType, HTASK, DWORD, LPINTERFACEINFO info) override {
    callTypes.push_back(callType);
    if (info && info->iid == IID_IRtObserver) observerMethods.push_back(info->wMethod);
    if (m_answers.empty()) return SERVERCALL_ISHANDLED;
    const DWORD answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    return answer;
  }
  STDMETHODIMP_(DWORD) RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
  STDMETHODIMP_(DWORD) MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

  std::vector<DWORD> callTypes;  // touched by the GUI thread only
  std::vector<WORD> observerMethods;

 private:
  std::vector<DWORD> m_answers;
};

// Counts the notifications of a transaction manager and of a statistics object.
class CRtNotifications final : public IQnTransactionManagerObserver,
                               public ITVStatisticsObserver,
                               public RtRefCounted<CRtNotifications> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IQnTransactionManagerObserver)
      *ppv = static_cast<IQnTransactionManagerObserver*>(this);
    else if (riid == IID_ITVStatisticsObserver)
      *ppv = static_cast<ITVStatisticsObserver*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction*) override { return Count(); }
  STDMETHODIMP put_AddedTransaction(IQnTransaction*) override { return Count(); }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return Count(); }
  STDMETHODIMP put_Changed(VARIANT_BOOL) override { return Count(); }

  int calls = 0;  // the GUI thread's only
  bool elsewhere = false;

 private:
  HRESULT Count() {
    ++calls;
    if (std::this_thread::get_id() != m_gui) elsewhere = true;
    return S_OK;
  }
  const std::thread::id m_gui = std::this_thread::get_id();
};

class QtEventLoopRemotingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "com_qt_remoting_tests";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QCoreApplication>(argc, argv);
    ASSERT_EQ(S_OK, OleInitialize(nullptr));
    // Activation starts the server from LocalServer32.
    rt::RegisterTestServerClass(CLSID_RtTest, kAppId);
    rt::RegisterServerLibrary(QN_LEDGERLINE_LIBRARY);
    rt::RegisterServerLibrary(QN_TARVEL_LIBRARY);
  }
  static void TearDownTestSuite() {
    Ptr<IRtTest> test;
    if (SUCCEEDED(CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, test.Out()))) test->Quit();
    OleUninitialize();
    m_app.reset();
  }

  void SetUp() override {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, m_test.Out()));
  }

  // NotifyBoth called from a thread of the multithreaded apartment, so that
  // the GUI thread stays free: that thread serves `nested` itself, which it
  // hands out first. The GUI thread hands out `other` first (the server
  // keeps it), so that it is the GUI thread's.
  std::future<HRESULT> NotifyBothFromAnotherThread(IRtObserver* nested, IRtObserver* other) {
    EXPECT_EQ(S_OK, m_test->Keep(other));
    return std::async(std::launch::async, [this, nested, other] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const HRESULT hr = m_test->NotifyBoth(nested, other);
      CoUninitialize();
      return hr;
    });
  }

  template <class I>
  Ptr<I> Shared(HRESULT (IRtTest::*get)(IUnknown**), REFIID iid) {
    Ptr<IUnknown> unknown;
    Ptr<I> object;
    EXPECT_EQ(S_OK, (m_test.p->*get)(unknown.Put()));
    if (unknown.p) {
      EXPECT_EQ(S_OK, unknown->QueryInterface(iid, object.Out()));
    }
    return object;
  }

  static std::unique_ptr<QCoreApplication> m_app;
  const std::thread::id m_gui = std::this_thread::get_id();
  Ptr<IRtTest> m_test;
};

std::unique_ptr<QCoreApplication> QtEventLoopRemotingTest::m_app;

TEST_F(QtEventLoopRemotingTest, AnIdleGuiThreadServesIncomingCallsInItsEventLoop) {
  qn::QtCallDispatcher dispatcher;
  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  auto call = NotifyBothFromAnotherThread(nested.p, other.p);
  // The server calls `other` from a thread of its own, for no call of ours.
  EXPECT_TRUE(RunEventLoopUntil([&] { return other->Calls() > 0; }));
  EXPECT_EQ(m_gui, other->WaitForCall());
  EXPECT_EQ(S_OK, call.get());
  EXPECT_NE(m_gui, nested->WaitForCall());
  EXPECT_EQ(S_OK, m_test->Keep(nullptr));
}

TEST_F(QtEventLoopRemotingTest, AGuiThreadWaitingInACallServesItsObjectsAndNoOtherGuiWork) {
  qn::QtCallDispatcher dispatcher;
  Journal journal;
  InputReceiver receiver(journal);
  // GUI work queued before the call: a timer that falls due during it, a
  // zero timer, a posted call and a posted input event.
  const auto armed = std::chrono::steady_clock::now();
  QTimer::singleShot(1, [&] { journal.Add("due timer"); });
  QTimer::singleShot(0, [&] { journal.Add("zero timer"); });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { journal.Add("posted"); }, Qt::QueuedConnection);
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::KeyPress));

  // The server answers only once its call from another thread to this
  // thread's object has returned.
  Ptr other(new CRtCallObserver());
  std::vector<std::string> ranDuringCall = {"not called"};
  other->during = [&] {
    std::this_thread::sleep_until(armed + std::chrono::milliseconds(5));
    ranDuringCall = journal.Entries();
  };
  LONG retries = -1;
  EXPECT_EQ(S_OK, m_test->CallFromAnotherThread(other.p, -2, &retries));
  EXPECT_EQ(m_gui, other->WaitForCall());
  EXPECT_EQ(std::vector<std::string>{}, ranDuringCall);

  // Nested calls still run on the waiting thread.
  Ptr nested(new CRtCallObserver());
  EXPECT_EQ(S_OK, m_test->Notify(nested.p, 7));
  EXPECT_EQ(m_gui, nested->WaitForCall());
  EXPECT_EQ(std::vector<std::string>{}, journal.Entries());

  // Back in its event loop, the thread runs the queued work.
  EXPECT_TRUE(RunEventLoopUntil([&] { return journal.Entries().size() == 4; }));
  auto ran = journal.Entries();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ((std::vector<std::string>{"due timer", "input", "posted", "zero timer"}), ran);
}

TEST_F(QtEventLoopRemotingTest, TheGuiThreadsMessageFilterDecidesOnItsIncomingCalls) {
  qn::QtCallDispatcher dispatcher;
  struct Case {
    const char* name;
    std::vector<DWORD> answers;  // the GUI thread's, then it handles
    LONG retryAnswer;            // the calling thread's filter; -2: the caller has none
    HRESULT expected;
    LONG retries;
    int calls;  // of the observer
  };
  const std::vector<Case> cases = {
      {"handled", {}, -2, S_OK, 0, 1},
      {"rejected, the caller without a filter", {SERVERCALL_REJECTED}, -2, RPC_E_CALL_REJECTED, 0, 0},
      {"retry later, the caller without a filter", {SERVERCALL_RETRYLATER}, -2, RPC_E_SERVERCALL_RETRYLATER, 0, 0},
      {"retry later twice, the caller retries at once", {SERVERCALL_RETRYLATER, SERVERCALL_RETRYLATER}, 0, S_OK, 2, 1},
      {"rejected, the caller gives up", {SERVERCALL_REJECTED}, -1, RPC_E_CALL_REJECTED, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr filter(new CRtScriptedFilter(c.answers));
    ASSERT_EQ(S_OK, CoRegisterMessageFilter(filter.p, nullptr));
    Ptr observer(new CRtCallObserver());
    LONG retries = -1;
    EXPECT_EQ(c.expected, m_test->CallFromAnotherThread(observer.p, c.retryAnswer, &retries));
    EXPECT_EQ(c.retries, retries);
    EXPECT_EQ(c.calls, observer->Calls());
    // Every try was a new call to the waiting thread's object, method OnEvent.
    EXPECT_EQ(std::vector<DWORD>(c.answers.size() + (c.calls ? 1 : 0), CALLTYPE_TOPLEVEL_CALLPENDING),
              filter->callTypes);
    EXPECT_EQ(std::vector<WORD>(filter->callTypes.size(), 3), filter->observerMethods);
    ASSERT_EQ(S_OK, CoRegisterMessageFilter(nullptr, nullptr));
  }

  // A call made back on behalf of the thread's own call is nested; one that
  // finds the thread idle is top-level.
  Ptr filter(new CRtScriptedFilter({}));
  ASSERT_EQ(S_OK, CoRegisterMessageFilter(filter.p, nullptr));
  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  EXPECT_EQ(S_OK, m_test->Notify(nested.p, 1));
  ASSERT_EQ(S_OK, m_test->Keep(other.p));
  auto call = std::async(std::launch::async, [this, other = other.p] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LONG retries = 0;
    const HRESULT hr = m_test->CallFromAnotherThread(other, -2, &retries);
    CoUninitialize();
    return hr;
  });
  EXPECT_TRUE(RunEventLoopUntil([&] { return other->Calls() > 0; }));
  EXPECT_EQ(S_OK, call.get());
  EXPECT_EQ((std::vector<DWORD>{CALLTYPE_NESTED, CALLTYPE_TOPLEVEL}), filter->callTypes);
  EXPECT_EQ(S_OK, m_test->Keep(nullptr));
  IMessageFilter* old = nullptr;
  ASSERT_EQ(S_OK, CoRegisterMessageFilter(nullptr, &old));
  EXPECT_EQ(filter.p, old);
  old->Release();
}

TEST_F(QtEventLoopRemotingTest, UnobservingWithANotificationQueuedForTheGuiThreadReturns) {
  qn::QtCallDispatcher dispatcher;
  Watchdog watchdog("Unobserve with a notification queued", std::chrono::seconds(60));
  Ptr manager = Shared<IQnTransactionManager>(&IRtTest::TransactionManager, IID_IQnTransactionManager);
  ASSERT_NE(nullptr, manager.p);
  Ptr observer(new CRtNotifications());
  ULONG cookie = 0;
  ASSERT_EQ(S_OK, manager->Observe(observer.p, &cookie));
  {
    Ptr<IQnTransaction> transaction;
    ASSERT_EQ(S_OK, manager->StartTransaction(transaction.Put()));
  }
  // The notifier's call waits for the GUI thread, which is not in its loop.
  ASSERT_TRUE(rt::Eventually([&] { return dispatcher.QueuedCalls() > 0; }));
  EXPECT_EQ(S_OK, manager->Unobserve(cookie));
  EXPECT_GT(observer->calls, 0);
  EXPECT_FALSE(observer->elsewhere);
}

TEST_F(QtEventLoopRemotingTest, AThousandRoundsOfObservingEndWithoutAHang) {
  qn::QtCallDispatcher dispatcher;
  Watchdog watchdog("observing and unobserving", std::chrono::seconds(300));
  Ptr manager = Shared<IQnTransactionManager>(&IRtTest::TransactionManager, IID_IQnTransactionManager);
  Ptr statistics = Shared<ITVStatistics>(&IRtTest::Statistics, IID_ITVStatistics);
  ASSERT_NE(nullptr, manager.p);
  ASSERT_NE(nullptr, statistics.p);
  Ptr observer(new CRtNotifications());
  for (int round = 0; round < 1000; ++round) {
    ULONG managerCookie = 0, statisticsCookie = 0;
    ASSERT_EQ(S_OK, manager->Observe(observer.p, &managerCookie));
    ASSERT_EQ(S_OK, statistics->Observe(observer.p, &statisticsCookie));
    Ptr<IQnTransaction> transaction;
    ASSERT_EQ(S_OK, manager->StartTransaction(transaction.Put()));
    ASSERT_EQ(S_OK, statistics->BumpErrors(1));
    // Some rounds give the event loop its turn, as a GUI does between clicks.
    if (round % 100 == 0) QCoreApplication::processEvents();
    ASSERT_EQ(S_OK, statistics->Unobserve(statisticsCookie));
    ASSERT_EQ(S_OK, manager->Unobserve(managerCookie));
  }
  EXPECT_GT(observer->calls, 0);
  EXPECT_FALSE(observer->elsewhere);
}

TEST_F(QtEventLoopRemotingTest, CallsStillQueuedWhenTheDispatcherGoesRunOnceAndLaterOnesGoToThePool) {
  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  std::future<HRESULT> call;
  {
    qn::QtCallDispatcher dispatcher;
    call = NotifyBothFromAnotherThread(nested.p, other.p);
    // The GUI thread never returns to its event loop meanwhile.
    ASSERT_TRUE(rt::Eventually([&] { return dispatcher.QueuedCalls() == 1; }));
    EXPECT_EQ(0, other->Calls());
  }
  EXPECT_EQ(1, other->Calls());
  EXPECT_EQ(m_gui, other->WaitForCall());
  EXPECT_EQ(S_OK, call.get());
  // Its announcement went with the dispatcher: it does not run twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(1, other->Calls());

  // Without an event loop, calls that find the thread idle go to the pool.
  Ptr nestedAfter(new CRtCallObserver()), otherAfter(new CRtCallObserver());
  call = NotifyBothFromAnotherThread(nestedAfter.p, otherAfter.p);
  const std::thread::id served = otherAfter->WaitForCall();
  EXPECT_NE(std::thread::id{}, served);
  EXPECT_NE(m_gui, served);
  EXPECT_EQ(S_OK, call.get());
  EXPECT_EQ(S_OK, m_test->Keep(nullptr));
}

TEST(QtCallDispatcherTest, NeedsASingleThreadedApartment) {
  std::thread([] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_THROW(qn::QtCallDispatcher{}, qn::Error);
    EXPECT_EQ(CO_E_NOT_SUPPORTED, CoRegisterMessageFilter(nullptr, nullptr));
    CoUninitialize();
  }).join();
}

}  // namespace
