/*
 * Edits the housekeeping rules that permanently remove old items, and decides whether an analysis
 * or a processing page follows. The on/off flags live in the service's options object and the day
 * counts in a separate retention periods object, so loading and saving alternate between the two.
 * Rules supplies the list of rules for connecting signals, validating and enabling fields.
 * SaveSettings writes the values and then saves the configuration; CreateNextPage looks only at
 * AnalyseFirst in the settings.
 */
#include "CWizardBestPractisesPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "CNumericInput.h"
#include "CTarvSettings.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "QnTarvelLib.h"
#include "ServiceOptions.h"

namespace {

// The options object and its retention periods, fetched afresh for each value.
CComPtr<ITVBestPractisesOptions> Options(CTarvSettings* settings) {
  // Also guards Periods, which gets its object through this function, so both helpers throw on
  // null settings.
  if (settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<ITVBestPractises> housekeeping;
  qn::Check(settings->GetControl()->get_BestPractises(&housekeeping));
  CComPtr<ITVBestPractisesOptions> options;
  qn::Check(housekeeping->get_Options(&options));
  return options;
}

// Two calls for one rule reach different objects: RemoveSentItems comes from Options, its count
// SentItems from here.
CComPtr<ITVRetentionPeriods> Periods(CTarvSettings* settings) {
  CComPtr<ITVRetentionPeriods> periods;
  qn::Check(Options(settings)->get_RetentionPeriods(&periods));
  return periods;
}

}  // namespace

CWizardBestPractisesPage::CWizardBestPractisesPage(bool wizardMode) : CRulePage(146, wizardMode) {
  headerTitle = u"Best Practices";
  headerSubTitle = u"Select the housekeeping procedures that you would like Quenmar Tarvel to perform.";
  setWindowTitle(QStringLiteral("Best Practices"));

  auto* group = new QGroupBox(QStringLiteral("Permanently Remove"));
  auto* grid = new QGridLayout(group);
  const QString days = QStringLiteral("days.");
  const QString ago = QStringLiteral("days ago");
  m_sent = AddCountRule(grid, 0, 1045, QStringLiteral("Sent items older than"), 1011, days);
  // The one rule without a number: it has no field, so its field pointer has to be tested before
  // use.
  m_sentAttachments = AddCountRule(grid, 1, 1008, QStringLiteral("Sent attachments"));
  m_deleted = AddCountRule(grid, 2, 1014, QStringLiteral("Deleted items older than"), 1046, days);
  m_junk = AddCountRule(grid, 3, 1017, QStringLiteral("Junk E-mail older than"), 1047, days);
  m_appointments = AddCountRule(grid, 4, 1022, QStringLiteral("Appointments that occurred more than"), 1025, ago);
  m_tasks = AddCountRule(grid, 5, 1027, QStringLiteral("Tasks that were completed more than"), 1028, ago);
  auto* warning = new QLabel(
      QStringLiteral("Warning: All items will be permanently deleted (subject to retention policy). They cannot be "
                     "recovered by changing your Quenmar Tarvel settings once applied."));
  warning->setWordWrap(true);

  auto* page = new QVBoxLayout(this);
  page->addWidget(group);
  page->addWidget(warning);
  page->addStretch(1);

  // Has to follow the AddCountRule calls, because Rules copies the members as they are at that
  // moment. The copies point to the same widgets, so connecting through them is enough.
  for (const CountRule& rule : Rules()) {
    connect(rule.box, &QCheckBox::clicked, this, [this] { OnUserChange(); });
    // The sent attachments rule has no field to connect; its box alone reports changes.
    if (rule.field) connect(rule.field, &QLineEdit::textEdited, this, [this] { OnUserChange(); });
  }
}

CWizardBestPractisesPage::~CWizardBestPractisesPage() = default;

// Returns copies in the order of the grid rows. A rule missing here would go unvalidated, its
// field would not be enabled or disabled with its box, and its edits would not be reported.
// ExchangeData, LoadSettings and SaveSettings name each rule themselves and need the same
// addition.
std::vector<CountRule> CWizardBestPractisesPage::Rules() const {
  return {m_sent, m_sentAttachments, m_deleted, m_junk, m_appointments, m_tasks};
}

CWizardPage* CWizardBestPractisesPage::CreateNextPage() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  // AnalyseFirst is read when the page is created, not remembered from earlier, so a choice
  // changed by going back takes effect. If newAnalysingPage is set, it supplies the analysing page
  // in place of the standard one. Each kind of page has its own holder.
  if (Settings->AnalyseFirst)
    return m_analysingPage.Reset(newAnalysingPage ? newAnalysingPage() : new CWizardAnalysingMailboxesPage(true));
  return m_processPage.Reset(new CWizardProcessMailboxesPage(true));
}

