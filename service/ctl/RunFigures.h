// The figures of a statistics object of the service, read in one go, and
// the table tarvel-ctl prints of them.
#pragma once

#include <ostream>
#include <string>

#include "Atl.h"
#include "QnTarvLib.h"

namespace qn::ctl {

struct RunFigures {
  ULONGLONG messagesAnalysed = 0, attachmentsAnalysed = 0;
  ULONGLONG attachmentsZipped = 0, attachmentsZippedBytes = 0;
  ULONGLONG attachmentsDeleted = 0, attachmentsDeletedBytes = 0;
  ULONGLONG itemsDeleted = 0, itemsDeletedBytes = 0;
  ULONGLONG headersRemoved = 0, headersRemovedBytes = 0;
  ULONGLONG formattingRemoved = 0, formattingRemovedBytes = 0;
  ULONGLONG errors = 0;

  ULONGLONG SavedBytes() const {
    return attachmentsZippedBytes + attachmentsDeletedBytes + itemsDeletedBytes + headersRemovedBytes +
           formattingRemovedBytes;
  }
};

RunFigures ReadFigures(ITVStatistics* statistics);

// The table under `heading`; `predicted` words the rows as an analysis does.
void PrintFigures(std::ostream& out, const std::string& heading, const RunFigures& figures, bool predicted);

// 1234567 as "1,234,567".
std::string Grouped(ULONGLONG value);

}  // namespace qn::ctl
