// The figures of one of the engine's statistics objects, read in one go, and
// the table tarvel-ctl prints of them (the main job's figures).
#pragma once

#include <string>

#include "QnTarvelLib.h"

namespace qn {

struct RunFigures {
  ULONGLONG messagesAnalysed = 0, attachmentsAnalysed = 0;
  ULONGLONG attachmentsZipped = 0, attachmentsZippedBytes = 0;
  ULONGLONG attachmentsDeleted = 0, attachmentsDeletedBytes = 0;
  ULONGLONG itemsDeleted = 0, itemsDeletedBytes = 0;
  ULONGLONG headersRemoved = 0, headersRemovedBytes = 0;
  ULONGLONG formattingRemoved = 0, formattingRemovedBytes = 0;
  ULONGLONG errors = 0;

  ULONGLONG SavedBytes() const;
  // What each figure grew by since `before` (0 for a figure that fell).
  RunFigures Since(const RunFigures& before) const;
};

// Reads every figure into `figures`; the first failure's HRESULT.
HRESULT ReadFigures(ITVStatistics* statistics, RunFigures& figures);

// The table under `heading`, a line a figure; `predicted` words the rows as
// an analysis does.
std::string FormatFigures(const std::string& heading, const RunFigures& figures, bool predicted);

// One line saying why the predicted figures differ from the saved ones where
// they differ by design: analysis estimates the Internet headers and the
// HTML formatting instead of removing them, and counts messages (and their
// attachments) that processing does not visit; empty when none of those
// figures differ.
std::string DesignDifferences(const RunFigures& predicted, const RunFigures& saved);

// 1234567 as "1,234,567".
std::string Grouped(ULONGLONG value);

}  // namespace qn
