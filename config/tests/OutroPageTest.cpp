// Finishing the wizard against the real service: continuous processing is
// switched on before the wizard counts as completed, and a failed Finish
// brings the wizard back for another try. (The service does not switch
// processing on yet: it refuses Active, which is the failing Finish.)
#include <QTimer>
#include <cstring>

#include "QnTarvConfigIds.h"
#include "CWizard.h"
#include "CWizardOutroPage.h"
#include "ProxyCallFailures.h"
#include "ServiceFixture.h"
#include "StringTable.h"

namespace {

class COutroWizard : public CWizard {
 public:
  COutroWizard() : CWizard(Form::kWizard) {}
  CWizardPage* CreateFirstPage() override { return new CWizardOutroPage(true); }
};

class OutroPage : public ServiceFixture {
 protected:
  // "WizardComplete" as the service wrote it; 0 when absent.
  static DWORD WizardCompleteFlag() {
    const auto value = ReadValue(u"WizardComplete");
    DWORD flag = 0;
    if (value && value->data.size() == sizeof flag) std::memcpy(&flag, value->data.data(), sizeof flag);
    return flag;
  }
  bool IsTrue(HRESULT (ITarvelControl::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ((Control().p->*get)(&value), S_OK);
    return value == VARIANT_TRUE;
  }
};

TEST_F(OutroPage, AFailedFinishShowsTheWizardAgainBeforeTheBoxAndLeavesTheFlagUnset) {
  const struct {
    const char* failing;  // null: the service's own refusal of Active
    bool continuous;      // continuous mode was switched on before the failure
  } cases[] = {{"put_ContinuousMode", false}, {"put_AnalysisMode", true}, {nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing ? c.failing : "put_Active");
    m_prompter->shown.clear();
    ASSERT_EQ(Control()->put_ContinuousMode(VARIANT_FALSE), S_OK);
    COutroWizard wizard;
    wizard.Settings = &*m_settings;
    wizard.Start();
    bool visibleAtTheBox = false;
    m_prompter->during = [&](const PromptRequest&) { visibleAtTheBox = wizard.isVisible(); };
    if (c.failing) qn::FailProxyCalls("ITarvelControl", c.failing, E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    wizard.OnWizFinish();
    m_prompter->during = nullptr;
    ASSERT_EQ(m_prompter->shown.size(), 1u);
    EXPECT_EQ(m_prompter->shown[0].stringId, IDS_ERROR_REPORT);
    EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_CONFIGURING_BACKGROUND)),
              std::u16string::npos);
    EXPECT_TRUE(visibleAtTheBox);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_NE(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(IsTrue(&ITarvelControl::get_ContinuousMode), c.continuous);
    EXPECT_FALSE(IsTrue(&ITarvelControl::get_Active));
    EXPECT_FALSE(IsTrue(&ITarvelControl::get_WizardCompleted));
    EXPECT_EQ(WizardCompleteFlag(), 0u);
  }
}

// Hiding the sheet ends its modal loop; the failed Finish shows it again and
// the modal run goes on until the administrator leaves it.
TEST_F(OutroPage, TheModalWizardStaysOpenAfterAFailedFinish) {
  COutroWizard wizard;
  wizard.Settings = &*m_settings;
  int shownAgain = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!wizard.isVisible()) return;
    if (shownAgain++ == 0) {
      wizard.OnWizFinish();
    } else {
      wizard.done(QDialog::Rejected);
    }
  });
  driver.start(0);
  EXPECT_EQ(wizard.DoModal(), QDialog::Rejected);
  EXPECT_EQ(shownAgain, 2);
  EXPECT_EQ(m_prompter->shown.size(), 1u);
}

}  // namespace
