/*
 * Builds a tab of captions and figures, reads the figures from the service's statistics object and
 * keeps them current while the tab is shown. Reading, storing and showing are separate steps:
 * ShowStatistics fills the public members, then ExchangeData copies them into labels found by
 * control id in m_fields. OnSetActive starts the observation with a sink that carries
 * WM_QN_UPDATE_UI, and event() answers that message by reading everything again. OnKillActive ends
 * the observation, and the destructor does so if it is still running.
 */
#include "CWizardTestSettingsPage.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "CComBSTR.h"
#include "CPostingSink.h"
#include "CQnTarvConfigApp.h"
#include "CRunStatistics.h"
#include "CTarvSettings.h"
#include "LedgerlineLib.h"
#include "QnTarvConfigIds.h"
#include "WindowMessages.h"

namespace {

using Counter = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);

// The getter is passed as a member pointer, so counts and savings share one way of being read and
// checked.
ULONGLONG Read(ITVStatistics* statistics, Counter get) {
  ULONGLONG value = 0;
  qn::Check((statistics->*get)(&value));
  return value;
}

QString Count(ULONGLONG value) { return QString::number(value); }

}  // namespace

CWizardTestSettingsPage::CWizardTestSettingsPage(bool wizardMode) : CWizardInteriorPage(172, wizardMode) {
  setWindowTitle(QStringLiteral("Statistics"));
  auto* group = new QGroupBox(QStringLiteral("Statistics"));
  auto* columns = new QHBoxLayout(group);
  // Creates an empty label and enters it in m_fields under its control id; ExchangeData relies on
  // finding each of its ids there.
  const auto field = [&](QGridLayout* grid, int row, int column, int id) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("c%1").arg(id));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, row, column);
    m_fields[id] = label;
  };

  // A figure stands clear of its name however many digits it has.
  constexpr int kFigureGap = 12;
  auto* left = new QGridLayout;
  left->setHorizontalSpacing(kFigureGap);
  const std::pair<const char*, int> counts[] = {
      {"Items analysed:", 2007}, {"Attachments analysed:", 2006}, {"Errors:", 1055}};
  int row = 0;
  for (const auto& [text, id] : counts) {
    left->addWidget(new QLabel(QString::fromUtf8(text)), row, 0);
    field(left, row++, 1, id);
  }
  auto* viewLog = new QPushButton(QStringLiteral("View Log..."));
  viewLog->setObjectName(QStringLiteral("c1061"));
  left->addWidget(viewLog, row, 0, 1, 2, Qt::AlignLeft);
  // The empty row below the button takes the spare height, so the counts stay together at the top
  // however tall the right column makes the group.
  left->setRowStretch(row + 1, 1);
  connect(viewLog, &QPushButton::clicked, this, [this] { OnViewLog(); });
  columns->addLayout(left);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  columns->addWidget(line);

  auto* right = new QGridLayout;
  right->setHorizontalSpacing(kFigureGap);
  // Each row has a caption, a count id and a saving id. A count of 0 means there is no count
  // label: "Space saving:" gets only label 1054, in column 2 under the other savings.
  const struct {
    const char* text;
    int count;
    int saving;
  } changes[] = {{"Attachments zipped:", 1052, 1060},      {"Attachments deleted:", 1056, 1064},
                 {"Items deleted:", 1053, 1062},           {"Internet Headers removed:", 1058, 1065},
                 {"HTML Formatting removed:", 1059, 1066}, {"Space saving:", 0, 1054}};
  row = 0;
  for (const auto& change : changes) {
    right->addWidget(new QLabel(QString::fromUtf8(change.text)), row, 0);
    if (change.count) field(right, row, 1, change.count);
    field(right, row++, 2, change.saving);
  }
  right->setColumnMinimumWidth(2, 80);
  columns->addLayout(right, 1);

  auto* page = new QVBoxLayout(this);
  page->addWidget(group);
  page->addStretch(1);
}

