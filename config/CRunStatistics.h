// The statistics block of the run page and the analysis-complete page: what a
// pass analysed, zipped, deleted and removed, its errors and the space it
// saved, read from the control's statistics object of the current mode, and
// the number of mailboxes done, read from its progress object. The figures
// are read into the members first and shown only when written to the fields,
// so a reading that fails half way shows nothing of it.
#pragma once

#include <QGroupBox>
#include <array>
#include <string>

#include "QnTarvLib.h"
#include "Win32Types.h"

class QLabel;

// A byte count as the pages show it: KB below 1 MB, MB below 1 GB, else GB,
// with two decimals and no blank before the unit.
std::u16string FormatSize(ULONGLONG bytes);

class CRunStatistics : public QGroupBox {
  Q_OBJECT

 public:
  explicit CRunStatistics(QWidget* parent = nullptr);

  // The counters of the control's current statistics object and the sizes
  // made of its byte counters; a failing reading raises its COM error.
  void ReadCounters(ITarvelControl* control);
  // The mailboxes done, from the control's progress object.
  void ReadMailboxes(ITarvelControl* control);
  void SetMailboxes(ULONG mailboxes) { m_mailboxes = mailboxes; }
  // The members into the fields (the counts in full, as unsigned 64-bit
  // numbers, since the counters are).
  void WriteFields();

 private:
  enum Count {
    kItems,
    kAttachmentsAnalysed,
    kErrors,
    kZipped,
    kAttachmentsDeleted,
    kItemsDeleted,
    kHeaders,
    kHtml,
    kCountFields
  };
  enum Size { kZippedSize, kAttachmentsDeletedSize, kItemsDeletedSize, kHeadersSize, kHtmlSize, kSaving, kSizeFields };

  ULONGLONG m_mailboxes = 0;
  std::array<ULONGLONG, kCountFields> m_counts{};
  std::array<std::u16string, kSizeFields> m_sizes;
  QLabel* m_mailboxField = nullptr;
  std::array<QLabel*, kCountFields> m_countFields{};
  std::array<QLabel*, kSizeFields> m_sizeFields{};
};
