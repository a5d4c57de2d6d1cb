/*
 * Takes a snapshot of the engine's statistics, works out how far the counters grew between two
 * snapshots, and prints the result as text. ReadFigures fills a RunFigures, Since subtracts an
 * earlier one, and FormatFigures lays the figures out as a table for either a prediction or a
 * finished run. DesignDifferences compares a predicted set with a saved one and explains the rows
 * that are expected to differ.
 */
#include "RunFigures.h"

#include <cstdio>

namespace qn {

namespace {

using Field = ULONGLONG RunFigures::*;

// Since walks this table, so a counter that is not listed here is left out of the difference.
constexpr Field kFields[] = {&RunFigures::messagesAnalysed,
                             &RunFigures::attachmentsAnalysed,
                             &RunFigures::attachmentsZipped,
                             &RunFigures::attachmentsZippedBytes,
                             &RunFigures::attachmentsDeleted,
                             &RunFigures::attachmentsDeletedBytes,
                             &RunFigures::itemsDeleted,
                             &RunFigures::itemsDeletedBytes,
                             &RunFigures::headersRemoved,
                             &RunFigures::headersRemovedBytes,
                             &RunFigures::formattingRemoved,
                             &RunFigures::formattingRemovedBytes,
                             &RunFigures::errors};

}  // namespace

// Adds up only the byte counters; the item counts and the errors do not enter the sum.
ULONGLONG RunFigures::SavedBytes() const {
  return attachmentsZippedBytes + attachmentsDeletedBytes + itemsDeletedBytes + headersRemovedBytes +
         formattingRemovedBytes;
}

RunFigures RunFigures::Since(const RunFigures& before) const {
  RunFigures grown;
  // The counters are unsigned, so a plain subtraction would wrap to a huge number when a counter
  // is now lower than before. From 10 to 14 gives 4, from 10 to 3 gives 0.
  for (Field field : kFields) grown.*field = this->*field >= before.*field ? this->*field - before.*field : 0;
  return grown;
}

HRESULT ReadFigures(ITVStatistics* s, RunFigures& f) {
  if (!s) return E_POINTER;
  // The braces are evaluated in full before the loop starts, so each getter is called even when an
  // earlier one fails. The first failure in this order is returned, and by then `f` may already
  // hold the other values.
  for (HRESULT hr :
       {s->get_MessagesAnalysed(&f.messagesAnalysed), s->get_AttachmentsAnalysed(&f.attachmentsAnalysed),
        s->get_AttachmentsZipped(&f.attachmentsZipped), s->get_AttachmentsZippedSS(&f.attachmentsZippedBytes),
        s->get_AttachmentsDeleted(&f.attachmentsDeleted), s->get_AttachmentsDeletedSS(&f.attachmentsDeletedBytes),
        s->get_ItemsDeleted(&f.itemsDeleted), s->get_ItemsDeletedSS(&f.itemsDeletedBytes),
        s->get_InternetHeadersRemoved(&f.headersRemoved), s->get_InternetHeadersRemovedSS(&f.headersRemovedBytes),
        s->get_HTMLFormattingRemoved(&f.formattingRemoved), s->get_HTMLFormattingRemovedSS(&f.formattingRemovedBytes),
        s->get_Errors(&f.errors)})
    if (FAILED(hr)) return hr;
  return S_OK;
}

// Zipped, removed and deleted figures and the error count are not compared, so a difference there
// is not mentioned. The result is empty when none of the compared rows differ.
std::string DesignDifferences(const RunFigures& predicted, const RunFigures& saved) {
  std::string rows, reasons;
  // Adds to both lists together, so that the reasons stand in the same order as the rows they
  // explain.
  const auto differs = [&](bool differ, const char* row, const char* reason) {
    if (!differ) return;
    rows += (rows.empty() ? "" : ", ") + std::string(row);
    reasons += (reasons.empty() ? "" : "; ") + std::string(reason);
  };
  differs(
      predicted.headersRemoved != saved.headersRemoved || predicted.headersRemovedBytes != saved.headersRemovedBytes,
      "Internet headers", "analysis estimates a header at its ANSI size, on mail that keeps its Internet content");
  differs(predicted.formattingRemoved != saved.formattingRemoved ||
              predicted.formattingRemovedBytes != saved.formattingRemovedBytes,
          "HTML formatting", "analysis estimates formatting as the formatted body less the plain one");
  differs(predicted.messagesAnalysed != saved.messagesAnalysed, "messages analysed",
          "analysis also counts old mail that housekeeping deletes");
  differs(predicted.attachmentsAnalysed != saved.attachmentsAnalysed, "attachments analysed",
          "the attachments of the messages that only one of the two visits");
  if (rows.empty()) return {};
  return "Predicted and saved differ by design (" + rows + "): " + reasons + " (README: analysis and processing).\n";
}

std::string Grouped(ULONGLONG value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three. For 1234567
    // that is before the 2 (six left) and before the 5 (three left), giving 1,234,567. The test on
    // i keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string FormatFigures(const std::string& heading, const RunFigures& f, bool predicted) {
  std::string out = heading + "\n";
  // Both lambdas reuse this buffer. The largest 64-bit value takes 26 characters with its commas,
  // so the longest line, with two such numbers, needs 93 bytes including the null.
  char line[128];
  const auto row = [&](const char* name, ULONGLONG value) {
    std::snprintf(line, sizeof line, "  %-28s %12s\n", name, Grouped(value).c_str());
    out += line;
  };
  // Takes the count as text so that the total row can leave that column blank and still line up
  // its bytes with the rows above.
  const auto sized = [&](const char* name, const std::string& value, ULONGLONG bytes) {
    std::snprintf(line, sizeof line, "  %-28s %12s  %16s bytes\n", name, value.c_str(), Grouped(bytes).c_str());
    out += line;
  };
  row("messages analysed", f.messagesAnalysed);
  row("attachments analysed", f.attachmentsAnalysed);
  sized(predicted ? "attachments to zip" : "attachments zipped", Grouped(f.attachmentsZipped),
        f.attachmentsZippedBytes);
  sized(predicted ? "attachments to remove" : "attachments removed", Grouped(f.attachmentsDeleted),
        f.attachmentsDeletedBytes);
  sized(predicted ? "items to delete" : "items deleted", Grouped(f.itemsDeleted), f.itemsDeletedBytes);
  sized(predicted ? "Internet headers to remove" : "Internet headers removed", Grouped(f.headersRemoved),
        f.headersRemovedBytes);
  sized(predicted ? "HTML formatting to remove" : "HTML formatting removed", Grouped(f.formattingRemoved),
        f.formattingRemovedBytes);
  row("errors", f.errors);
  sized(predicted ? "total predicted saving" : "total saved", "", f.SavedBytes());
  return out;
}

}  // namespace qn
