// The sheet every page is shown in: the first-cycle wizard (a header strip
// for interior pages, the watermark beside exterior ones, the pages stacked,
// Back, Next, Finish, Cancel and Help) or the maintenance sheet (tabs, OK,
// Cancel, Apply and Help). The wizard holds no list of its own: each page
// builds its successor on Next, and Back removes the pages after the one
// reached. The sheet only shows pages; their owners are the pages that built
// them and, for the first one, FirstPage.
#pragma once

#include <QDialog>
#include <QPointer>
#include <vector>

#include "CPagePtr.h"
#include "CWizardPage.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QWidget;
class CTarvSettings;

// The sheet's buttons, by the ids their objectNames carry.
constexpr int ID_OK = 1;
constexpr int ID_CANCEL = 2;
constexpr int ID_HELP = 9;
constexpr int ID_APPLY_NOW = 12321;
constexpr int ID_WIZBACK = 12323;
constexpr int ID_WIZNEXT = 12324;
constexpr int ID_WIZFINISH = 12325;

class CWizard : public QDialog {
  Q_OBJECT

 public:
  enum class Form { kWizard, kSheet };
  explicit CWizard(Form form, QWidget* parent = nullptr);
  ~CWizard() override;

  bool IsWizardMode() const { return m_form == Form::kWizard; }

  // The first page of the wizard; the maintenance sheet has none.
  virtual CWizardPage* CreateFirstPage() { return nullptr; }
  // Builds the first page (wizard) and shows the sheet without a loop of its
  // own; DoModal then runs the modal loop.
  virtual void Start();
  int DoModal();

  void AddPage(CWizardPage* page);
  // Takes the page out of the sheet; its owner still holds it.
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CWizardPage* GetPage(int index) const;
  int GetActiveIndex() const { return m_active; }
  CWizardPage* GetActivePage() const { return GetPage(m_active); }
  void SetActivePage(int index);

  // Wizard only: takes the active page and every page before it out of the
  // sheet and lets go of the first page, and with it of the pages each held.
  // The caller, the active page, builds the page that becomes the first.
  void RemovePagesUpToCurrent();
  // The header strip (wizard) with the page's title and subtitle.
  void ShowPageFrame(CWizardPage* page);
  // Wizard only: fixes the wizard's size to what a page of `largestPage`
  // needs in either frame (header strip or watermark), so that it keeps one
  // size from the first page to the last.
  void KeepSizeFor(const QSize& largestPage);

  void UpdateApplyButton();
  bool IsAnyPageModified() const;
  bool AreAllPagesValid() const;

  QPushButton* Button(int id) const;
  // The button Enter presses.
  void SetDefaultButton(int id);

  CPagePtr<CWizardPage> FirstPage;
  bool GoingBack = false;
  CTarvSettings* Settings = nullptr;

  // The buttons' work, also for the keyboard and tests.
  void OnWizBack();
  void OnWizNext();
  void OnWizFinish();
  // Apply: false when a page's apply failed (it has reported why).
  bool OnApplyNow();
  void OnOk();
  void OnHelp();

 public Q_SLOTS:
  // Cancel, Escape and closing the window: the active page's cancel query.
  void reject() override;

 private:
  // Asks each page whose tab was shown to apply, in tab order. The first that
  // fails ends the round and its tab is shown; it and the pages after it keep
  // the changes they had (`modified`, by index), so Apply stays available.
  bool ApplyPages(const std::vector<bool>& modified);
  // Ctrl+Tab and Ctrl+Shift+Tab from anywhere in the sheet.
  void StepTab(int step);

  Form m_form;
  std::vector<QPointer<CWizardPage>> m_pages;
  int m_active = -1;
  QStackedWidget* m_stack = nullptr;
  QTabWidget* m_tabs = nullptr;
  QWidget* m_header = nullptr;
  QLabel* m_headerTitle = nullptr;
  QLabel* m_headerSubtitle = nullptr;
  QLabel* m_watermark = nullptr;
};
