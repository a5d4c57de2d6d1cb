// The control's and the progress object's observers that answer slowly,
// never, or not at all: they hold up no other observer, no pass and no switch,
// one whose call is not answered is dropped, and each caller keeps a bounded
// number of them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CCountingProgressObserver.h"
#include "CTarvelObserverChannels.h"
#include "ProcessingTest.h"

namespace {

using Events = std::vector<std::string>;

// An observer whose calls wait until the test releases it (or a bound runs
// out, so that a control that waits for it ends the test in time); with a
// `setMode` control, its Active notification sets the continuous mode from
// another thread, as a client's call arrives on another of the service's
// threads.
class CHoldingObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CHoldingObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  static CComPtr<CComObject<CHoldingObserver>> Make(ITarvelControl* setMode = nullptr) {
    CComObject<CHoldingObserver>* object = nullptr;
    CComObject<CHoldingObserver>::CreateInstance(&object);
    object->m_setMode = setMode;
    return CComPtr<CComObject<CHoldingObserver>>(object);
  }

  ~CHoldingObserver() {
    if (m_setter.joinable()) m_setter.join();
  }

  STDMETHODIMP put_Active(VARIANT_BOOL) override {
    if (!m_setMode) return Hold();
    std::unique_lock lock(m_mutex);
    if (m_setter.joinable()) return S_OK;
    m_setter = std::thread([this] {
      const HRESULT hr = m_setMode->put_ContinuousMode(VARIANT_FALSE);
      std::lock_guard setLock(m_mutex);
      m_modeSet = hr;
      m_changed.notify_all();
    });
    m_changed.wait_for(lock, kBound, [&] { return m_modeSet.has_value(); });
    m_modeSetInTime = m_modeSet;
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return m_setMode ? S_OK : Hold(); }

  bool Holding() {
    std::lock_guard lock(m_mutex);
    return m_holding;
  }
  void LetGo() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  // What setting the mode answered while the notification waited for it.
  std::optional<HRESULT> ModeSetInTime() {
    std::lock_guard lock(m_mutex);
    return m_modeSetInTime;
  }

 private:
  static constexpr std::chrono::seconds kBound{15};

  HRESULT Hold() {
    std::unique_lock lock(m_mutex);
    m_holding = true;
    m_changed.wait_for(lock, kBound, [&] { return m_released; });
    m_holding = false;
    return S_OK;
  }

  // Not held: the control holds the observer until it is unobserved.
  ITarvelControl* m_setMode = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
  bool m_released = false;
  std::optional<HRESULT> m_modeSet;
  std::optional<HRESULT> m_modeSetInTime;
  // Joined when the observer goes: a setter that waited for a switch to end
  // has its answer by then.
  std::thread m_setter;
};

// An observer of the control whose calls are not answered, as a call that ran
// into the call time-out.
class CUnansweringObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CUnansweringObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL) override { return Call(); }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return Call(); }
  int Calls() { return m_calls.load(); }

 private:
  HRESULT Call() {
    ++m_calls;
    return RPC_E_TIMEOUT;
  }
  std::atomic<int> m_calls{0};
};

