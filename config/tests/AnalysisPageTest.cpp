// The analysis choice against the real service: the run's analyse-first
// choice, and the estimate choice written back as it was read.
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <cstring>
#include <functional>

#include "QnTarvConfigIds.h"
#include "CWizard.h"
#include "CWizardAnalysisPage.h"
#include "ProxyCallFailures.h"
#include "ServiceFixture.h"
#include "StringTable.h"

namespace {

// Puts the page under test first in an otherwise plain wizard and keeps a pointer to it. The
// pointer is null until the wizard asks for its first page, so a test may use it after Open().
class CAnalysisWizard : public CWizard {
 public:
  CAnalysisWizard() : CWizard(Form::kWizard) {}
  CWizardPage* CreateFirstPage() override { return page = new CWizardAnalysisPage(true); }
  CWizardAnalysisPage* page = nullptr;
};

class AnalysisPage : public ServiceFixture {
 protected:
  // Changes the value in the service's live object and does not save it. A test that needs the
  // live and the saved value to differ, or to agree, calls SaveConfiguration itself.
  void SetEstimate(VARIANT_BOOL value) {
    CComPtr<ITVAttachmentProcessor> processor;
    ASSERT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    ASSERT_EQ(processor->put_EstimateZipSaving(value), S_OK);
  }
  VARIANT_BOOL Estimate() {
    CComPtr<ITVAttachmentProcessor> processor;
    EXPECT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that
    // succeeds without writing a result matches neither expectation.
    VARIANT_BOOL value = 1;
    EXPECT_EQ(processor->get_EstimateZipSaving(&value), S_OK);
    return value;
  }
  // The saved "EstimateZipSaving"; nothing when it was never saved.
  static std::optional<DWORD> SavedEstimate() {
    const auto value = SavedValue(u"Attachment Processor", u"EstimateZipSaving");
    // A value of another size counts as never saved, so the copy below cannot read past its data.
    if (!value || value->data.size() != sizeof(DWORD)) return std::nullopt;
    DWORD data = 0;
    std::memcpy(&data, value->data.data(), sizeof data);
    return data;
  }
  void Open(CAnalysisWizard& wizard) {
    // The settings have to be in place before Start(), because the first page is made and filled
    // from them there.
    wizard.Settings = &*m_settings;
    wizard.Start();
    // Delivers what was posted during Start(), so that the tests look at a page that has settled.
    QCoreApplication::sendPostedEvents();
  }
  static QRadioButton* RadioOf(QWidget* page, int id) {
    // The controls carry their dialog id in the object name: 1030 is looked up as "c1030". An id
    // that is not on the page gives null.
    return page->findChild<QRadioButton*>(QStringLiteral("c%1").arg(id));
  }
};

// Runs one wizard per case. The estimate is set in the service first, the page reads it, and
// leaving the page in either direction has to store both choices and save them.
TEST_F(AnalysisPage, NextAndBackStoreTheChoiceAndWriteBackTheEstimateAsRead) {
  const struct {
    const char* what;
    VARIANT_BOOL stored;
    bool process;  // the administrator chooses to process
    bool back;
  } cases[] = {
      {"estimate, analyse, Next", VARIANT_TRUE, false, false},
      {"full, analyse, Next", VARIANT_FALSE, false, false},
      {"estimate, process, Next", VARIANT_TRUE, true, false},
      {"full, process, Back", VARIANT_FALSE, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, since a case that chooses to process leaves it false.
    m_settings->AnalyseFirst = true;
    SetEstimate(c.stored);
    CAnalysisWizard wizard;
    Open(wizard);
    CWizardAnalysisPage* page = wizard.page;
    EXPECT_TRUE(RadioOf(page, 1030)->isChecked());
    EXPECT_EQ(page->findChild<QLabel*>("c1050")->text().toStdU16String(), qn::LoadModuleString(IDS_ANALYSIS_HINT));
    // Radio 1048 mirrors the estimate as read: it is checked for a stored VARIANT_TRUE and
    // unchecked for VARIANT_FALSE.
    EXPECT_EQ(RadioOf(page, 1048)->isChecked(), c.stored == VARIANT_TRUE);
    if (c.process) {
      // Choosing to process blanks the hint to a single space and disables the estimate radio. The
      // estimate must still be written back below as it was read.
      QTest::mouseClick(RadioOf(page, 1032), Qt::LeftButton);
      EXPECT_EQ(page->findChild<QLabel*>("c1050")->text(), " ");
      EXPECT_FALSE(RadioOf(page, 1048)->isEnabled());
    }
    // Both directions answer 0 to let the wizard move on; -1 would keep the page, as the failed
    // save further down shows.
    EXPECT_EQ(c.back ? page->OnWizardBack() : page->OnWizardNext(), 0);
    EXPECT_EQ(m_settings->AnalyseFirst, !c.process);
    EXPECT_EQ(Estimate(), c.stored);
    // VARIANT_TRUE is the 16-bit value -1, and widened with its sign to the stored DWORD it
    // becomes 0xFFFFFFFF, not 1. VARIANT_FALSE is stored as 0.
    EXPECT_EQ(SavedEstimate(), c.stored == VARIANT_TRUE ? 0xFFFFFFFFu : 0u);
    // The estimate radios hold their state without being shown, so their checks above go by
    // isChecked and isEnabled.
    EXPECT_FALSE(RadioOf(page, 1048)->isVisible());
    EXPECT_FALSE(RadioOf(page, 1049)->isVisible());
    EXPECT_TRUE(m_prompter->shown.empty());
  }
}

TEST_F(AnalysisPage, AnEstimateThatCouldNotBeReadIsNotWrittenBack) {
  // The fault covers one call, which the page uses up when it opens. The read in Estimate()
  // further down therefore reaches the service again.
  qn::FailProxyCalls("ITVAttachmentProcessor", "get_EstimateZipSaving", E_FAIL, qn::FailureSpan::kNextCalls, 1);
  CAnalysisWizard wizard;
  Open(wizard);
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_INIT_DATA)), std::u16string::npos);
  // The choice read before the failure stands; the hint keeps its first text.
  EXPECT_TRUE(RadioOf(wizard.page, 1030)->isChecked());
  EXPECT_EQ(wizard.page->findChild<QLabel*>("c1050")->text(), "Click Next to analyse the selected mailboxes now");
  // The failed read does not block the page: Next still succeeds, and the estimate in the service
  // keeps the value it had.
  EXPECT_EQ(wizard.page->OnWizardNext(), 0);
  EXPECT_EQ(Estimate(), VARIANT_FALSE);
  EXPECT_EQ(SavedEstimate(), 0u);
}

