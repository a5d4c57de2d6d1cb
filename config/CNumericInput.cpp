#include "CNumericInput.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "CWizardPage.h"

namespace {

constexpr int kClipboardDigits = 4;

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

CNumericInput::CNumericInput(QWidget* parent) : QLineEdit(parent), m_validator(new QRegularExpressionValidator(this)) {
  // Text comes in by more ways than keys and the clipboard (the X11 selection's
  // middle click, input methods, undo): the validator refuses every change that
  // leaves anything but digits, whichever way it came.
  setValidator(m_validator);
  UpdateValidator();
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

int CNumericInput::ReadClipboardNumber(QClipboard::Mode mode) {
  const QString text = QGuiApplication::clipboard()->text(mode).left(kClipboardDigits);
  if (text.isEmpty()) return -1;
  for (QChar c : text)
    if (!IsDigit(c)) return -1;
  return text.toInt();
}

void CNumericInput::SetNumber(int number) {
  const QString text = QString::number(number);
  m_loadedLength = text.size();
  UpdateValidator();
  setText(text);
}

int CNumericInput::Number() const {
  const std::string text = this->text().toStdString();
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool CNumericInput::HasNumber() const {
  const QString text = this->text();
  if (text.isEmpty() || (LongestText() >= 0 && text.size() > LongestText())) return false;
  for (QChar c : text)
    if (!IsDigit(c)) return false;
  return true;
}

void CNumericInput::SetTypingLimit(int characters) {
  m_typingLimit = characters;
  UpdateValidator();
}

void CNumericInput::Paste(QClipboard::Mode mode) {
  const int number = ReadClipboardNumber(mode);
  if (number < 0) return;
  QString digits = QString::number(number);
  if (const qsizetype room = Room(); room >= 0) digits.truncate(room);
  if (!digits.isEmpty()) insert(digits);
}

qsizetype CNumericInput::Room() const {
  if (m_typingLimit < 0) return -1;
  return std::max<qsizetype>(0, m_typingLimit - (text().size() - selectedText().size()));
}

bool CNumericInput::Fits(qsizetype count) const { return Room() < 0 || count <= Room(); }

qsizetype CNumericInput::LongestText() const {
  return m_typingLimit < 0 ? -1 : std::max<qsizetype>(m_typingLimit, m_loadedLength);
}

void CNumericInput::UpdateValidator() {
  const qsizetype longest = LongestText();
  m_validator->setRegularExpression(
      QRegularExpression(longest < 0 ? QStringLiteral("[0-9]*") : QStringLiteral("[0-9]{0,%1}").arg(longest)));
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

void CNumericInput::mouseReleaseEvent(QMouseEvent* e) {
  // The line edit's own middle click inserts the selection's text whole, which
  // the validator then refuses whole when it is longer than the field allows.
  if (e->button() == Qt::MiddleButton && !isReadOnly() && QGuiApplication::clipboard()->supportsSelection()) {
    deselect();
    Paste(QClipboard::Selection);
    e->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(e);
}

void CNumericInput::contextMenuEvent(QContextMenuEvent* e) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QStringLiteral("edit-paste")) {
      disconnect(action, &QAction::triggered, this, nullptr);
      connect(action, &QAction::triggered, this, [this] { Paste(); });
    }
  }
  menu->exec(e->globalPos());
}
