// The Intro page against the real service: a service installed for the
// configured account is connected, switched off and let go of; any other
// service is left alone.
#include <cstdlib>

#include "QnTarvConfigIds.h"
#include "CFirstCycleWizard.h"
#include "ProxyCallFailures.h"
#include "ServiceFixture.h"
#include "ServiceProcess.h"
#include "StringTable.h"
#include "WinSvc.h"

namespace {

class IntroPage : public ServiceFixture {
 protected:
  // A process id of 0 means that no service process runs in this root. The root is read from the
  // environment at each call, since each test has its own.
  static bool ServiceRuns() { return qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")) != 0; }
  static void DeleteServiceRecord() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const SC_HANDLE service = OpenServiceW(manager, u"QnTarv", DELETE);
    ASSERT_NE(service, nullptr);
    // Windows only marks the service for deletion here; the record goes when the last handle to it
    // is closed, so both handles are closed below.
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
};

TEST_F(IntroPage, DeactivatesOnlyAServiceInstalledForTheConfiguredAccount) {
  const struct {
    const char* what;
    void (*arrange)(CTarvSettings&);
    bool connects;
  } cases[] = {
      {"configured account", [](CTarvSettings&) {}, true},
      {"another account", [](CTarvSettings& settings) { settings.sAMAccount = u"svc-other"; }, false},
      {"not installed", [](CTarvSettings&) { DeleteServiceRecord(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before the wizard starts, because the page decides about the service while Start()
    // shows it.
    c.arrange(*m_settings);
    CFirstCycleWizard wizard;
    wizard.Settings = m_settings.get();
    wizard.Start();
    EXPECT_EQ(wizard.GetActivePage()->objectName(), "dlg136");
    EXPECT_TRUE(m_prompter->shown.empty());
    // The connection is dropped again; only a connected run started the service.
    EXPECT_FALSE(m_settings->Connection);
    // Connecting starts the service process, and it outlives the dropped connection. A running
    // process therefore shows that the page connected, and its absence that the service was left
    // alone.
    EXPECT_EQ(ServiceRuns(), c.connects);
    // A process left over from the first case would make the later ones look connected.
    qn::test::StopService(QN_QNTARV, std::getenv("TARVEL_ROOT"));
  }
}

TEST_F(IntroPage, AFailedDeactivationIsReportedAndTheWizardGoesOn) {
  // Fails the single switch-off the page makes. The connection itself succeeds, so the report has
  // to name the deactivation.
  qn::FailProxyCalls("ITarvelControl", "put_Active", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
  CFirstCycleWizard wizard;
  wizard.Settings = m_settings.get();
  wizard.Start();
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_DEACTIVATING_SERVICE)), std::u16string::npos);
  EXPECT_EQ(wizard.GetActivePage()->objectName(), "dlg136");
  EXPECT_TRUE(wizard.isVisible());
}

}  // namespace
