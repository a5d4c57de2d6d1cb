/*
 * Supplies the default behaviour that wizard and maintenance pages share. The sheet calls
 * EnsureDialog and OnSetActive as a page comes up, and both lead to UpdateButtons, which turns the
 * page's virtual answers into button states. OnWizardNext creates and adds the following page,
 * while OnWizardBack only sets the sheet's GoingBack flag; the next OnSetActive reads that flag
 * and drops the pages behind the active one.
 */
#include "CWizardPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPushButton>

#include "CQnTarvConfigApp.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "ErrorReporting.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"
#include "WindowMessages.h"

namespace {

void SetEnabled(QPushButton* button, bool enabled) {
  if (button && button->isEnabled() != enabled) button->setEnabled(enabled);
}

}  // namespace

CWizardPage::CWizardPage(UINT dialogId, bool wizardMode) : WizardMode(wizardMode) {
  setObjectName(QStringLiteral("dlg%1").arg(dialogId));
}

CWizardPage::~CWizardPage() = default;

// One of the error reports' questions, defined beside the page it asks about
// so that the error reports link without any page.
bool QueryCancelWizard(CWizardPage* page) {
  // Outside the wizard the cancel goes ahead unasked; in the wizard only an explicit Yes lets it
  // through.
  if (!page->WizardMode) return true;
  const std::u16string question = qn::LoadModuleString(IDS_QUIT_UNCONFIGURED_QUESTION);
  return TheApp().Services().prompter->Prompt({page, IDS_QUIT_UNCONFIGURED_QUESTION,
                                               qn::LoadModuleString(IDS_PRODUCT_NAME), question,
                                               MB_YESNO | MB_ICONQUESTION}) == IDYES;
}

bool CWizardPage::IsValid() { return true; }
bool CWizardPage::CanGoBack() { return true; }
bool CWizardPage::CanCancel() { return true; }
bool CWizardPage::IsFinish() { return false; }
bool CWizardPage::UseFinishButton() { return false; }

void CWizardPage::UpdateButtons(bool force) {
  if (!m_sheet) return;
  const bool active = m_sheet->GetActivePage() == this;
  // In the maintenance sheet, OK and Cancel follow the active page alone, but Apply is refreshed
  // whichever page calls.
  if (!m_sheet->IsWizardMode()) {
    if (active) {
      SetEnabled(m_sheet->Button(ID_OK), IsValid());
      SetEnabled(m_sheet->Button(ID_CANCEL), CanCancel());
    }
    m_sheet->UpdateApplyButton();
    return;
  }
  if (!active && !force) return;
  QPushButton* next = m_sheet->Button(ID_WIZNEXT);
  QPushButton* finish = m_sheet->Button(ID_WIZFINISH);
  const bool useFinish = UseFinishButton();
  next->setVisible(!useFinish);
  finish->setVisible(useFinish);
  if (useFinish) {
    SetEnabled(finish, IsFinish());
  } else {
    SetEnabled(next, IsValid());
  }
  SetEnabled(m_sheet->Button(ID_WIZBACK), CanGoBack());
  SetEnabled(m_sheet->Button(ID_CANCEL), CanCancel());
  // A page that is neither finishing nor valid leaves the default button as it was.
  if (IsFinish()) {
    m_sheet->SetDefaultButton(ID_WIZFINISH);
  } else if (IsValid()) {
    m_sheet->SetDefaultButton(ID_WIZNEXT);
  }
}

void CWizardPage::EnsureDialog() {
  if (m_dialogCreated) return;
  // Set before the call, so a nested call during OnInitDialog returns at once instead of
  // initialising twice.
  m_dialogCreated = true;
  OnInitDialog();
}

void CWizardPage::OnInitDialog() {
  CWaitCursor wait;
  ExchangeData(false);
  UpdateButtons(false);
  // Posted rather than set directly: Initialised turns true in event() once the message is
  // delivered, so it is still false while this method and the overrides that call it run.
  PostWindowMessage(this, WM_QN_POST_INIT_DIALOG);
}

void CWizardPage::OnSetActive() {
  if (m_sheet && m_sheet->IsWizardMode() && m_sheet->GoingBack) {
    const int active = m_sheet->GetActiveIndex();
    // Removes from the end so that the remaining indexes stay valid. With five pages and index 2
    // active, pages 4 and 3 go and page 2 becomes the last.
    for (int index = m_sheet->GetPageCount() - 1; index > active; --index) m_sheet->RemovePage(index);
  }
  UpdateButtons(true);
  // The first activation loaded the controls in the dialog initialisation.
  if (m_activations++ > 0) ExchangeData(false);
}

int CWizardPage::OnWizardNext() {
  CWaitCursor wait;
  if (CWizardPage* next = CreateNextPage()) {
    // Handed over before the page joins the sheet, so its initialisation already finds the
    // settings.
    next->Settings = Settings;
    if (m_sheet) m_sheet->AddPage(next);
  }
  // Cleared so that the next activation does not remove pages as if the user had gone back.
  if (m_sheet) m_sheet->GoingBack = false;
  return 0;
}

int CWizardPage::OnWizardBack() {
  CWaitCursor wait;
  if (m_sheet) m_sheet->GoingBack = true;
  return 0;
}

bool CWizardPage::OnWizardFinish() { return true; }
bool CWizardPage::OnApply() { return true; }
bool CWizardPage::OnQueryCancel() { return true; }
void CWizardPage::ExchangeData(bool) {}

void CWizardPage::OnHelp() {
  const std::shared_ptr<IHelpLauncher> launcher = TheApp().Services().helpLauncher;
  // Without a launcher, a help request does nothing.
  if (!launcher) return;
  const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromStdU16String(GetHelpFile()));
  launcher->ShowHelp(this, QDir::toNativeSeparators(file).toStdU16String(), GetHelpContextId());
}

bool CWizardPage::QueryCancelUnderHandler() {
  bool close = false;
  Handle(this, [&] { close = QueryCancelWizard(this); });
  return close;
}

bool CWizardPage::event(QEvent* e) {
  if (e->type() == WM_QN_POST_INIT_DIALOG) {
    Initialised = true;
    return true;
  }
  return QWidget::event(e);
}
