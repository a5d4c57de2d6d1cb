#include "ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

// A pattern that matches the table's text `format` with its % fields filled
// in: a string field by at least one character, a number by digits.
// `anyHead`: the text's first line may be any.
QRegularExpression FilledIn(const std::u16string& format, bool anyHead) {
  QString text = QString::fromStdU16String(format);
  static const QRegularExpression field(QStringLiteral("%(%|[-0-9.]*([sdux]))"));
  QString pattern = QStringLiteral("\\A");
  if (anyHead) {
    text = text.mid(text.indexOf(u'\r'));
    pattern += QStringLiteral("[^\\r]+");
  }
  qsizetype done = 0;
  for (QRegularExpressionMatchIterator it = field.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    pattern += QRegularExpression::escape(text.mid(done, match.capturedStart() - done));
    const QString kind = match.captured(2);
    if (kind.isEmpty()) {
      pattern += QStringLiteral("%");
    } else if (kind == u"s") {
      pattern += QStringLiteral(".+?");
    } else if (kind == u"x") {
      pattern += QStringLiteral("[0-9a-fA-F]+");
    } else {
      pattern += QStringLiteral("-?[0-9]+");
    }
    done = match.capturedEnd();
  }
  pattern += QRegularExpression::escape(text.mid(done)) + QStringLiteral("\\z");
  return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
}

}  // namespace

int ScriptedPrompter::Prompt(const PromptRequest& request) {
  // A box must say something: the text its id names, with its fields filled.
  EXPECT_FALSE(request.caption.empty()) << "box " << request.stringId;
  EXPECT_FALSE(request.text.empty()) << "box " << request.stringId;
  if (request.stringId != 0) {
    const std::u16string format = qn::LoadModuleString(request.stringId);
    EXPECT_FALSE(format.empty()) << "box " << request.stringId << " has no text in the table";
    // An error box connected to the service shows the error block of the
    // service's log, whose head names the product in its own words.
    EXPECT_TRUE(FilledIn(format, request.stringId == IDS_ERROR_REPORT)
                    .match(QString::fromStdU16String(request.text))
                    .hasMatch())
        << "box " << request.stringId << " shows \"" << QString::fromStdU16String(request.text).toStdString()
        << "\", not its text \"" << QString::fromStdU16String(format).toStdString() << "\"";
  }
  shown.push_back(request);
  if (during) during(request);
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return (request.type & 0xF) == MB_YESNO ? IDNO : IDOK;
}
