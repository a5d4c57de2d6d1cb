// The message and housekeeping rule pages against the real service: what they
// show of the engine's options, how the boxes enable the fields and Next, and
// what leaving the page leaves in the service's options and in the registry.
#include <QSlider>
#include <functional>
#include <optional>

#include "CNumericInput.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "PageDriver.h"
#include "QnTarvelLib.h"
#include "ServiceFixture.h"
#include "ServiceOptions.h"

namespace {

// Opens a rule page in a page host or in the maintenance sheet, works its controls with keys,
// leaves or applies it, and checks what reached the service's options and the registry. The
// accessors ask the service for its option objects at each call, so a test can set options before
// a page opens and read them back afterwards. Options outlive a table row, which is why each row
// puts its starting values back before it opens a page. Where a test needs a known registry state
// to compare with, it calls SaveConfiguration first.
class RulePages : public ServiceFixture {
 protected:
  CComPtr<ITVAttachmentProcessorOptions> Attachments() {
    CComPtr<ITVAttachmentProcessor> processor;
    EXPECT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    CComPtr<ITVAttachmentProcessorOptions> options;
    EXPECT_EQ(processor->get_Options(&options), S_OK);
    return options;
  }
  CComPtr<ITVBestPractisesOptions> Housekeeping() {
    CComPtr<ITVBestPractises> housekeeping;
    EXPECT_EQ(Control()->get_BestPractises(&housekeeping), S_OK);
    CComPtr<ITVBestPractisesOptions> options;
    EXPECT_EQ(housekeeping->get_Options(&options), S_OK);
    return options;
  }
  // The periods hang below the housekeeping options, so a count is reached in three steps:
  // control, housekeeping, periods. The flags that switch the same rules on sit one level higher,
  // in the options themselves.
  CComPtr<ITVRetentionPeriods> Periods() {
    CComPtr<ITVRetentionPeriods> periods;
    EXPECT_EQ(Housekeeping()->get_RetentionPeriods(&periods), S_OK);
    return periods;
  }
};

enum class Leave { kNext, kBack };

TEST_F(RulePages, MessageRulesAreShownEditedAndSavedInTheServiceAndTheRegistry) {
  const struct {
    const char* what;
    // Runs after the common starting values are set and before the page opens, so what it puts is
    // what the page has to show.
    std::function<void(ITVAttachmentProcessorOptions*)> before;
    std::function<void(CPageHost&)> keys;
    Leave leave;
    bool zip;
    LONG retention;
    LONG level;
    bool headers;
    LONG headerDays;
    LONG threshold;
  } cases[] = {
      {"an unticked rule keeps its field disabled and its count is saved",
       [](ITVAttachmentProcessorOptions* o) {
         o->put_ZipAttachments(VARIANT_FALSE);
         // The count is set although the rule is off: leaving the page must carry 45 through the
         // disabled field and not turn it into 0.
         o->put_AttachmentRetention(45);
       },
       [](CPageHost& host) { EXPECT_FALSE(host.Control(1043)->isEnabled()); }, Leave::kNext, false, 45, 5, false, 0, 0},
      {"ticking a rule enables its field; 0 is a count", [](ITVAttachmentProcessorOptions*) {},
       [](CPageHost& host) {
         host.Press(2010);
         // Box 2010 governs field 1067. An empty field under a ticked rule blocks Next, while a
         // typed 0 is a valid count and releases it.
         EXPECT_TRUE(host.Control(1067)->isEnabled());
         host.Type(1067, "");
         EXPECT_FALSE(host.NextEnabled()) << "a ticked rule without a count";
         host.Type(1067, "0");
         EXPECT_TRUE(host.NextEnabled());
       },
       Leave::kNext, false, 0, 5, true, 0, 0},
      {"letters and signs never reach a field", [](ITVAttachmentProcessorOptions*) {},
       [](CPageHost& host) {
         host.Press(1002);
         // The minus sign, the x and the point are dropped one by one, and the digits 1, 2 and 3
         // remain, so 123 is saved.
         host.Type(1043, "-1x2.3");
       },
       Leave::kNext, true, 123, 5, false, 0, 0},
      {"the slider stops at 9", [](ITVAttachmentProcessorOptions*) {},
       [](CPageHost& host) {
         auto* slider = host.Control<QSlider>(2009);
         slider->setFocus();
         // End goes from the starting 5 to the upper limit, and the extra Right would give 10 if
         // the range went further; 9 must be saved.
         QTest::keyClick(slider, Qt::Key_End);
         QTest::keyClick(slider, Qt::Key_Right);
       },
       Leave::kNext, false, 0, 9, false, 0, 0},
      {"and at 1, and going back saves", [](ITVAttachmentProcessorOptions*) {},
       [](CPageHost& host) {
         auto* slider = host.Control<QSlider>(2009);
         slider->setFocus();
         // Home reaches the lower limit and the extra Left must not go on to 0. This row leaves by
         // Back, which has to save just as Next does.
         QTest::keyClick(slider, Qt::Key_Home);
         QTest::keyClick(slider, Qt::Key_Left);
       },
       Leave::kBack, false, 0, 1, false, 0, 0},
      {"a count of more than four digits is shown whole and kept unless edited",
       [](ITVAttachmentProcessorOptions* o) {
         o->put_ZipLargeAttachments(VARIANT_TRUE);
         o->put_LargeAttachmentThreshold(123456);
       },
       [](CPageHost& host) {
         EXPECT_EQ(host.Control<QLineEdit>(1044)->text(), "123456");
         host.Control<QLineEdit>(1044)->setFocus();
         // End puts the cursor behind the last digit, so an accepted 7 would read 1234567. The
         // value is longer than typing allows, yet it must neither be cut when shown nor changed
         // when saved.
         QTest::keyClick(host.Control(1044), Qt::Key_End);
         QTest::keyClicks(host.Control(1044), "7");
         EXPECT_EQ(host.Control<QLineEdit>(1044)->text(), "123456") << "no more digits can be typed";
       },
       Leave::kNext, false, 0, 5, false, 0, 123456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<ITVAttachmentProcessorOptions> options = Attachments();
    // The preceding row saved its own values to the same service, so each option checked below is
    // set again. Level 5 lies inside the slider's range, which leaves room to move in both
    // directions.
    options->put_CompressionLevel(5);
    options->put_ZipAttachments(VARIANT_FALSE);
    options->put_AttachmentRetention(0);
    options->put_DeleteInternetHeaders(VARIANT_FALSE);
    options->put_InternetHeaderRetention(0);
    options->put_ZipLargeAttachments(VARIANT_FALSE);
    options->put_LargeAttachmentThreshold(0);
    // Has to come after the common values, which would overwrite it, and before the host opens the
    // page, which shows the options as they are then.
    c.before(options);
    CPageHost host(m_settings.get(), [] { return new CWizardAttachmentsPage(true); });
    ASSERT_EQ(host.GetActivePage()->objectName(), "dlg144");
    c.keys(host);
    if (c.leave == Leave::kNext) {
      host.OnWizNext();
      EXPECT_EQ(host.GetActivePage()->objectName(), "dlg146");
    } else {
      host.OnWizBack();
      EXPECT_EQ(host.GetActivePage()->objectName(), "dlg990");
    }
    // The first group of checks reads the service's live options and the second the registry,
    // since a page could change one without the other.
    EXPECT_EQ(GetFlag(options, &ITVAttachmentProcessorOptions::get_ZipAttachments), c.zip);
    EXPECT_EQ(GetCount(options, &ITVAttachmentProcessorOptions::get_AttachmentRetention), c.retention);
    EXPECT_EQ(GetCount(options, &ITVAttachmentProcessorOptions::get_CompressionLevel), c.level);
    EXPECT_EQ(GetFlag(options, &ITVAttachmentProcessorOptions::get_DeleteInternetHeaders), c.headers);
    EXPECT_EQ(GetCount(options, &ITVAttachmentProcessorOptions::get_InternetHeaderRetention), c.headerDays);
    EXPECT_EQ(GetCount(options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold), c.threshold);
    // VARIANT_TRUE is -1, not 1, and the registry holds the flag in that form.
    EXPECT_EQ(SavedDword(u"ZipAttachments", u"Settings\\Attachment Processor"), c.zip ? -1 : 0);
    EXPECT_EQ(SavedDword(u"AttachmentRetention", u"Settings\\Attachment Processor"), c.retention);
    EXPECT_EQ(SavedDword(u"CompressionLevel", u"Settings\\Attachment Processor"), c.level);
    EXPECT_EQ(SavedDword(u"LargeAttachmentThreshold", u"Settings\\Attachment Processor"), c.threshold);
    EXPECT_TRUE(m_prompter->shown.empty());
  }
}

TEST_F(RulePages, HousekeepingRulesAreSavedAndNextFollowsTheAnalysisChoice) {
  const struct {
    const char* what;
    bool analyseFirst;
    std::function<void(CPageHost&)> keys;
    Leave leave;
    const char* successor;
    bool sentAttachments, junk;
    LONG junkDays, sentDays;
  } cases[] = {
      {"sent attachments alone enable no field", false,
       [](CPageHost& host) {
         host.Press(1008);
         // Removing sent attachments has no retention count, so ticking box 1008 must leave the
         // count fields disabled and Next available.
         for (int field : {1011, 1046, 1047, 1025, 1028}) EXPECT_FALSE(host.Control(field)->isEnabled()) << field;
         EXPECT_TRUE(host.NextEnabled());
       },
       Leave::kNext, "dlg158", true, false, 3, 12345},
      {"junk ticked with its field cleared keeps Next disabled; 0 is saved", true,
       [](CPageHost& host) {
         host.Press(1017);
         host.Type(1047, "");
         EXPECT_FALSE(host.NextEnabled());
         // Clearing the field blocks Next as long as the junk rule is ticked. The 0 typed here
         // replaces the 3 that the row started with, and 0 is what must be saved.
         host.Type(1047, "0");
         EXPECT_TRUE(host.NextEnabled());
       },
       Leave::kNext, "dlg991", false, true, 0, 12345},
      {"going back saves", false, [](CPageHost& host) { host.Press(1008); }, Leave::kBack, "dlg990", true, false, 3,
       12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Housekeeping()->put_RemoveSentAttachments(VARIANT_FALSE);
    Housekeeping()->put_RemoveJunkEmail(VARIANT_FALSE);
    Periods()->put_Junk(3);
    // Five digits, so that the page has to show and save a longer count unchanged. No row touches
    // this field, and 12345 is expected in the registry after each of them.
    Periods()->put_SentItems(12345);
    // Decides where Next leads: to dlg158 when false, to the analysing page when true.
    m_settings->AnalyseFirst = c.analyseFirst;
    CPageHost host(m_settings.get(), [] {
      auto* page = new CWizardBestPractisesPage(true);
      // The stand-in for the analysing page.
      page->newAnalysingPage = [] {
        auto* analysing = new CLeadingPage([] { return nullptr; });
        // The successor is checked by object name, so the replacement page needs one of its own;
        // dlg991 tells it apart from dlg990, the page that Back leads to.
        analysing->setObjectName(QStringLiteral("dlg991"));
        return analysing;
      };
      return page;
    });
    EXPECT_EQ(host.Control<QLineEdit>(1011)->text(), "12345");
    c.keys(host);
    if (c.leave == Leave::kNext) {
      host.OnWizNext();
    } else {
      host.OnWizBack();
    }
    EXPECT_EQ(host.GetActivePage()->objectName(), c.successor);
    EXPECT_EQ(GetFlag(Housekeeping(), &ITVBestPractisesOptions::get_RemoveSentAttachments), c.sentAttachments);
    EXPECT_EQ(GetFlag(Housekeeping(), &ITVBestPractisesOptions::get_RemoveJunkEmail), c.junk);
    EXPECT_EQ(GetCount(Periods(), &ITVRetentionPeriods::get_Junk), c.junkDays);
    EXPECT_EQ(SavedDword(u"RemoveSentAttachments", u"Settings\\Best Practises"), c.sentAttachments ? -1 : 0);
    EXPECT_EQ(SavedDword(u"Junk", u"Settings\\Best Practises\\Retention Periods"), c.junkDays);
    EXPECT_EQ(SavedDword(u"SentItems", u"Settings\\Best Practises\\Retention Periods"), c.sentDays);
  }
}

// In the maintenance sheet any change, a typed count included, makes Apply
// available, and Apply saves.
TEST_F(RulePages, EveryChangeInTheSheetMakesApplyAvailable) {
  const struct {
    const char* what;
    std::function<void(CWizard&)> change;
    // The expected registry values after Apply. Each row changes one of them and the other two
    // must keep their starting values of 0, 1 and 3.
    LONG headers, retention, level;
  } cases[] = {
      {"a box",
       [](CWizard& sheet) {
         auto* box = sheet.GetActivePage()->findChild<QAbstractButton*>("c2010");
         box->setFocus();
         QTest::keyClick(box, Qt::Key_Space);
       },
       -1, 1, 3},
      {"a count",
       [](CWizard& sheet) {
         auto* field = sheet.GetActivePage()->findChild<QLineEdit*>("c1043");
         field->setFocus();
         // The field starts with 1, so the typed 7 makes 17.
         QTest::keyClicks(field, "7");
       },
       0, 17, 3},
      {"the slider",
       [](CWizard& sheet) {
         auto* slider = sheet.GetActivePage()->findChild<QSlider*>("c2009");
         slider->setFocus();
         QTest::keyClick(slider, Qt::Key_Right);
       },
       0, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Attachments()->put_DeleteInternetHeaders(VARIANT_FALSE);
    // The rule is switched on so that field 1043 is enabled and takes the typed digit.
    Attachments()->put_ZipAttachments(VARIANT_TRUE);
    Attachments()->put_AttachmentRetention(1);
    Attachments()->put_CompressionLevel(3);
    CWizard sheet(CWizard::Form::kSheet);
    CPagePtr<CWizardAttachmentsPage> page(new CWizardAttachmentsPage(false));
    // The sheet is not given the settings as a page host is, so the page gets them directly,
    // before it is added and started.
    page->Settings = m_settings.get();
    sheet.AddPage(page.Get());
    sheet.Start();
    QCoreApplication::sendPostedEvents();  // the page's initialisation ends
    // Filling the controls at the start must not count as a change. Were Apply available already,
    // the check after the change would prove nothing.
    ASSERT_FALSE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    c.change(sheet);
    EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    sheet.OnApplyNow();
    EXPECT_EQ(SavedDword(u"DeleteInternetHeaders", u"Settings\\Attachment Processor"), c.headers);
    EXPECT_EQ(SavedDword(u"AttachmentRetention", u"Settings\\Attachment Processor"), c.retention);
    EXPECT_EQ(SavedDword(u"CompressionLevel", u"Settings\\Attachment Processor"), c.level);
  }
}

// Apply saves a count only from a field that holds a number: text that came in
// past the keys (the X11 selection's middle click inserts directly) is refused,
// and a ticked rule with an emptied field is not saved at all.
TEST_F(RulePages, ApplySavesNoCountFromAFieldWithoutANumber) {
  const struct {
    const char* what;
    // Changes the field through its own methods and not through keys, since the keys would filter
    // letters out.
    std::function<void(QLineEdit*)> enter;
  } cases[] = {
      {"letters inserted before the days", [](QLineEdit* field) { field->setCursorPosition(0), field->insert("abc"); }},
      {"the days removed", [](QLineEdit* field) { field->clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Attachments()->put_ZipAttachments(VARIANT_TRUE);
    Attachments()->put_AttachmentRetention(45);
    Attachments()->put_CompressionLevel(3);
    // Puts 45 into the registry too, so that both places have a known count to keep.
    ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
    CWizard sheet(CWizard::Form::kSheet);
    CPagePtr<CWizardAttachmentsPage> page(new CWizardAttachmentsPage(false));
    page->Settings = m_settings.get();
    sheet.AddPage(page.Get());
    sheet.Start();
    QCoreApplication::sendPostedEvents();  // the page's initialisation ends
    c.enter(page->findChild<QLineEdit*>("c1043"));
    auto* slider = page->findChild<QSlider*>("c2009");
    slider->setFocus();
    // Makes a valid change beside the bad field, so Apply is pressed with something to save. The
    // count must still be 45 in the service and in the registry.
    QTest::keyClick(slider, Qt::Key_Right);
    sheet.OnApplyNow();
    EXPECT_EQ(GetCount(Attachments(), &ITVAttachmentProcessorOptions::get_AttachmentRetention), 45);
    EXPECT_EQ(SavedDword(u"AttachmentRetention", u"Settings\\Attachment Processor"), 45);
  }
}

// A rule switched off whose field was emptied first keeps the count it had,
// in the wizard (Next) and in the sheet (Apply): an empty field is no count of
// 0, which a rule ticked again later would apply at once.
TEST_F(RulePages, AnEmptiedFieldOfARuleSwitchedOffKeepsItsSavedCount) {
  constexpr const char16_t* kMessages = u"Settings\\Attachment Processor";
  constexpr const char16_t* kHousekeeping = u"Settings\\Best Practises";
  constexpr const char16_t* kPeriods = u"Settings\\Best Practises\\Retention Periods";
  const struct {
    // The box that switches the rule and the field with its count; both are turned into object
    // names such as c1002 and c1043.
    int box, field;
    const char16_t* flag;  // the rule's value under the flags' key
    const char16_t* countKey;
    const char16_t* count;
  } rules[] = {
      {1002, 1043, u"ZipAttachments", kMessages, u"AttachmentRetention"},
      {1004, 1044, u"ZipLargeAttachments", kMessages, u"LargeAttachmentThreshold"},
      {2010, 1067, u"DeleteInternetHeaders", kMessages, u"InternetHeaderRetention"},
      {1035, 1010, u"DeleteHTMLFormatting", kMessages, u"HTMLFormattingRetention"},
      {1045, 1011, u"RemoveSentItems", kPeriods, u"SentItems"},
      {1014, 1046, u"RemoveDeletedItems", kPeriods, u"DeletedItems"},
      {1017, 1047, u"RemoveJunkEmail", kPeriods, u"Junk"},
      {1022, 1025, u"RemoveOldAppointments", kPeriods, u"OldAppointments"},
      {1027, 1028, u"RemoveCompletedTasks", kPeriods, u"CompletedTasks"},
  };
  // Not 0, so that an empty field wrongly saved as 0 would show up.
  constexpr LONG kSaved = 60;
  // Makes Next on the housekeeping page lead to the analysing page, which makePage replaces with a
  // plain one.
  m_settings->AnalyseFirst = true;
  for (const bool wizard : {true, false}) {
    for (const auto& rule : rules) {
      SCOPED_TRACE(testing::Message() << (wizard ? "wizard, field " : "sheet, field ") << rule.field);
      CComPtr<ITVAttachmentProcessorOptions> messages = Attachments();
      // The setters share one signature, so a list of member pointers can be walked. All rules of
      // the group are switched on, not just the one under test, because the previous round left
      // its own rule off.
      for (auto put :
           {&ITVAttachmentProcessorOptions::put_ZipAttachments, &ITVAttachmentProcessorOptions::put_ZipLargeAttachments,
            &ITVAttachmentProcessorOptions::put_DeleteInternetHeaders,
            &ITVAttachmentProcessorOptions::put_DeleteHTMLFormatting})
        ASSERT_EQ(((*messages).*put)(VARIANT_TRUE), S_OK);
      for (auto put : {&ITVAttachmentProcessorOptions::put_AttachmentRetention,
                       &ITVAttachmentProcessorOptions::put_LargeAttachmentThreshold,
                       &ITVAttachmentProcessorOptions::put_InternetHeaderRetention,
                       &ITVAttachmentProcessorOptions::put_HTMLFormattingRetention})
        ASSERT_EQ(((*messages).*put)(kSaved), S_OK);
      CComPtr<ITVBestPractisesOptions> housekeeping = Housekeeping();
      for (auto put :
           {&ITVBestPractisesOptions::put_RemoveSentItems, &ITVBestPractisesOptions::put_RemoveDeletedItems,
            &ITVBestPractisesOptions::put_RemoveJunkEmail, &ITVBestPractisesOptions::put_RemoveOldAppointments,
            &ITVBestPractisesOptions::put_RemoveCompletedTasks})
        ASSERT_EQ(((*housekeeping).*put)(VARIANT_TRUE), S_OK);
      CComPtr<ITVRetentionPeriods> periods = Periods();
      for (auto put :
           {&ITVRetentionPeriods::put_SentItems, &ITVRetentionPeriods::put_DeletedItems, &ITVRetentionPeriods::put_Junk,
            &ITVRetentionPeriods::put_OldAppointments, &ITVRetentionPeriods::put_CompletedTasks})
        ASSERT_EQ(((*periods).*put)(kSaved), S_OK);
      // Writes the ticked rules and the count of 60 to the registry. Without this, the final
      // checks could meet values left by the previous round.
      ASSERT_EQ(Control()->SaveConfiguration(), S_OK);

      // Compares addresses, not text. This works because the table's rows use the named constants;
      // a literal written out in a row could have another address and select the wrong page.
      const bool onMessages = rule.countKey == kMessages;
      const auto makePage = [&]() -> CWizardPage* {
        if (onMessages) return new CWizardAttachmentsPage(wizard);
        auto* page = new CWizardBestPractisesPage(wizard);
        // The stand-in for the analysing page.
        page->newAnalysingPage = [] { return new CLeadingPage([] { return nullptr; }); };
        return page;
      };
      // Only one of the two frames is built in a round, but both are declared out here so that the
      // one in use lives until the checks are done. The sheet's page is declared after the sheet
      // and so is released before it.
      std::optional<CPageHost> host;
      std::optional<CWizard> sheet;
      CPagePtr<CWizardPage> sheetPage;
      QWidget* page = nullptr;
      if (wizard) {
        host.emplace(m_settings.get(), makePage);
        page = host->GetActivePage();
      } else {
        sheet.emplace(CWizard::Form::kSheet);
        sheetPage.Reset(makePage());
        sheetPage->Settings = m_settings.get();
        sheet->AddPage(sheetPage.Get());
        sheet->Start();
        QCoreApplication::sendPostedEvents();  // the page's initialisation ends
        page = sheetPage.Get();
      }
      auto* field = page->findChild<QLineEdit*>(QStringLiteral("c%1").arg(rule.field));
      ASSERT_EQ(field->text(), "60");
      field->setFocus();
      // Home, then Shift+End, selects the whole text for Delete, so the field is emptied by keys
      // as an administrator would do it.
      QTest::keyClick(field, Qt::Key_Home);
      QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
      QTest::keyClick(field, Qt::Key_Delete);
      ASSERT_EQ(field->text(), "");
      auto* box = page->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(rule.box));
      box->setFocus();
      // The box comes second on purpose: once the rule is off its field is disabled and could no
      // longer be emptied by keys.
      QTest::keyClick(box, Qt::Key_Space);
      ASSERT_FALSE(box->isChecked());
      if (wizard) {
        host->OnWizNext();
        // With the rule off, the empty field must not hold the page back.
        EXPECT_NE(host->GetActivePage(), page) << "the page was left";
      } else {
        sheet->OnApplyNow();
      }
      // Housekeeping flags lie in the key above the retention periods, so a rule such as
      // RemoveJunkEmail is looked up in one key and its count Junk in another.
      EXPECT_EQ(SavedDword(rule.flag, onMessages ? kMessages : kHousekeeping), 0) << "the rule is off";
      EXPECT_EQ(SavedDword(rule.count, rule.countKey), kSaved);
      EXPECT_TRUE(m_prompter->shown.empty());
    }
  }
}

// Options set before a failed save would stay in the service and go to the
// registry with the next save by anyone: the saved ones come back.
TEST_F(RulePages, AFailedSaveLeavesTheServiceWithTheSavedOptions) {
  Attachments()->put_CompressionLevel(3);
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  // Set only after the save above, which has to succeed: level 3 is the saved state that must come
  // back.
  FaultingControl()->saveResult = E_ACCESSDENIED;
  CPageHost host(m_settings.get(), [] { return new CWizardAttachmentsPage(true); });
  auto* slider = host.Control<QSlider>(2009);
  slider->setFocus();
  // Moves the slider to 9, so the page's value and the saved 3 can be told apart in the checks
  // below.
  QTest::keyClick(slider, Qt::Key_End);
  host.OnWizNext();
  EXPECT_EQ(host.GetActivePage()->objectName(), "dlg144") << "the page stays";
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  const std::u16string& text = m_prompter->shown[0].text;
  // 0x80070005 is the value of E_ACCESSDENIED, the result given to the failing save.
  EXPECT_NE(text.find(u"Operation:\tGathering dialog data\r\nError Code:\t0x80070005"), std::u16string::npos);
  // The service must be back at 3 although the page had 9 to save; otherwise a later save from
  // elsewhere would write the 9.
  EXPECT_EQ(GetCount(Attachments(), &ITVAttachmentProcessorOptions::get_CompressionLevel), 3);
  EXPECT_EQ(slider->value(), 9) << "the page keeps what the administrator chose";
}

}  // namespace
