#include "CWizard.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CWizardInteriorPage.h"
#include "ProgramBitmaps.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

// Wider than any screen the wizard is shown on.
constexpr int kWidestHeader = 4096;

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

QPushButton* MakeButton(QWidget* parent, QBoxLayout* row, int id, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::number(id));
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

bool Usable(QPushButton* button) { return button && button->isVisible() && button->isEnabled(); }

}  // namespace

CWizard::CWizard(Form form, QWidget* parent) : QDialog(parent), m_form(form) {
  setWindowTitle(Text(qn::LoadModuleString(IDS_PRODUCT_NAME)));
  auto* outer = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout();
  if (IsWizardMode()) {
    outer->setContentsMargins(0, 0, 0, 8);
    // The header strip, the pages and the watermark's column meet the line
    // above the buttons without a band between them.
    outer->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setObjectName("header");
    auto* headerRow = new QHBoxLayout(m_header);
    auto* headerText = new QVBoxLayout();
    m_headerTitle = new QLabel(m_header);
    m_headerTitle->setObjectName("headerTitle");
    QFont bold = m_headerTitle->font();
    bold.setWeight(QFont::ExtraBold);
    m_headerTitle->setFont(bold);
    m_headerSubtitle = new QLabel(m_header);
    m_headerSubtitle->setObjectName("headerSubtitle");
    m_headerSubtitle->setWordWrap(true);
    m_headerSubtitle->setIndent(11);
    headerText->addWidget(m_headerTitle);
    headerText->addWidget(m_headerSubtitle);
    headerRow->addLayout(headerText, 1);
    auto* headerBitmap = new QLabel(m_header);
    headerBitmap->setObjectName("headerBitmap");
    headerBitmap->setPixmap(ProgramBitmap(kHeaderBitmap));
    headerRow->addWidget(headerBitmap, 0, Qt::AlignTop);
    m_header->setAutoFillBackground(true);
    // The strip goes on to the right in its last colour, however wide the
    // wizard: a tiled brush would start its gradient again.
    const QPixmap stripBitmap = ProgramBitmap(kHeaderStripBitmap);
    QPixmap wideStrip(std::max(stripBitmap.width(), kWidestHeader), stripBitmap.height());
    wideStrip.fill(stripBitmap.toImage().pixelColor(stripBitmap.width() - 1, stripBitmap.height() - 1));
    QPainter(&wideStrip).drawPixmap(0, 0, stripBitmap);
    QPalette strip = m_header->palette();
    strip.setBrush(QPalette::Window, QBrush(wideStrip));
    m_header->setPalette(strip);
    outer->addWidget(m_header);

    auto* body = new QHBoxLayout();
    m_watermark = new QLabel(this);
    m_watermark->setObjectName("watermark");
    const QPixmap watermark = ProgramBitmap(kWatermarkBitmap);
    m_watermark->setPixmap(watermark);
    m_watermark->setAlignment(Qt::AlignTop);
    // The column goes on below the picture in the picture's last colour, down
    // to the line above the buttons, whatever the wizard's height.
    m_watermark->setAutoFillBackground(true);
    QPalette below = m_watermark->palette();
    below.setColor(QPalette::Window, watermark.toImage().pixelColor(0, watermark.height() - 1));
    m_watermark->setPalette(below);
    body->addWidget(m_watermark);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName("pages");
    body->addWidget(m_stack, 1);
    outer->addLayout(body, 1);
    auto* line = new QFrame(this);
    line->setObjectName("separator");
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    outer->addSpacing(8);

    buttons->setContentsMargins(8, 0, 8, 0);
    MakeButton(this, buttons, ID_HELP, "&Help");
    buttons->addStretch(1);
    MakeButton(this, buttons, ID_WIZBACK, "< &Back");
    MakeButton(this, buttons, ID_WIZNEXT, "&Next >");
    MakeButton(this, buttons, ID_WIZFINISH, "&Finish")->hide();
    MakeButton(this, buttons, ID_CANCEL, "Cancel");
    connect(Button(ID_WIZBACK), &QPushButton::clicked, this, [this] { OnWizBack(); });
    connect(Button(ID_WIZNEXT), &QPushButton::clicked, this, [this] { OnWizNext(); });
    connect(Button(ID_WIZFINISH), &QPushButton::clicked, this, [this] { OnWizFinish(); });
  } else {
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("pages");
    // A property sheet shows every tab whole: the sheet is as wide as its
    // tabs, which are neither scrolled nor shortened.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    outer->addWidget(m_tabs, 1);
    buttons->addStretch(1);
    MakeButton(this, buttons, ID_OK, "OK");
    MakeButton(this, buttons, ID_CANCEL, "Cancel");
    MakeButton(this, buttons, ID_APPLY_NOW, "&Apply")->setEnabled(false);
    MakeButton(this, buttons, ID_HELP, "&Help");
    connect(Button(ID_OK), &QPushButton::clicked, this, [this] { OnOk(); });
    connect(Button(ID_APPLY_NOW), &QPushButton::clicked, this, [this] { OnApplyNow(); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
      // Tabs added or removed before the sheet shows do not activate pages.
      if (isVisible() && index >= 0 && index != m_active) SetActivePage(index);
    });
    SetDefaultButton(ID_OK);
    const std::pair<QKeySequence, int> steps[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                                  {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                                  {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    for (const auto& [keys, step] : steps) {
      auto* shortcut = new QShortcut(keys, this);
      connect(shortcut, &QShortcut::activated, this, [this, step = step] { StepTab(step); });
    }
  }
  outer->addLayout(buttons);
  connect(Button(ID_CANCEL), &QPushButton::clicked, this, [this] { reject(); });
  connect(Button(ID_HELP), &QPushButton::clicked, this, [this] { OnHelp(); });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { OnHelp(); });
}

// The pages go before the frame that shows them: each owner lets go of its
// successor first.
CWizard::~CWizard() { FirstPage.Reset(); }

void CWizard::Start() {
  if (IsWizardMode() && !FirstPage) {
    CWizardPage* first = FirstPage.Reset(CreateFirstPage());
    if (first) {
      first->Settings = Settings;
      AddPage(first);
    }
  }
  show();
  if (m_active < 0 && GetPageCount() > 0) SetActivePage(0);
}

int CWizard::DoModal() {
  // Modal before it shows: exec does not make a window already shown modal.
  setWindowModality(Qt::ApplicationModal);
  Start();
  // A page that hides the sheet while it works ends the modal loop; when it
  // shows the sheet again (a failed Finish) the sheet goes on.
  int result = exec();
  while (isVisible()) result = exec();
  return result;
}

void CWizard::AddPage(CWizardPage* page) {
  page->SetSheet(this);
  // Enter presses the sheet's default button even while a page's button has
  // the focus (the page opens on its first control): Space or its mnemonic
  // presses that one.
  for (QPushButton* button : page->findChildren<QPushButton*>()) button->setAutoDefault(false);
  m_pages.emplace_back(page);
  if (m_stack) {
    m_stack->addWidget(page);
  } else {
    m_tabs->addTab(page, page->windowTitle());
  }
}

void CWizard::RemovePage(int index) {
  CWizardPage* page = GetPage(index);
  if (page) {
    if (m_stack) {
      m_stack->removeWidget(page);
    } else {
      m_tabs->removeTab(index);
    }
    page->hide();
  }
  m_pages.erase(m_pages.begin() + index);
  if (index < m_active) --m_active;
}

void CWizard::RemovePagesUpToCurrent() {
  if (!IsWizardMode()) return;
  for (int index = m_active; index >= 0; --index) RemovePage(index);
  m_active = -1;
  // Deleted later, so that the caller's handler finishes first.
  FirstPage.Reset();
}

CWizardPage* CWizard::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[index].data() : nullptr;
}

void CWizard::SetActivePage(int index) {
  CWizardPage* page = GetPage(index);
  if (!page) return;
  if (CWizardPage* previous = GetActivePage(); previous && previous != page) previous->OnKillActive();
  m_active = index;
  if (m_stack) {
    m_stack->setCurrentWidget(page);
  } else {
    m_tabs->setCurrentIndex(index);
  }
  ShowPageFrame(page);
  page->EnsureDialog();
  page->OnSetActive();
  // The keyboard starts on the page's first control that Tab reaches, as a
  // dialog's does; labels and group frames are passed over.
  // A page without one leaves it on the tabs (sheet) or the sheet's buttons.
  for (QWidget* first = page->nextInFocusChain(); first && page->isAncestorOf(first);
       first = first->nextInFocusChain()) {
    if ((first->focusPolicy() & Qt::TabFocus) && first->isVisibleTo(page) && first->isEnabled()) {
      first->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  if (m_tabs) {
    m_tabs->tabBar()->setFocus(Qt::TabFocusReason);
    return;
  }
  for (QPushButton* button : findChildren<QPushButton*>())
    if (button->isDefault() && Usable(button)) button->setFocus(Qt::TabFocusReason);
}

void CWizard::ShowPageFrame(CWizardPage* page) {
  if (!IsWizardMode()) return;
  auto* interior = dynamic_cast<CWizardInteriorPage*>(page);
  m_header->setVisible(interior != nullptr);
  m_watermark->setVisible(interior == nullptr);
  if (interior) {
    m_headerTitle->setText(Text(interior->headerTitle));
    m_headerSubtitle->setText(Text(interior->headerSubTitle));
  }
}

void CWizard::KeepSizeFor(const QSize& largestPage) {
  if (!IsWizardMode()) return;
  m_stack->setMinimumSize(largestPage);
  // Measured with a header of a title and two lines of subtitle, the most an
  // interior page shows; the frame shown is put back.
  const bool headerShown = !m_header->isHidden();
  const QString title = m_headerTitle->text(), subtitle = m_headerSubtitle->text();
  m_headerTitle->setText(QStringLiteral("Title"));
  m_headerSubtitle->setText(QStringLiteral("Subtitle\nSubtitle"));
  QSize size;
  for (const bool interior : {false, true}) {
    m_header->setVisible(interior);
    m_watermark->setVisible(!interior);
    layout()->invalidate();
    layout()->activate();
    size = size.expandedTo(layout()->totalMinimumSize());
  }
  m_headerTitle->setText(title);
  m_headerSubtitle->setText(subtitle);
  m_header->setVisible(headerShown);
  m_watermark->setVisible(!headerShown);
  setFixedSize(size);
}

void CWizard::UpdateApplyButton() {
  if (IsWizardMode()) return;
  const bool enable = IsAnyPageModified() && AreAllPagesValid();
  if (Button(ID_APPLY_NOW)->isEnabled() != enable) Button(ID_APPLY_NOW)->setEnabled(enable);
}

bool CWizard::IsAnyPageModified() const {
  for (const auto& page : m_pages)
    if (page && page->Initialised && page->Modified) return true;
  return false;
}

bool CWizard::AreAllPagesValid() const {
  for (const auto& page : m_pages)
    if (page && page->Initialised && !page->IsValid()) return false;
  return true;
}

QPushButton* CWizard::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

void CWizard::SetDefaultButton(int id) {
  for (QPushButton* button : findChildren<QPushButton*>()) button->setDefault(button->objectName().toInt() == id);
}

void CWizard::OnWizBack() {
  CWizardPage* page = GetActivePage();
  if (!page || !Usable(Button(ID_WIZBACK))) return;
  if (page->OnWizardBack() == 0 && m_active > 0) SetActivePage(m_active - 1);
}

void CWizard::OnWizNext() {
  CWizardPage* page = GetActivePage();
  if (!page || !Usable(Button(ID_WIZNEXT))) return;
  if (page->OnWizardNext() == 0 && m_active + 1 < GetPageCount()) SetActivePage(m_active + 1);
}

void CWizard::OnWizFinish() {
  CWizardPage* page = GetActivePage();
  if (!page || !Usable(Button(ID_WIZFINISH))) return;
  if (page->OnWizardFinish()) accept();
}

bool CWizard::OnApplyNow() {
  // A failing page must not leave the others half applied.
  bool applied = false;
  try {
    std::vector<bool> modified;
    for (const auto& page : m_pages) {
      modified.push_back(page && page->Modified);
      if (!page || !page->Initialised) continue;
      page->Modified = false;
      page->UpdateButtons(false);
    }
    applied = ApplyPages(modified);
  } catch (...) {
  }
  UpdateApplyButton();
  return applied;
}

void CWizard::OnOk() {
  if (!Usable(Button(ID_OK))) return;
  // The active page is left first, as when another tab is chosen.
  if (CWizardPage* page = GetActivePage()) page->OnKillActive();
  std::vector<bool> modified;
  for (const auto& page : m_pages) modified.push_back(page && page->Modified);
  if (ApplyPages(modified)) accept();
}

bool CWizard::ApplyPages(const std::vector<bool>& modified) {
  for (int index = 0; index < GetPageCount(); ++index) {
    CWizardPage* page = GetPage(index);
    if (!page || !page->DialogCreated() || page->OnApply()) continue;
    for (int rest = index; rest < GetPageCount(); ++rest)
      if (CWizardPage* unsaved = GetPage(rest)) unsaved->Modified = unsaved->Modified || modified[rest];
    if (index != m_active) SetActivePage(index);
    UpdateApplyButton();
    return false;
  }
  return true;
}

void CWizard::StepTab(int step) {
  const int count = GetPageCount();
  if (!m_tabs || count == 0) return;
  SetActivePage(((m_active + step) % count + count) % count);
}

void CWizard::OnHelp() {
  if (CWizardPage* page = GetActivePage()) page->OnHelp();
}

void CWizard::reject() {
  CWizardPage* page = GetActivePage();
  if (page && !Usable(Button(ID_CANCEL))) return;
  if (page && !page->OnQueryCancel()) return;
  for (const auto& created : m_pages)
    if (created && created->DialogCreated()) created->OnReset();
  QDialog::reject();
}