// The window goes: the observation ends quietly, with no box over a closing
// sheet.
CWizardTestSettingsPage::~CWizardTestSettingsPage() {
  // After an OnKillActive that ended the observation, m_connection is already kNotObserving and
  // this does nothing.
  qn::ComGuard([&] { UnobserveStatistics(); });
}

CWizardPage* CWizardTestSettingsPage::CreateNextPage() { return nullptr; }
DWORD CWizardTestSettingsPage::GetHelpContextId() { return 1020; }
std::u16string CWizardTestSettingsPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

// Asks the control anew on each call, so the object belongs to the control's mode at that moment.
// The result is never null: missing settings raise E_UNEXPECTED, and a call that succeeds without
// giving an object raises E_POINTER.
CComPtr<ITVStatistics> CWizardTestSettingsPage::Statistics() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<ITVStatistics> statistics;
  qn::Check(Settings->GetControl()->get_Statistics(&statistics));
  if (!statistics) AtlThrow(E_POINTER);
  return statistics;
}

// Each figure is fetched by its own call, so figures may differ by a moment while the service
// works. The labels change only at the end: when Statistics() throws midway, some members are new
// but the tab still shows the previous figures.
void CWizardTestSettingsPage::ShowStatistics() {
  MessagesAnalysed = Read(Statistics(), &ITVStatistics::get_MessagesAnalysed);
  AttachmentsZipped = Read(Statistics(), &ITVStatistics::get_AttachmentsZipped);
  AttachmentsAnalysed = Read(Statistics(), &ITVStatistics::get_AttachmentsAnalysed);
  AttachmentsDeleted = Read(Statistics(), &ITVStatistics::get_AttachmentsDeleted);
  Errors = Read(Statistics(), &ITVStatistics::get_Errors);
  ItemsDeleted = Read(Statistics(), &ITVStatistics::get_ItemsDeleted);
  HTMLFormattingRemoved = Read(Statistics(), &ITVStatistics::get_HTMLFormattingRemoved);
  InternetHeadersRemoved = Read(Statistics(), &ITVStatistics::get_InternetHeadersRemoved);
  // Runs parallel to `texts` below: entry i is read, formatted and stored in string i, so a new
  // saving must be put at the same place in both arrays.
  const Counter savings[] = {&ITVStatistics::get_AttachmentsZippedSS, &ITVStatistics::get_AttachmentsDeletedSS,
                             &ITVStatistics::get_ItemsDeletedSS, &ITVStatistics::get_HTMLFormattingRemovedSS,
                             &ITVStatistics::get_InternetHeadersRemovedSS};
  std::u16string* texts[] = {&AttachmentsZippedSS, &AttachmentsDeletedSS, &ItemsDeletedSS, &HTMLFormattingRemovedSS,
                             &InternetHeadersRemovedSS};
  for (size_t i = 0; i < std::size(savings); ++i) *texts[i] = FormatSize(Read(Statistics(), savings[i]));
  // The total from a second reading, so that it is never less than the
  // savings shown beside it.
  ULONGLONG total = 0;
  // Sums the raw numbers, not the formatted texts. If two savings were first read as 100 and 50
  // and the first has since grown to 120, the total is 170, not 150.
  for (const Counter saving : savings) total += Read(Statistics(), saving);
  totalSpaceSaving = FormatSize(total);
  ExchangeData(false);
}

void CWizardTestSettingsPage::ExchangeData(bool save) {
  if (save) return;  // the fields only show
  const std::pair<int, ULONGLONG> counts[] = {
      {2007, MessagesAnalysed},       {2006, AttachmentsAnalysed},  {1055, Errors},
      {1052, AttachmentsZipped},      {1056, AttachmentsDeleted},   {1053, ItemsDeleted},
      {1058, InternetHeadersRemoved}, {1059, HTMLFormattingRemoved}};
  // operator[] would insert a null label for an unknown id, so an id listed here must have been
  // created by the constructor.
  for (const auto& [id, value] : counts) m_fields[id]->setText(Count(value));
  const std::pair<int, const std::u16string*> savings[] = {
      {1060, &AttachmentsZippedSS},      {1064, &AttachmentsDeletedSS},    {1062, &ItemsDeletedSS},
      {1065, &InternetHeadersRemovedSS}, {1066, &HTMLFormattingRemovedSS}, {1054, &totalSpaceSaving}};
  for (const auto& [id, text] : savings) m_fields[id]->setText(QString::fromStdU16String(*text));
}

