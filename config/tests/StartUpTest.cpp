// The start-up routine: the sheet chosen by the engine's wizard-completed
// flag, and the failures that end it with one box.
#include <QApplication>
#include <QTimer>
#include <optional>

#include "QnTarvConfigIds.h"
#include "CAcceptingMessageFilter.h"
#include "CComPtr.h"
#include "CFirstCycleWizard.h"
#include "CMaintenanceSheet.h"
#include "ConfigFixture.h"
#include "ErrorReporting.h"
#include "Guid.h"
#include "QnTarvelLib.h"
#include "RegistryValues.h"
#include "StringTable.h"

namespace {

class StartUp : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Closes the first-cycle wizard and the maintenance sheet whenever the
    // run shows them, counting them.
    QObject::connect(&m_closer, &QTimer::timeout, [this] {
      if (auto* wizard = qobject_cast<CFirstCycleWizard*>(QApplication::activeModalWidget())) {
        ++m_wizardsShown;
        EXPECT_EQ(wizard->GetActivePage()->objectName(), "dlg136");
        EXPECT_EQ(wizard->Settings, TheApp().Settings);
        wizard->done(QDialog::Rejected);
      }
      if (auto* sheet = qobject_cast<CMaintenanceSheet*>(QApplication::activeModalWidget())) {
        ++m_sheetsShown;
        EXPECT_EQ(sheet->Settings, TheApp().Settings);
        EXPECT_EQ(sheet->GetActiveIndex(), 0);
        sheet->done(QDialog::Rejected);
      }
    });
    m_closer.start(1);
  }
  QTimer m_closer;
  int m_wizardsShown = 0;
  int m_sheetsShown = 0;
};

TEST_F(StartUp, ChoosesTheSheetByTheLowSixteenBitsOfWizardComplete) {
  const struct {
    const char* what;
    std::optional<DWORD> flag;
    SheetChoice choice;
  } cases[] = {
      {"missing", std::nullopt, SheetChoice::kFirstCycleWizard},
      {"0xFFFFFFFF", 0xFFFFFFFFu, SheetChoice::kMaintenanceSheet},
      {"0x0000FFFF", 0x0000FFFFu, SheetChoice::kMaintenanceSheet},
      {"1", 1u, SheetChoice::kFirstCycleWizard},
      {"0xFFFF0000", 0xFFFF0000u, SheetChoice::kFirstCycleWizard},
  };
  for (const auto& c : cases) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
    SetString(u"Account", u"TARVEL\\svc-tarvel");
    if (c.flag) SetDword(u"WizardComplete", *c.flag);
    m_wizardsShown = m_sheetsShown = 0;
    EXPECT_EQ(TheApp().InitInstance(), c.choice) << c.what;
    EXPECT_EQ(m_wizardsShown, c.choice == SheetChoice::kFirstCycleWizard ? 1 : 0) << c.what;
    EXPECT_EQ(m_sheetsShown, c.choice == SheetChoice::kMaintenanceSheet ? 1 : 0) << c.what;
    // No service is installed here: the sheet's first tab says so, once.
    EXPECT_EQ(m_prompter->shown.size(), c.choice == SheetChoice::kMaintenanceSheet ? 1u : 0u) << c.what;
    m_prompter->shown.clear();
  }
  // A flag stored as text is no flag.
  SetString(u"WizardComplete", u"-1");
  EXPECT_EQ(TheApp().InitInstance(), SheetChoice::kFirstCycleWizard);
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(TheApp().Settings, nullptr);
}

TEST_F(StartUp, AFailureBeforeTheSheetEndsTheRunWithOneBox) {
  const struct {
    const char* what;
    void (*arrange)();
    HRESULT hr;
  } cases[] = {
      {"no product key", [] { DeleteProductKey(); }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"the engine not installed",
       [] {
         const std::u16string key = u"CLSID\\" + qn::GuidToString(CLSID_TarvelControlLite);
         ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()), ERROR_SUCCESS);
       },
       static_cast<HRESULT>(0x80040154u)},
  };
  const std::u16string operation = qn::LoadModuleString(IDS_OP_ADJUSTING_PRIVILEGES);
  for (const auto& c : cases) {
    c.arrange();
    m_prompter->shown.clear();
    EXPECT_EQ(TheApp().InitInstance(), SheetChoice::kNone) << c.what;
    ASSERT_EQ(m_prompter->shown.size(), 1u) << c.what;
    const PromptRequest& box = m_prompter->shown[0];
    EXPECT_EQ(box.stringId, IDS_ERROR_REPORT);
    EXPECT_EQ(box.caption, u"Quenmar Tarvel");
    EXPECT_EQ(box.type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(box.text, LocalErrorText(c.hr, operation)) << c.what;
    // The settings were saved on the way out, which makes the product key.
    EXPECT_TRUE(ProductKeyExists()) << c.what;
  }
}

TEST_F(StartUp, AFinalSaveRefusedForTheAdministratorIsReportedOnItsOwnBox) {
  SetDword(u"WizardComplete", 0xFFFFFFFFu);
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, u"TARVEL\\Administrator", qn::kRegDenyWrite),
            ERROR_SUCCESS);
  EXPECT_EQ(TheApp().InitInstance(), SheetChoice::kMaintenanceSheet);
  // The sheet's first tab finds no service installed; then the save's box.
  ASSERT_EQ(m_prompter->shown.size(), 2u);
  EXPECT_EQ(m_prompter->shown[1].text,
            LocalErrorText(E_ACCESSDENIED, qn::LoadModuleString(IDS_OP_ADJUSTING_PRIVILEGES)));
}

// The GUI thread takes every call and never gives one up while the service
// only asks to be called again later, until the pending delay has passed.
TEST(AcceptingMessageFilter, TakesEveryCallAndRetriesOnlyCallsToRetryLater) {
  CComObject<CAcceptingMessageFilter>* created = nullptr;
  ASSERT_EQ(CComObject<CAcceptingMessageFilter>::CreateInstance(&created), S_OK);
  CComPtr<IMessageFilter> filter(created);
  EXPECT_EQ(filter->HandleInComingCall(CALLTYPE_TOPLEVEL, 0, 0, nullptr), SERVERCALL_ISHANDLED);
  EXPECT_EQ(filter->HandleInComingCall(CALLTYPE_NESTED, 0, 0, nullptr), SERVERCALL_ISHANDLED);
  const struct {
    DWORD ticks;
    DWORD rejectType;
    DWORD answer;
  } cases[] = {
      {0, SERVERCALL_RETRYLATER, CAcceptingMessageFilter::kRetryAfter},
      {119999, SERVERCALL_RETRYLATER, CAcceptingMessageFilter::kRetryAfter},
      {120000, SERVERCALL_RETRYLATER, static_cast<DWORD>(-1)},
      {0, SERVERCALL_REJECTED, static_cast<DWORD>(-1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter->RetryRejectedCall(0, c.ticks, c.rejectType), c.answer) << c.ticks << " " << c.rejectType;
}

}  // namespace