class ControlObserverTest : public ProcessingTest {
 protected:
  // Waits until `done`, at most a few seconds.
  template <class Done>
  static bool Eventually(Done done) {
    for (int wait = 0; wait < 1000; ++wait) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(ControlObserverTest, AnObserverThatNeverAnswersHoldsUpNeitherTheOthersNorThePassNorTheSwitches) {
  const auto holding = CHoldingObserver::Make();
  ULONG held = 0;
  ASSERT_EQ(S_OK, m_control->Observe(holding, &held));
  // The switch returns while that observer still holds its notification;
  // the other is told, the pass completes and the switch-off goes through.
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  EXPECT_TRUE(holding->Holding());
  m_recorder->WaitForCompletes(1);
  EXPECT_EQ(S_OK, SwitchOff());
  // (A pass that ends at once may tell of its end before the switch is told.)
  Events events = m_recorder->Events();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("off", events.back());
  std::sort(events.begin(), events.end());
  EXPECT_EQ(Events({"complete", "off", "on"}), events);
  EXPECT_TRUE(holding->Holding());
  holding->LetGo();
  EXPECT_EQ(S_OK, m_control->Unobserve(held));
}

TEST_F(ControlObserverTest, TheContinuousModeIsAnsweredFromWithinAnActiveNotification) {
  const auto setter = CHoldingObserver::Make(m_control);
  ULONG connection = 0;
  ASSERT_EQ(S_OK, m_control->Observe(setter, &connection));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  ASSERT_TRUE(Eventually([&] { return setter->ModeSetInTime().has_value(); }));
  EXPECT_EQ(S_OK, *setter->ModeSetInTime());
  m_recorder->WaitForCompletes(1);
  EXPECT_EQ(S_OK, SwitchOff());
  EXPECT_EQ(S_OK, m_control->Unobserve(connection));
}

TEST_F(ControlObserverTest, AnObserverWhoseCallIsNotAnsweredIsDropped) {
  // The control's: told of the switch, dropped, not told of the pass's end.
  CComObject<CUnansweringObserver>* made = nullptr;
  ASSERT_EQ(S_OK, CComObject<CUnansweringObserver>::CreateInstance(&made));
  const CComPtr<CComObject<CUnansweringObserver>> unanswering(made);
  ULONG connection = 0;
  ASSERT_EQ(S_OK, m_control->Observe(unanswering, &connection));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  m_recorder->WaitForCompletes(1);
  EXPECT_EQ(S_OK, SwitchOff());
  EXPECT_EQ(1, unanswering->Calls());
  EXPECT_EQ(E_INVALIDARG, m_control->Unobserve(connection));

  // The progress object's: dropped at its first change.
  const CComPtr<CCountingProgressObserver> progressObserver = CCountingProgressObserver::Make(nullptr, RPC_E_TIMEOUT);
  ULONG progressConnection = 0;
  ASSERT_EQ(S_OK, m_progress->Observe(progressObserver, &progressConnection));
  ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
  ASSERT_TRUE(progressObserver->WaitForCalls(1));
  ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
  EXPECT_FALSE(progressObserver->WaitForCalls(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(E_INVALIDARG, m_progress->Unobserve(progressConnection));
}

TEST_F(ControlObserverTest, EachCallerKeepsABoundedNumberOfObservers) {
  const auto observeControl = [&](ULONG* id) { return m_control->Observe(CHoldingObserver::Make(), id); };
  const auto observeProgress = [&](ULONG* id) { return m_progress->Observe(CCountingProgressObserver::Make(), id); };
  const auto unobserveControl = [&](ULONG id) { return m_control->Unobserve(id); };
  const auto unobserveProgress = [&](ULONG id) { return m_progress->Unobserve(id); };
  struct Case {
    const char* name;
    std::function<HRESULT(ULONG*)> observe;
    std::function<HRESULT(ULONG)> unobserve;
    size_t already;  // the fixture's
  };
  for (const Case& c : {Case{"control", observeControl, unobserveControl, 1},
                        Case{"progress", observeProgress, unobserveProgress, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<ULONG> ids;
    HRESULT refused = S_OK;
    for (int i = 0; i < 64 && SUCCEEDED(refused); ++i) {
      ULONG id = 0;
      if (SUCCEEDED(refused = c.observe(&id))) ids.push_back(id);
    }
    EXPECT_EQ(CONNECT_E_ADVISELIMIT, refused);
    EXPECT_EQ(CTarvelObserverChannels::kObserversPerCaller, ids.size() + c.already);
    // One gone, one more may come.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(S_OK, c.unobserve(ids.back()));
    EXPECT_EQ(S_OK, c.observe(&ids.back()));
    for (const ULONG id : ids) EXPECT_EQ(S_OK, c.unobserve(id));
  }
}

}  // namespace