// Does nothing while an observation is running, so a repeated call cannot register a second sink
// and lose the first connection number.
void CWizardTestSettingsPage::ObserveStatistics() {
  if (m_connection != kNotObserving) return;
  CComObject<CPostingSink<ITVStatisticsObserver>>* sink = nullptr;
  qn::Check(CComObject<CPostingSink<ITVStatisticsObserver>>::CreateInstance(&sink));
  // CreateInstance hands out an object with a reference count of zero; this pointer takes the
  // first reference and frees the sink if a later step throws.
  CComPtr<ITVStatisticsObserver> observer(sink);
  sink->page = this;
  sink->message = WM_QN_UPDATE_UI;
  CComPtr<ITVStatistics> statistics = Statistics();
  ULONG connection = kNotObserving;
  qn::Check(statistics->Observe(observer, &connection));
  // Stored only once Observe has succeeded, so a failed attempt leaves the page as not observing
  // and the next activation tries again.
  m_connection = connection;
  m_observed = statistics;
}

void CWizardTestSettingsPage::UnobserveStatistics() {
  if (m_connection == kNotObserving) return;
  // The members are cleared before the call to the service. If Unobserve fails, the page still
  // counts as not observing, and the destructor does not try the same connection again.
  const ULONG connection = std::exchange(m_connection, kNotObserving);
  const CComPtr<ITVStatistics> statistics = std::move(m_observed);
  m_observed = nullptr;
  if (statistics) qn::Check(statistics->Unobserve(connection));
}

// Observing comes before the first reading, so that a change between the two steps is notified
// instead of missed. When observing fails, no figures are read.
void CWizardTestSettingsPage::OnSetActive() {
  CWizardInteriorPage::OnSetActive();
  SetOperation(IDS_OP_INSTALLING_STATISTICS_ADVISE);
  if (FAILED(Handle(this, [&] { ObserveStatistics(); }))) return;
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { ShowStatistics(); });
}

// The result of Handle is not looked at, so the base class gets its turn even when ending the
// observation failed.
void CWizardTestSettingsPage::OnKillActive() {
  SetOperation(IDS_OP_UNINSTALLING_STATISTICS_ADVISE);
  Handle(this, [&] { UnobserveStatistics(); });
  CWizardInteriorPage::OnKillActive();
}

// Goes from the control through its logging object to the transaction logger for the file name,
// and raises E_POINTER where a step succeeds without giving an object. Without a shell opener
// among the services nothing is opened.
void CWizardTestSettingsPage::OnViewLog() {
  SetOperation(IDS_OP_VIEWING_LOG);
  Handle(this, [&] {
    if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
    CComPtr<ITVLogging> logging;
    qn::Check(Settings->GetControl()->get_Logging(&logging));
    if (!logging) AtlThrow(E_POINTER);
    CComPtr<ITransactionLogger> logger;
    qn::Check(logging->get_TransactionLogger(&logger));
    if (!logger) AtlThrow(E_POINTER);
    CComBSTR name;
    qn::Check(logger->get_FileName(&name));
    // The shell reports its own failures.
    if (const auto opener = TheApp().Services().shellOpener) opener->Open(this, std::u16string(name.View()));
  });
}

// Whether the tab is active is not asked here: a message still queued when the tab is left causes
// one more reading.
bool CWizardTestSettingsPage::event(QEvent* e) {
  if (e->type() == WM_QN_UPDATE_UI) {
    SetOperation(IDS_OP_INIT_DATA);
    Handle(this, [&] { ShowStatistics(); });
    return true;
  }
  return CWizardInteriorPage::event(e);
}
