#include "CMessageBoxPrompter.h"

#include <QMessageBox>
#include <QString>

namespace {

QString Text(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A text whose lines name a field before a tab ("Operation:\tvalue") as a
// table: the values in a column of their own, a long one wrapping within it
// instead of being pushed right by the tab and wrapping to the margin. Once
// the table has begun, a line without a tab (the empty line a description's
// own line break leaves, a description's second line) stays in the value
// column, so that every field after it lines up with those before.
QString FieldTable(const QString& text) {
  QString html;
  bool inTable = false;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    const QString value = line.mid(tab + 1);
    if (tab < 0 && !inTable) {
      html += QStringLiteral("<p style=\"margin:0\">%1</p>")
                  .arg(line.isEmpty() ? QStringLiteral("&nbsp;") : line.toHtmlEscaped());
      continue;
    }
    if (!inTable) html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    inTable = true;
    html += QStringLiteral("<tr><td style=\"white-space:pre; padding-right:12px\">%1</td><td>%2</td></tr>")
                .arg(tab < 0 ? QString() : line.left(tab).toHtmlEscaped(),
                     value.isEmpty() ? QStringLiteral("&nbsp;") : value.toHtmlEscaped());
  }
  if (inTable) html += QStringLiteral("</table>");
  return html;
}

}  // namespace

int CMessageBoxPrompter::Prompt(const PromptRequest& request) {
  QMessageBox box(request.owner);
  box.setObjectName(QStringLiteral("msg%1").arg(request.stringId));
  box.setWindowTitle(Text(request.caption));
  // The texts are plain, with Windows line breaks and tabs.
  const QString text = Text(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.contains(QLatin1Char('\t'))) {
    box.setTextFormat(Qt::RichText);
    box.setText(FieldTable(text));
  } else {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
  }
  // The icon is a number in its own bits, not a set of flags.
  switch (request.type & 0xF0) {
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    default:
      break;
  }
  switch (request.type & 0xF) {
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  const int pressed = box.exec();
  switch (pressed) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Cancel:
      return IDCANCEL;
    default:
      // Closed without a button: a question counts as No or Cancel, a notice
      // as read.
      switch (request.type & 0xF) {
        case MB_YESNO:
          return IDNO;
        case MB_OKCANCEL:
          return IDCANCEL;
        default:
          return IDOK;
      }
  }
}
