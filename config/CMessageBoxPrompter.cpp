#include "CMessageBoxPrompter.h"

#include <QMessageBox>
#include <QString>

namespace {

QString Text(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

int CMessageBoxPrompter::Prompt(const PromptRequest& request) {
  QMessageBox box(request.owner);
  box.setObjectName(QStringLiteral("msg%1").arg(request.stringId));
  box.setWindowTitle(Text(request.caption));
  // The texts are plain, with Windows line breaks and tabs.
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  if (request.type & MB_ICONQUESTION)
    box.setIcon(QMessageBox::Question);
  else if (request.type & MB_ICONINFORMATION)
    box.setIcon(QMessageBox::Information);
  if ((request.type & 0xF) == MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  switch (pressed) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Ok:
      return IDOK;
    default:
      // Closed without a button: a question counts as No, a notice as read.
      return (request.type & 0xF) == MB_YESNO ? IDNO : IDOK;
  }
}
