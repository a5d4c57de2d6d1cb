// The process-mailboxes page: the defragmentation choice it offers on an
// Exchange server and on another computer, and the confirmation before the
// run.
#include <QRadioButton>
#include <cstdlib>

#include "QnTarvConfigIds.h"
#include "CWizardProcessMailboxesPage.h"
#include "ConfigFixture.h"
#include "Directory.h"
#include "PageDriver.h"
#include "CTarvSettings.h"
#include "ObjBase.h"
#include "ServerRegistration.h"

namespace {

// Runs the page inside a page host and checks which button is preselected, which ones can be
// chosen, which messages appear and what reaches the settings. Choices travel through the shared
// settings object: a test sets a value before the page opens, or reads it after the page is left.
// The prompter records each message and supplies the answers. Turning this computer into an
// Exchange server cannot be undone within a test, so checks for another computer have to run
// first.
class ProcessMailboxesPage : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Registration runs in an apartment of its own.
    ASSERT_EQ(qn::test::RegisterServerLibrary(QN_FENNICK_LIBRARY), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    // Leaves the apartment entered in SetUp before the base fixture is torn down, the reverse of
    // the order in which they were set up.
    CoUninitialize();
    ConfigFixture::TearDown();
  }
  // An organisation of which this computer is a server.
  static void MakeExchangeServer() {
    qn::Directory::Open().CreateDomain(qn::DomainInfo{u"example.local", u"EXAMPLE", u"exch2"});
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN " create-org Example Group EXCH1 EXCH2 >/dev/null"), 0);
  }

  CTarvSettings m_settings;
};

int Checked(CPageHost& host) {
  // Gives the id of the checked button, or 0 when none of the three is checked.
  for (int id : {2012, 1036, 1033})
    if (host.Control<QRadioButton>(id)->isChecked()) return id;
  return 0;
}

TEST_F(ProcessMailboxesPage, OffersTheChoiceOnAnExchangeServerOnly) {
  const struct {
    const char* what;
    bool exchangeServer;
    int choiceBefore;
    int checked;
    bool othersEnabled;
    size_t messages;
  } cases[] = {
      // Before the organisation is made.
      {"another computer, whatever was chosen", false, 0, 1033, false, 1},
      {"an Exchange server, no earlier choice", true, 1, 2012, true, 0},
      {"an Exchange server, automatic chosen before", true, 0, 1036, true, 0},
  };
  bool madeServer = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The organisation is made once, at the first server row, and stays for the rows after it. A
    // row for another computer placed below a server row would therefore fail.
    if (c.exchangeServer && !madeServer) {
      MakeExchangeServer();
      madeServer = true;
    }
    // A stored 1 selects button 2012 and 0 selects 1036; without an Exchange server the stored 0
    // is overridden and 1033 is checked.
    m_settings.DefragmentationChoice = c.choiceBefore;
    m_prompter->shown.clear();
    CPageHost host(&m_settings, [] { return new CWizardProcessMailboxesPage(true); });
    ASSERT_EQ(host.GetActivePage()->objectName(), "dlg158");
    EXPECT_EQ(Checked(host), c.checked);
    EXPECT_EQ(host.Control(2012)->isEnabled(), c.othersEnabled);
    EXPECT_EQ(host.Control(1036)->isEnabled(), c.othersEnabled);
    ASSERT_EQ(m_prompter->shown.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(m_prompter->shown[0].stringId, IDS_NOT_EXCHANGE_SERVER);
      EXPECT_EQ(m_prompter->shown[0].type, MB_OK | MB_ICONINFORMATION);
    }
    // Each opening asks again.
    host.OnWizBack();
    host.OnWizNext();
    EXPECT_EQ(m_prompter->shown.size(), 2 * c.messages);
  }
}

TEST_F(ProcessMailboxesPage, TheChoiceIsStoredOnConfirmationAndOnBack) {
  MakeExchangeServer();
  CPageHost host(&m_settings, [] { return new CWizardProcessMailboxesPage(true); });
  host.Press(1036);
  // The answer has to be set before Next, which raises the confirmation.
  m_prompter->answers = {IDCANCEL};
  host.OnWizNext();
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_EQ(m_prompter->shown[0].stringId, IDS_PROCESS_WARNING);
  EXPECT_EQ(m_prompter->shown[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
  EXPECT_EQ(m_prompter->shown[0].text.back(), u' ') << "the text keeps its trailing blank";
  EXPECT_EQ(host.GetActivePage()->objectName(), "dlg158") << "Cancel stays";
  // Button 1036 stands for 0, so a value still at 1 shows that the pressed button was not stored.
  EXPECT_EQ(m_settings.DefragmentationChoice, 1) << "Cancel keeps the choice";

  host.Press(1033);
  host.OnWizBack();
  EXPECT_EQ(m_settings.DefragmentationChoice, 2) << "Back stores the choice";
  // Next opens the page again from the one before it, so the second confirmation starts from the
  // stored 2 and must end at 0.
  host.OnWizNext();
  host.Press(1036);
  m_prompter->answers = {IDOK};
  host.OnWizNext();
  EXPECT_EQ(m_settings.DefragmentationChoice, 0);
}

}  // namespace
