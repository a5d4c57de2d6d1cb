// The executable's module in the test's own process: its start-up and stop
// steps against the control.
#include "CQnTarvModule.h"
#include "CTarvelControl.h"
#include "InProcessServiceTest.h"
#include "Registry.h"
#include "RemotingHooks.h"
#include "ServiceRoutines.h"

namespace {

class ServiceModuleTest : public InProcessServiceTest {
 protected:
  static void SetActivated(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, u"Activated", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
  }
  static DWORD Activated() {
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, u"Activated",
                                          RRF_RT_REG_DWORD, nullptr, &value, &size));
    return value;
  }
  // The save leaves the configuration under "Settings".
  static bool ConfigurationSaved() {
    HKEY key = nullptr;
    const std::u16string name = std::u16string(CTarvelSettingsStore::kProductKey) + u"\\Settings";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static bool ClassesAreServed() {
    CComPtr<IUnknown> factory;
    return SUCCEEDED(CoGetClassObject(CLSID_TarvelControl, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory)));
  }
};

TEST_F(ServiceModuleTest, AnIdleControlIsRecordedAsNotActivatedSavedAndItsClassesRevoked) {
  CQnTarvModule module;
  module.m_bDelayShutdown = false;  // as a service: no final pause
  SetActivated(0);
  ASSERT_EQ(S_OK, qn::ComGuard([&] { module.StartControl(); }));
  // Calls to the clients' sinks are bounded from the start on.
  EXPECT_EQ(std::chrono::milliseconds(30000), qn::CallTimeout());
  SetActivated(0xFFFFFFFF);
  EXPECT_EQ(S_OK, module.PostMessageLoop());
  EXPECT_EQ(0u, Activated());
  EXPECT_TRUE(ConfigurationSaved());
  EXPECT_FALSE(ClassesAreServed());
}

// A failure while recording "Activated" skips nothing: processing is still
// switched off, the configuration saved and the class objects revoked, and
// the failure is the stop's result.
TEST_F(ServiceModuleTest, EveryStopStepRunsWhenRecordingFails) {
  CQnTarvModule module;
  module.m_bDelayShutdown = false;
  ASSERT_EQ(S_OK, qn::ComGuard([&] { module.StartControl(); }));
  ASSERT_TRUE(ClassesAreServed());
  qn::FailNextRegSetValueForTesting(ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED), module.PostMessageLoop());
  EXPECT_TRUE(ConfigurationSaved());
  EXPECT_FALSE(ClassesAreServed());
}

// Resuming needs a session on the service's profile: without one the start
// fails with the session's failure rather than run idle.
TEST_F(ServiceModuleTest, AControlActivatedAtTheLastStopThatCannotLogOnFailsTheStart) {
  CQnTarvModule module;
  SetActivated(0xFFFFFFFF);
  const HRESULT started = qn::ComGuard([&] { module.StartControl(); });
  EXPECT_TRUE(FAILED(started));
  // The same failure as the logon itself (the test's root has no such profile).
  CComPtr<ITarvelControl> control = Create<ITarvelControl>(CLSID_TarvelControl);
  CComPtr<IFennickMailSession2> session;
  EXPECT_EQ(started, control->get_MailSession(&session));
  VARIANT_BOOL active = VARIANT_TRUE;
  EXPECT_EQ(S_OK, control->get_Active(&active));
  EXPECT_EQ(VARIANT_FALSE, active);
}

// The stop switches processing off even when it comes while a pass's end is
// still delivered to a client that does not answer: the control refuses the
// switch until then (E_NOTIMPL), and the stop waits for the delivery instead
// of ending with the refusal as the service's exit code.
TEST(StopSwitch, WaitsWhileAPasssEndIsDeliveredAndGivesUpOnlyAfterItsBound) {
  struct Control {
    std::vector<HRESULT> answers;  // the last one repeats
    size_t calls = 0;
    HRESULT put_Active(VARIANT_BOOL value) {
      EXPECT_EQ(VARIANT_FALSE, value);
      return answers[std::min(calls++, answers.size() - 1)];
    }
  };
  const struct {
    std::vector<HRESULT> answers;
    std::chrono::milliseconds bound;
    HRESULT result;
    size_t calls;  // 0: more than one, how many depends on the clock
  } cases[] = {
      {{S_OK}, std::chrono::seconds(10), S_OK, 1},
      {{E_NOTIMPL, E_NOTIMPL, S_OK}, std::chrono::seconds(10), S_OK, 3},
      {{E_FAIL}, std::chrono::seconds(10), E_FAIL, 1},  // any other failure is the answer at once
      {{E_NOTIMPL}, std::chrono::milliseconds(30), E_NOTIMPL, 0},
  };
  for (const auto& c : cases) {
    Control control{c.answers};
    EXPECT_EQ(c.result, qn::service::SwitchOffAfterCompleteDelivery(&control, c.bound));
    if (c.calls)
      EXPECT_EQ(c.calls, control.calls);
    else
      EXPECT_GT(control.calls, 1u);
  }
}

}  // namespace