TEST_F(AnalysisPage, AFailedSaveKeepsThePageAndPutsTheServiceBackAsSaved) {
  SetEstimate(VARIANT_FALSE);
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  // Now the saved value is FALSE and the live one TRUE. The page reads TRUE, so finding FALSE at
  // the end proves that the service went back to its saved state.
  SetEstimate(VARIANT_TRUE);
  CAnalysisWizard wizard;
  Open(wizard);
  // Armed after the save above and after the page has opened, so that the one call to fail is the
  // page's own save.
  qn::FailProxyCalls("ITarvelControl", "SaveConfiguration", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                     qn::FailureSpan::kNextCalls, 1);
  EXPECT_EQ(wizard.page->OnWizardNext(), -1);
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_GATHERING_DATA)), std::u16string::npos);
  // What the failed save wrote is gone from the service's objects.
  EXPECT_EQ(Estimate(), VARIANT_FALSE);
}

TEST_F(AnalysisPage, TheCancelQueryKeepsTheWizardWhenTheQuestionFails) {
  CAnalysisWizard wizard;
  Open(wizard);
  bool thrown = false;
  m_prompter->during = [&](const PromptRequest& request) {
    // Throws for the first quit question only. The error report that follows has another id and
    // passes, and so does the question when it is asked again.
    if (request.stringId == IDS_QUIT_UNCONFIGURED_QUESTION && !thrown) {
      thrown = true;
      throw std::runtime_error("no box");
    }
  };
  // A question that could not be asked counts as no consent, so the wizard stays open.
  EXPECT_FALSE(wizard.page->OnQueryCancel());
  // The callback refers to locals of this test, so it is taken out of the prompter before the
  // second question.
  m_prompter->during = nullptr;
  // The prompter lists the question although its callback threw, so the error report is the second
  // entry.
  ASSERT_EQ(m_prompter->shown.size(), 2u);
  EXPECT_EQ(m_prompter->shown[1].stringId, IDS_ERROR_REPORT);
  m_prompter->answers = {IDYES};
  EXPECT_TRUE(wizard.page->OnQueryCancel());
}

}  // namespace

namespace {

// The arrow keys move the choice between the two visible radios and the hint
// follows.
TEST_F(AnalysisPage, TheArrowKeysChangeTheChoice) {
  CAnalysisWizard wizard;
  Open(wizard);
  // Keyboard focus needs an active window; without one QApplication::focusWidget() would be null
  // and the key would have no receiver.
  QApplication::setActiveWindow(&wizard);
  RadioOf(wizard.page, 1030)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(RadioOf(wizard.page, 1032)->isChecked());
  EXPECT_EQ(wizard.page->findChild<QLabel*>("c1050")->text(), " ");
  // The focus widget is asked for again because Down moved the focus along with the choice, so Up
  // has to go to the other radio.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(RadioOf(wizard.page, 1030)->isChecked());
  EXPECT_EQ(wizard.page->findChild<QLabel*>("c1050")->text().toStdU16String(), qn::LoadModuleString(IDS_ANALYSIS_HINT));
}

}  // namespace
