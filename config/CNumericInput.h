// The edit field for day counts, sizes and other whole numbers: it holds
// digits only, however text comes in (a validator refuses any other change);
// a paste, from the clipboard or from the X11 selection by a middle click,
// inserts the number the text holds (its first four characters, digits only),
// as much of it as fits, or nothing; and every change brings the page's
// buttons up to date.
#pragma once

#include <QClipboard>
#include <QLineEdit>
#include <QRegularExpressionValidator>

class CNumericInput : public QLineEdit {
  Q_OBJECT

 public:
  explicit CNumericInput(QWidget* parent = nullptr);

  // The clipboard's (or the selection's) number, or -1 when its text is
  // empty or holds anything but digits in its first four characters.
  static int ReadClipboardNumber(QClipboard::Mode mode = QClipboard::Clipboard);

  // The page's load and save of the field: the number's decimal text, and
  // the text read as a number (0 when it does not start with one).
  void SetNumber(int number);
  int Number() const;
  // Whether the text is a number a rule can be saved with: digits, at least
  // one, at most the typing limit or the length of the number loaded.
  bool HasNumber() const;

  // Inserts the clipboard's (or the selection's) number in place of the
  // selected text, undoably.
  void Paste(QClipboard::Mode mode = QClipboard::Clipboard);

  // At most `characters` can be typed or pasted; unlike a maximum length it
  // leaves a longer number that was loaded whole.
  void SetTypingLimit(int characters);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // The middle click's paste of the X11 selection follows the paste's rule.
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // Whether `count` more characters fit in place of the selection.
  bool Fits(qsizetype count) const;
  // Characters that can still come in place of the selection; -1: no limit.
  qsizetype Room() const;
  // The longest text the field may hold: the typing limit, or the number
  // loaded when that is longer; -1: no limit.
  qsizetype LongestText() const;
  void UpdateValidator();

  int m_typingLimit = -1;  // -1: no limit
  qsizetype m_loadedLength = 0;
  QRegularExpressionValidator* m_validator;  // a child of the field
};
