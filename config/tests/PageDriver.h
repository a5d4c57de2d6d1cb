// Drives a page as a person at the keyboard does: a wizard whose first page
// leads to the page under test, focus moved to a control by its id, Space on
// boxes and radios, digits typed into fields; and the tooltip a pointer
// resting on a list's cell shows.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <functional>

#include "CPagePtr.h"
#include "CWizard.h"
#include "CWizardInteriorPage.h"

// The tooltip shown while the pointer rests on the cell; empty when none is.
// A tooltip still shown goes first.
inline QString TooltipAt(QAbstractItemView& view, const QModelIndex& index) {
  QToolTip::hideText();
  if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000)) return QStringLiteral("(a tooltip stays)");
  const QPoint at = view.visualRect(index).center();
  QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The page before the page under test; Next builds that page.
class CLeadingPage : public CWizardInteriorPage {
 public:
  explicit CLeadingPage(std::function<CWizardPage*()> next) : CWizardInteriorPage(990, true), m_make(std::move(next)) {}
  CWizardPage* CreateNextPage() override { return m_next.Reset(m_make()); }
  DWORD GetHelpContextId() override { return 0; }

 private:
  std::function<CWizardPage*()> m_make;
  CPagePtr<CWizardPage> m_next;
};

class CPageHost : public CWizard {
 public:
  // Shows the wizard and goes on to the page `next` makes.
  CPageHost(CTarvSettings* settings, std::function<CWizardPage*()> next) : CWizard(Form::kWizard) {
    Settings = settings;
    m_next = std::move(next);
    resize(560, 420);
    Start();
    OnWizNext();
  }
  CWizardPage* CreateFirstPage() override { return new CLeadingPage(m_next); }

  template <class T = QWidget>
  T* Control(int id) const {
    return GetActivePage()->findChild<T*>(QStringLiteral("c%1").arg(id));
  }
  void Press(int id) {
    auto* button = Control<QAbstractButton>(id);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  // Selects the field's text and types `text` over it (empty: deletes it).
  void Type(int id, const char* text) {
    auto* field = Control<QLineEdit>(id);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }
  bool NextEnabled() const { return Button(ID_WIZNEXT)->isEnabled(); }

 private:
  std::function<CWizardPage*()> m_next;
};
