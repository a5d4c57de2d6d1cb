// A process whose objects live on a Qt GUI thread (this test's main thread,
// with QtCallDispatcher installed) called by the remoting test server: the
// idle thread serves incoming calls in its event loop, and a thread blocked
// in an outgoing call serves only the calls made back on behalf of that call.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Com.h"
#include "Guid.h"
#include "OleAuto.h"
#include "QtCallDispatcher.h"
#include "Registry.h"
#include "RemotingTestLib.h"
#include "CRtCallObserver.h"
#include "RtRefCounted.h"
#include "TempMachineRoot.h"
#include "WideString.h"

namespace {

const auto* const g_root = qn::test::TempMachineRoot::AddGlobal("com");

constexpr GUID kAppId = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x72}};
constexpr auto kGenerous = std::chrono::seconds(20);

void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY hkey = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  RegCloseKey(hkey);
}

template <class I>
struct Ptr {
  I* p = nullptr;
  Ptr() = default;
  explicit Ptr(I* owned) : p(owned) {}
  Ptr(const Ptr&) = delete;
  ~Ptr() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// Polls `condition` without running the event loop; false when it does not
// hold within a generous time.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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

// What ran on the GUI thread, in order (written from any thread should a
// call land on the wrong one).
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class QtEventLoopRemotingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "com_qt_remoting_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Activation starts the server from LocalServer32.
    const std::u16string appId = qn::GuidToString(kAppId);
    const std::u16string key = u"CLSID\\" + qn::GuidToString(CLSID_RtTest);
    SetString(key, u"AppID", appId);
    SetString(key + u"\\LocalServer32", nullptr, qn::ToUtf16(QN_REMOTING_TEST_SERVER));
    SetString(u"AppID\\" + appId, nullptr, u"Remoting test server");
  }
  static void TearDownTestSuite() {
    Ptr<IRtTest> test;
    if (SUCCEEDED(CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, test.out()))) test->Quit();
    CoUninitialize();
    app_.reset();
  }

  void SetUp() override {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, test_.out()));
  }

  // NotifyBoth called from a thread of the multithreaded apartment, so that
  // the GUI thread stays free: that thread serves `nested` itself.
  std::future<HRESULT> NotifyBothFromAnotherThread(IRtObserver* nested, IRtObserver* other) {
    return std::async(std::launch::async, [this, nested, other] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const HRESULT hr = test_->NotifyBoth(nested, other);
      CoUninitialize();
      return hr;
    });
  }

  static std::unique_ptr<QCoreApplication> app_;
  const std::thread::id gui_ = std::this_thread::get_id();
  Ptr<IRtTest> test_;
};

std::unique_ptr<QCoreApplication> QtEventLoopRemotingTest::app_;

TEST_F(QtEventLoopRemotingTest, AnIdleGuiThreadServesIncomingCallsInItsEventLoop) {
  qn::QtCallDispatcher dispatcher;
  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  auto call = NotifyBothFromAnotherThread(nested.p, other.p);
  // The server calls `other` from a thread of its own, for no call of ours.
  EXPECT_TRUE(RunEventLoopUntil([&] { return other->Calls() > 0; }));
  EXPECT_EQ(gui_, other->WaitForCall());
  EXPECT_EQ(S_OK, call.get());
  EXPECT_NE(gui_, nested->WaitForCall());
}

TEST_F(QtEventLoopRemotingTest, AGuiThreadInAnOutgoingCallServesOnlyTheCallsMadeBackForIt) {
  qn::QtCallDispatcher dispatcher;
  Journal journal;
  // GUI work queued before the call: a timer that falls due during it, a
  // zero timer and a posted call.
  const auto armed = std::chrono::steady_clock::now();
  QTimer::singleShot(1, [&] { journal.Add("due timer"); });
  QTimer::singleShot(0, [&] { journal.Add("zero timer"); });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { journal.Add("posted"); }, Qt::QueuedConnection);

  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  other->during = [&] { journal.Add("other"); };
  bool otherQueued = false;
  std::vector<std::string> ranDuringCall = {"not called"};
  nested->during = [&] {
    // The server's other call reaches this process while this thread waits:
    // it is queued, not run inside this call.
    otherQueued = Eventually([&] { return dispatcher.QueuedCalls() == 1; });
    std::this_thread::sleep_until(armed + std::chrono::milliseconds(5));
    ranDuringCall = journal.Entries();
  };
  EXPECT_EQ(S_OK, test_->NotifyBoth(nested.p, other.p));
  EXPECT_EQ(gui_, nested->WaitForCall());
  EXPECT_TRUE(otherQueued);
  EXPECT_EQ(std::vector<std::string>{}, ranDuringCall);
  EXPECT_EQ(std::vector<std::string>{}, journal.Entries());
  EXPECT_EQ(0, other->Calls());

  // Back in its event loop, the thread runs the queued work and the call.
  EXPECT_TRUE(RunEventLoopUntil([&] { return journal.Entries().size() == 4; }));
  auto ran = journal.Entries();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ((std::vector<std::string>{"due timer", "other", "posted", "zero timer"}), ran);
  EXPECT_EQ(gui_, other->WaitForCall());
  EXPECT_EQ(0u, dispatcher.QueuedCalls());
}

TEST_F(QtEventLoopRemotingTest, CallsStillQueuedWhenTheDispatcherGoesRunOnceAndLaterOnesGoToThePool) {
  Ptr nested(new CRtCallObserver()), other(new CRtCallObserver());
  std::future<HRESULT> call;
  {
    qn::QtCallDispatcher dispatcher;
    call = NotifyBothFromAnotherThread(nested.p, other.p);
    // The GUI thread never returns to its event loop meanwhile.
    ASSERT_TRUE(Eventually([&] { return dispatcher.QueuedCalls() == 1; }));
    EXPECT_EQ(0, other->Calls());
  }
  EXPECT_EQ(1, other->Calls());
  EXPECT_EQ(gui_, other->WaitForCall());
  EXPECT_EQ(S_OK, call.get());
  // Its announcement went with the dispatcher: it does not run twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(1, other->Calls());

  // With the pool restored, incoming calls no longer wait for this thread.
  Ptr nestedAfter(new CRtCallObserver()), otherAfter(new CRtCallObserver());
  call = NotifyBothFromAnotherThread(nestedAfter.p, otherAfter.p);
  const std::thread::id served = otherAfter->WaitForCall();
  EXPECT_NE(std::thread::id{}, served);
  EXPECT_NE(gui_, served);
  EXPECT_EQ(S_OK, call.get());
}

}  // namespace
