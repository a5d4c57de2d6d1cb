/*
 * Builds the status mail's texts from string-table entries filled in with numbers.
 * BuildStatisticsText and BuildErrorsText each make one section, and BuildStatusMailBody sets both
 * into the body string. The line tables map printed lines to positions in kMailedCounterNames, so
 * names, tables and string ids have to change together. A string that loads empty raises a COM
 * error instead of leaving a gap in the mail.
 */
#include "StatusMailText.h"

#include "Atl.h"
#include "EngineRoutines.h"
#include "MsFormat.h"
#include "StringTable.h"

namespace qn::engine {

// Slots 0 to 6 are counts, 7 to 11 savings. kCountLines and kSavingLines refer to them by
// position.
const std::array<const char16_t*, kMailedCounterCount> kMailedCounterNames = {
    u"AttachmentsDeleted",  u"AttachmentsZipped",     u"AttachmentsAnalysed",     u"MessagesAnalysed",
    u"ItemsDeleted",        u"HTMLFormattingRemoved", u"InternetHeadersRemoved",  u"AttachmentsDeletedSS",
    u"AttachmentsZippedSS", u"ItemsDeletedSS",        u"HTMLFormattingRemovedSS", u"InternetHeadersRemovedSS"};

namespace {

constexpr UINT IDS_ACTIVITY_HEAD = 156;
constexpr UINT IDS_SAVINGS_HEAD = 169;
constexpr UINT IDS_ZERO_ERRORS = 171;
constexpr UINT IDS_MANY_ERRORS = 206;
constexpr UINT IDS_ERRORS_HEAD = 207;
constexpr UINT IDS_MAIL_BODY = 208;

// Counts in the order of their lines (strings 157 to 163), savings in the
// order of theirs (164 to 168), as indexes into the counters.
constexpr std::array<size_t, 7> kCountLines = {3, 2, 1, 0, 4, 6, 5};
// For example, string 164 prints slot 7 and string 168 prints slot 9.
constexpr std::array<size_t, 5> kSavingLines = {7, 8, 10, 11, 9};

std::u16string LoadText(UINT id) {
  std::u16string text = qn::LoadModuleString(id);
  if (text.empty()) AtlThrow(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  return text;
}

// A count line's "%d" takes the whole 64-bit count: a total past 4294967295
// is not cut to its low 32 bits.
std::u16string FormatCount(const std::u16string& format, ULONGLONG count) {
  std::u16string wide = format;
  const size_t at = wide.find(u"%d");
  // Only the first "%d" is widened; a string without one is formatted as it stands.
  if (at != std::u16string::npos) wide.replace(at, 2, u"%llu");
  return qn::MsFormat(wide, count);
}

}  // namespace

std::u16string BuildStatisticsText(const MailedCounters& current, const MailedCounters& snapshot, bool mailStatistics) {
  if (!mailStatistics) return {};
  // The subtraction is unsigned and would wrap for a counter that fell: 12 against 8 gives 4, 5
  // against 8 gives 0.
  auto difference = [&](size_t i) -> ULONGLONG { return current[i] > snapshot[i] ? current[i] - snapshot[i] : 0; };
  std::u16string text = LoadText(IDS_ACTIVITY_HEAD);
  for (size_t line = 0; line < kCountLines.size(); ++line)
    text += FormatCount(LoadText(static_cast<UINT>(157 + line)), difference(kCountLines[line]));
  text += LoadText(IDS_SAVINGS_HEAD);
  for (size_t line = 0; line < kSavingLines.size(); ++line)
    text += qn::MsFormat(LoadText(static_cast<UINT>(164 + line)), FormatSize(difference(kSavingLines[line])));
  return text;
}

std::u16string BuildErrorsText(const std::vector<std::u16string>& loggerLines, bool mailErrors) {
  if (!mailErrors) return {};
  if (loggerLines.empty()) return LoadText(IDS_ZERO_ERRORS);
  // Exactly 20 lines already take the heading that names the limit, since collecting stops there
  // and more may have failed; 19 take the plain one.
  std::u16string text = loggerLines.size() < kMaxMailedErrors
                            ? LoadText(IDS_ERRORS_HEAD)
                            : qn::MsFormat(LoadText(IDS_MANY_ERRORS), static_cast<int>(kMaxMailedErrors));
  for (const auto& line : loggerLines) text += line + u"\r\n";
  return text;
}

std::u16string BuildStatusMailBody(const std::u16string& statisticsText, const std::u16string& errorsText) {
  return qn::MsFormat(LoadText(IDS_MAIL_BODY), statisticsText, errorsText);
}

}  // namespace qn::engine
