/*
 * Edits the attachment and message content rules held by the service's attachment processor. Each
 * rule pairs a check box with a number field, and the compression level has a slider. LoadSettings
 * reads the service into the public members and then the widgets, while SaveSettings takes the
 * opposite path and ends by saving the configuration. ExchangeData is the one place where members
 * and widgets meet. InitControls has to run before LoadSettings, since the slider's range decides
 * which levels it can show.
 */
#include "CWizardAttachmentsPage.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "CNumericInput.h"
#include "CTarvSettings.h"
#include "CWizardBestPractisesPage.h"
#include "QnTarvelLib.h"
#include "ServiceOptions.h"

namespace {

// Bounds of the slider, and so of the level this page can store once ExchangeData has read the
// slider back.
constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = 9;

// The options object, fetched afresh for each value.
CComPtr<ITVAttachmentProcessorOptions> Options(CTarvSettings* settings) {
  // LoadSettings and SaveSettings rely on this check: their first call that needs the settings
  // goes through here, so a null pointer throws before anything dereferences it.
  if (settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<ITVAttachmentProcessor> processor;
  qn::Check(settings->GetControl()->get_AttachmentProcessor(&processor));
  CComPtr<ITVAttachmentProcessorOptions> options;
  qn::Check(processor->get_Options(&options));
  return options;
}

}  // namespace

CWizardAttachmentsPage::CWizardAttachmentsPage(bool wizardMode) : CRulePage(144, wizardMode) {
  headerTitle = u"Message Processing";
  headerSubTitle = u"Select how would you like file attachments compressed and message content removed";
  setWindowTitle(QStringLiteral("Messages"));

  auto* attachments = new QGroupBox(QStringLiteral("Attachments"));
  auto* grid = new QGridLayout(attachments);
  m_zip = AddCountRule(grid, 0, 1002, QStringLiteral("Zip files attached to items older than:"), 1043,
                       QStringLiteral("days."));
  m_zipLarge = AddCountRule(grid, 1, 1004, QStringLiteral("Immediately zip attachments larger than:"), 1044,
                            QStringLiteral("KB."));
  auto* levelRow = new QHBoxLayout;
  auto* levelLabel = new QLabel(QStringLiteral("Compression level"));
  levelRow->addWidget(levelLabel);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  levelRow->addWidget(line, 1);
  // Spans the three columns that a count rule uses for its box, field and unit. The rules fill
  // rows 0 and 1, leaving 2 and 3 for the level.
  grid->addLayout(levelRow, 2, 0, 1, 3);
  auto* sliderRow = new QHBoxLayout;
  sliderRow->addWidget(new QLabel(QStringLiteral("Low (Fast)")));
  m_level = new QSlider(Qt::Horizontal);
  m_level->setObjectName(QStringLiteral("c2009"));
  m_level->setTickPosition(QSlider::TicksBothSides);
  m_level->setTickInterval(1);
  // Qt's default page step is 10, more than the whole range: from level 3 one page step would land
  // on 9. With 1 it moves to 4.
  m_level->setPageStep(1);
  levelLabel->setBuddy(m_level);
  sliderRow->addWidget(m_level, 1);
  sliderRow->addWidget(new QLabel(QStringLiteral("High (Slow)")));
  grid->addLayout(sliderRow, 3, 0, 1, 3);

  auto* data = new QGroupBox(QStringLiteral("Data"));
  auto* dataGrid = new QGridLayout(data);
  m_headers = AddCountRule(dataGrid, 0, 2010, QStringLiteral("Remove Internet Headers older than:"), 1067,
                           QStringLiteral("days."));
  m_html = AddCountRule(dataGrid, 1, 1035, QStringLiteral("Remove HTML formatting older than:"), 1010,
                        QStringLiteral("days."));

  // The two groups' fields form one column: the boxes' column is as wide in
  // both.
  int boxes = 0;
  // The widest of the four boxes sets the minimum for both grids. If their hints were 180, 210,
  // 230 and 190, each first column would be at least 230 wide.
  for (const CountRule& rule : {m_zip, m_zipLarge, m_headers, m_html})
    boxes = std::max(boxes, rule.box->sizeHint().width());
  grid->setColumnMinimumWidth(0, boxes);
  dataGrid->setColumnMinimumWidth(0, boxes);

  auto* page = new QVBoxLayout(this);
  page->addWidget(attachments);
  page->addWidget(data);
  page->addStretch(1);

  // clicked and textEdited report only what the user does, so filling the widgets from
  // ExchangeData does not count as a change. The slider's valueChanged makes no such distinction,
  // which is why ExchangeData blocks it.
  for (const CountRule& rule : {m_zip, m_zipLarge, m_headers, m_html}) {
    connect(rule.box, &QCheckBox::clicked, this, [this] { OnUserChange(); });
    connect(rule.field, &QLineEdit::textEdited, this, [this] { OnUserChange(); });
  }
  // The page's own moves of the slider are made with its signals blocked.
  connect(m_level, &QSlider::valueChanged, this, [this] { OnUserChange(); });
}

// Defined here because the header only forward-declares CWizardBestPractisesPage, the type m_next
// is declared with; it is complete at this point.
CWizardAttachmentsPage::~CWizardAttachmentsPage() = default;

CWizardPage* CWizardAttachmentsPage::CreateNextPage() { return m_next.Reset(new CWizardBestPractisesPage(true)); }

// Takes the same four rules as the constructor's connections and UpdateControls. A new rule has to
// join all three lists, as well as ExchangeData, LoadSettings and SaveSettings.
bool CWizardAttachmentsPage::IsValid() { return CountRulesValid({m_zip, m_zipLarge, m_headers, m_html}); }

DWORD CWizardAttachmentsPage::GetHelpContextId() { return WizardMode ? 1006 : 1007; }

// Runs in both directions: save true copies widgets to members, false copies members to widgets.
void CWizardAttachmentsPage::ExchangeData(bool save) {
  ExchangeRule(m_zip, ZipAttachments, AttachmentRetention, save);
  ExchangeRule(m_zipLarge, ZipLargeAttachments, LargeAttachmentThreshold, save);
  ExchangeRule(m_headers, DeleteInternetHeaders, InternetHeaderRetention, save);
  ExchangeRule(m_html, DeleteHTMLFormatting, HTMLFormattingRetention, save);
  if (save) {
    CompressionLevel = m_level->value();
  } else {
    // Blocks the slider's signals until the end of this branch; otherwise setting a loaded value
    // would reach OnUserChange as if the user had moved the slider.
    const QSignalBlocker quiet(m_level);
    // The clamped level is what a later save reads back: a stored 12 shows as 9, and the next
    // ExchangeData(true) puts 9 into CompressionLevel.
    m_level->setValue(CompressionLevel);  // clamped to the slider's range
  }
}

// Until this runs the slider has Qt's default range of 0 to 99, and a level set then would not be
// held to 1 to 9.
void CWizardAttachmentsPage::InitControls() { m_level->setRange(kLowestLevel, kHighestLevel); }

// Reads everything into the members and touches the widgets only at the end, so an exception on
// the way leaves the page showing what it showed before.
void CWizardAttachmentsPage::LoadSettings() {
  ZipAttachments = GetFlag(Options(Settings), &ITVAttachmentProcessorOptions::get_ZipAttachments);
  AttachmentRetention = GetCount(Options(Settings), &ITVAttachmentProcessorOptions::get_AttachmentRetention);
  ZipLargeAttachments = GetFlag(Options(Settings), &ITVAttachmentProcessorOptions::get_ZipLargeAttachments);
  LargeAttachmentThreshold = GetCount(Options(Settings), &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold);
  CompressionLevel = GetCount(Options(Settings), &ITVAttachmentProcessorOptions::get_CompressionLevel);
  DeleteInternetHeaders = GetFlag(Options(Settings), &ITVAttachmentProcessorOptions::get_DeleteInternetHeaders);
  InternetHeaderRetention = GetCount(Options(Settings), &ITVAttachmentProcessorOptions::get_InternetHeaderRetention);
  DeleteHTMLFormatting = GetFlag(Options(Settings), &ITVAttachmentProcessorOptions::get_DeleteHTMLFormatting);
  HTMLFormattingRetention = GetCount(Options(Settings), &ITVAttachmentProcessorOptions::get_HTMLFormattingRetention);
  ExchangeData(false);
}

void CWizardAttachmentsPage::SaveSettings() {
  // Must come first: the members may be older than the widgets, and the calls below send the
  // members.
  ExchangeData(true);
  SetFlag(Options(Settings), &ITVAttachmentProcessorOptions::put_ZipAttachments, ZipAttachments);
  SetCount(Options(Settings), &ITVAttachmentProcessorOptions::put_AttachmentRetention, AttachmentRetention);
  SetFlag(Options(Settings), &ITVAttachmentProcessorOptions::put_ZipLargeAttachments, ZipLargeAttachments);
  SetCount(Options(Settings), &ITVAttachmentProcessorOptions::put_LargeAttachmentThreshold, LargeAttachmentThreshold);
  SetCount(Options(Settings), &ITVAttachmentProcessorOptions::put_CompressionLevel, CompressionLevel);
  SetFlag(Options(Settings), &ITVAttachmentProcessorOptions::put_DeleteInternetHeaders, DeleteInternetHeaders);
  SetCount(Options(Settings), &ITVAttachmentProcessorOptions::put_InternetHeaderRetention, InternetHeaderRetention);
  SetFlag(Options(Settings), &ITVAttachmentProcessorOptions::put_DeleteHTMLFormatting, DeleteHTMLFormatting);
  SetCount(Options(Settings), &ITVAttachmentProcessorOptions::put_HTMLFormattingRetention, HTMLFormattingRetention);
  // Last, so that the saved configuration includes all the values put above. Settings is known to
  // be non-null here, as Options would have thrown otherwise.
  qn::Check(Settings->GetControl()->SaveConfiguration());
}

// Brings the members up to date with the widgets before the fields are enabled and the buttons
// refreshed, so code that looks at the members sees what is on screen.
void CWizardAttachmentsPage::UpdateControls() {
  ExchangeData(true);
  EnableCountFields({m_zip, m_zipLarge, m_headers, m_html});
  UpdateButtons(false);
}