bool CWizardBestPractisesPage::IsValid() { return CountRulesValid(Rules()); }

DWORD CWizardBestPractisesPage::GetHelpContextId() { return WizardMode ? 1008 : 1009; }

void CWizardBestPractisesPage::ExchangeData(bool save) {
  ExchangeRule(m_sent, RemoveSentItems, SentItems, save);
  // The shorter overload carries the check box only, as this rule has no count.
  ExchangeRule(m_sentAttachments, RemoveSentAttachments, save);
  ExchangeRule(m_deleted, RemoveDeletedItems, DeletedItems, save);
  ExchangeRule(m_junk, RemoveJunkEmail, Junk, save);
  ExchangeRule(m_appointments, RemoveOldAppointments, OldAppointments, save);
  ExchangeRule(m_tasks, RemoveCompletedTasks, CompletedTasks, save);
}

// No control on this page needs a range or other preparation before LoadSettings fills it.
void CWizardBestPractisesPage::InitControls() {}

// The widgets are written once, after all the reads; a null settings pointer or a failed fetch of
// the options therefore leaves them as they were.
void CWizardBestPractisesPage::LoadSettings() {
  RemoveSentItems = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveSentItems);
  SentItems = GetCount(Periods(Settings), &ITVRetentionPeriods::get_SentItems);
  RemoveSentAttachments = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveSentAttachments);
  RemoveDeletedItems = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveDeletedItems);
  DeletedItems = GetCount(Periods(Settings), &ITVRetentionPeriods::get_DeletedItems);
  RemoveJunkEmail = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveJunkEmail);
  Junk = GetCount(Periods(Settings), &ITVRetentionPeriods::get_Junk);
  RemoveOldAppointments = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveOldAppointments);
  OldAppointments = GetCount(Periods(Settings), &ITVRetentionPeriods::get_OldAppointments);
  RemoveCompletedTasks = GetFlag(Options(Settings), &ITVBestPractisesOptions::get_RemoveCompletedTasks);
  CompletedTasks = GetCount(Periods(Settings), &ITVRetentionPeriods::get_CompletedTasks);
  ExchangeData(false);
}

// Starts from the widgets, so what is sent is what the user sees. A count is sent even when its
// rule is off: with the sent items box cleared, the flag goes out as false and SentItems still
// follows, so the number is there when the rule is switched on again.
void CWizardBestPractisesPage::SaveSettings() {
  ExchangeData(true);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveSentItems, RemoveSentItems);
  SetCount(Periods(Settings), &ITVRetentionPeriods::put_SentItems, SentItems);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveSentAttachments, RemoveSentAttachments);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveDeletedItems, RemoveDeletedItems);
  SetCount(Periods(Settings), &ITVRetentionPeriods::put_DeletedItems, DeletedItems);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveJunkEmail, RemoveJunkEmail);
  SetCount(Periods(Settings), &ITVRetentionPeriods::put_Junk, Junk);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveOldAppointments, RemoveOldAppointments);
  SetCount(Periods(Settings), &ITVRetentionPeriods::put_OldAppointments, OldAppointments);
  SetFlag(Options(Settings), &ITVBestPractisesOptions::put_RemoveCompletedTasks, RemoveCompletedTasks);
  SetCount(Periods(Settings), &ITVRetentionPeriods::put_CompletedTasks, CompletedTasks);
  // Comes after all the puts so that one save covers them. The calls above have already thrown if
  // Settings is null.
  qn::Check(Settings->GetControl()->SaveConfiguration());
}

// Refreshes the members first, then lets each rule's field follow its box, and updates the buttons
// last, when both are settled.
void CWizardBestPractisesPage::UpdateControls() {
  ExchangeData(true);
  EnableCountFields(Rules());
  UpdateButtons(false);
}
