/*
 * Copies a statistics object's counters into a plain structure and prints them as an aligned
 * table. ReadFigures makes the calls to the service; PrintFigures works on the copy alone, with
 * Grouped writing its numbers.
 */
#include "RunFigures.h"

#include <cstdio>

#include "CtlFailure.h"

namespace qn::ctl {

// Step raises at the first getter that fails, so a returned structure has had every figure read.
RunFigures ReadFigures(ITVStatistics* s) {
  const std::string step = "reading the statistics";
  RunFigures f;
  Step(s->get_MessagesAnalysed(&f.messagesAnalysed), step);
  Step(s->get_AttachmentsAnalysed(&f.attachmentsAnalysed), step);
  Step(s->get_AttachmentsZipped(&f.attachmentsZipped), step);
  Step(s->get_AttachmentsZippedSS(&f.attachmentsZippedBytes), step);
  Step(s->get_AttachmentsDeleted(&f.attachmentsDeleted), step);
  Step(s->get_AttachmentsDeletedSS(&f.attachmentsDeletedBytes), step);
  Step(s->get_ItemsDeleted(&f.itemsDeleted), step);
  Step(s->get_ItemsDeletedSS(&f.itemsDeletedBytes), step);
  Step(s->get_InternetHeadersRemoved(&f.headersRemoved), step);
  Step(s->get_InternetHeadersRemovedSS(&f.headersRemovedBytes), step);
  Step(s->get_HTMLFormattingRemoved(&f.formattingRemoved), step);
  Step(s->get_HTMLFormattingRemovedSS(&f.formattingRemovedBytes), step);
  Step(s->get_Errors(&f.errors), step);
  return f;
}

std::string Grouped(ULONGLONG value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 at i = 1 (six
    // left) and i = 4 (three left). Without the test on i, 123456 would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

void PrintFigures(std::ostream& out, const std::string& heading, const RunFigures& f, bool predicted) {
  // Shared by all rows, each written out before the next overwrites it. The widths are minimums,
  // so long numbers push a row out: the largest value takes 26 characters with its commas, which
  // makes a row of 92 at most. Labels over 28 characters would add to that.
  char line[128];
  const auto count = [&](const char* name, ULONGLONG value) {
    std::snprintf(line, sizeof line, "  %-28s %12s\n", name, Grouped(value).c_str());
    out << line;
  };
  const auto row = [&](const char* name, ULONGLONG value, ULONGLONG bytes) {
    std::snprintf(line, sizeof line, "  %-28s %12s  %16s bytes\n", name, Grouped(value).c_str(),
                  Grouped(bytes).c_str());
    out << line;
  };
  out << heading << "\n";
  count("messages analysed", f.messagesAnalysed);
  count("attachments analysed", f.attachmentsAnalysed);
  row(predicted ? "attachments to zip" : "attachments zipped", f.attachmentsZipped, f.attachmentsZippedBytes);
  row(predicted ? "attachments to remove" : "attachments removed", f.attachmentsDeleted, f.attachmentsDeletedBytes);
  row(predicted ? "items to delete" : "items deleted", f.itemsDeleted, f.itemsDeletedBytes);
  row(predicted ? "Internet headers to remove" : "Internet headers removed", f.headersRemoved, f.headersRemovedBytes);
  row(predicted ? "HTML formatting to remove" : "HTML formatting removed", f.formattingRemoved,
      f.formattingRemovedBytes);
  count("errors", f.errors);
  // The empty string fills the count column with blanks, which keeps the total under the other
  // byte figures.
  std::snprintf(line, sizeof line, "  %-28s %12s  %16s bytes\n", predicted ? "total predicted saving" : "total saved",
                "", Grouped(f.SavedBytes()).c_str());
  out << line;
}

}  // namespace qn::ctl
