#include "CNumericInput.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <cstdlib>
#include <memory>

#include "CWizardPage.h"

namespace {

constexpr int kClipboardDigits = 4;

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

CNumericInput::CNumericInput(QWidget* parent) : QLineEdit(parent) {
  // A drop would insert text unchecked.
  setAcceptDrops(false);
  connect(this, &QLineEdit::textChanged, this, [this] {
    for (QObject* up = parentWidget(); up; up = up->parent()) {
      if (auto* page = qobject_cast<CWizardPage*>(up)) {
        page->UpdateButtons(false);
        return;
      }
    }
  });
}

int CNumericInput::ReadClipboardNumber() {
  const QString text = QGuiApplication::clipboard()->text().left(kClipboardDigits);
  if (text.isEmpty()) return -1;
  for (QChar c : text)
    if (!IsDigit(c)) return -1;
  return text.toInt();
}

void CNumericInput::SetNumber(int number) { setText(QString::number(number)); }

int CNumericInput::Number() const {
  const std::string text = this->text().toStdString();
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

void CNumericInput::Paste() {
  const int number = ReadClipboardNumber();
  if (number < 0) return;
  const QString digits = QString::number(number);
  if (Fits(digits.size())) insert(digits);
}

bool CNumericInput::Fits(qsizetype count) const {
  return m_typingLimit < 0 || text().size() - selectedText().size() + count <= m_typingLimit;
}

void CNumericInput::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste)) {
    Paste();
    return;
  }
  // Digits and control characters (Backspace, Tab, Enter) only; keys
  // without text (arrows, Home, Delete) move and delete as usual.
  for (QChar c : e->text()) {
    if (c.unicode() >= 32 && (!IsDigit(c) || !Fits(1))) {
      e->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(e);
}

void CNumericInput::contextMenuEvent(QContextMenuEvent* e) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QStringLiteral("edit-paste")) {
      disconnect(action, &QAction::triggered, this, nullptr);
      connect(action, &QAction::triggered, this, &CNumericInput::Paste);
    }
  }
  menu->exec(e->globalPos());
}
