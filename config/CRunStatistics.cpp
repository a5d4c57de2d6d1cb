/*
 * Builds a grid of labels from one table of rows and fills it in two steps. ReadCounters and
 * ReadMailboxes take figures from the control into members, and WriteFields copies the members
 * into the labels. A failing call raises its error before WriteFields is reached, so callers run
 * it after their readings. The table ties each label to an enum index, and that index also selects
 * the member holding its figure.
 */
#include "CRunStatistics.h"

#include <QGridLayout>
#include <QLabel>
#include <cstdio>

#include "CAtlException.h"
#include "CComPtr.h"

std::u16string FormatSize(ULONGLONG bytes) {
  // Converted as unsigned: counts of 2^63 and above stay positive.
  const double value = static_cast<double>(bytes);
  // The largest input, 2^64 - 1, prints as 17179869184.00GB, 16 characters, well inside the
  // buffer.
  char text[64];
  // The limits are exclusive: 1536 bytes give 1.50KB, while exactly 1048576 bytes give 1.00MB.
  if (bytes < 1048576ULL) {
    std::snprintf(text, sizeof text, "%.02fKB", value / 1024.0);
  } else if (bytes < 1073741824ULL) {
    std::snprintf(text, sizeof text, "%.02fMB", value / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.02fGB", value / 1073741824.0);
  }
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

namespace {

QLabel* Field(QWidget* parent, int id) {
  auto* field = new QLabel(parent);
  field->setObjectName(QStringLiteral("c%1").arg(id));
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return field;
}

using Reading = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);

// Calls one getter through its member pointer, so a failed HRESULT becomes an exception and no
// half-read value is returned.
ULONGLONG Read(ITVStatistics* statistics, Reading reading) {
  ULONGLONG value = 0;
  qn::Check((statistics->*reading)(&value));
  return value;
}

}  // namespace

CRunStatistics::CRunStatistics(QWidget* parent) : QGroupBox(QStringLiteral("Statistics"), parent) {
  setObjectName(QStringLiteral("statistics"));
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  grid->setColumnMinimumWidth(2, 72);
  int row = 0;
  auto label = [&](const char* text) { grid->addWidget(new QLabel(QString::fromUtf8(text), this), row, 0); };
  label("Mailboxes analysed:");
  m_mailboxField = Field(this, 1051);
  grid->addWidget(m_mailboxField, row++, 1);
  // A size id of 0 marks a row without a size column; its kSizeFields is then a filler, one past
  // the last valid index, and must not be used as one.
  const struct {
    const char* label;
    int count;
    Count countIndex;
    int size;
    Size sizeIndex;
  } rows[] = {
      {"Items analysed:", 2007, kItems, 0, kSizeFields},
      {"Attachments analysed:", 2006, kAttachmentsAnalysed, 0, kSizeFields},
      {"Errors:", 1055, kErrors, 0, kSizeFields},
      {"Attachments zipped:", 1052, kZipped, 1060, kZippedSize},
      {"Attachments deleted:", 1056, kAttachmentsDeleted, 1064, kAttachmentsDeletedSize},
      {"Items deleted:", 1053, kItemsDeleted, 1062, kItemsDeletedSize},
      {"Internet Headers removed:", 1058, kHeaders, 1065, kHeadersSize},
      {"HTML Formatting removed:", 1059, kHtml, 1066, kHtmlSize},
  };
  // Together with the saving label below, these rows must set every entry of both label arrays,
  // because WriteFields dereferences them all without a null test.
  for (const auto& r : rows) {
    label(r.label);
    m_countFields[r.countIndex] = Field(this, r.count);
    grid->addWidget(m_countFields[r.countIndex], row, 1);
    if (r.size != 0) {
      m_sizeFields[r.sizeIndex] = Field(this, r.size);
      grid->addWidget(m_sizeFields[r.sizeIndex], row, 2);
    }
    ++row;
  }
  label("Space saving:");
  m_sizeFields[kSaving] = Field(this, 1054);
  grid->addWidget(m_sizeFields[kSaving], row, 2);
  // Until the first reading the counts show 0 and the sizes nothing.
  WriteFields();
}

void CRunStatistics::ReadCounters(ITarvelControl* control) {
  if (control == nullptr) AtlThrow(E_POINTER);
  CComPtr<ITVStatistics> statistics;
  qn::Check(control->get_Statistics(&statistics));
  // A getter can succeed and still hand back no object, so the pointer is tested separately from
  // the HRESULT.
  if (!statistics) AtlThrow(E_POINTER);
  ITVStatistics* s = statistics;
  m_counts[kItems] = Read(s, &ITVStatistics::get_MessagesAnalysed);
  m_counts[kZipped] = Read(s, &ITVStatistics::get_AttachmentsZipped);
  m_counts[kAttachmentsAnalysed] = Read(s, &ITVStatistics::get_AttachmentsAnalysed);
  m_counts[kAttachmentsDeleted] = Read(s, &ITVStatistics::get_AttachmentsDeleted);
  m_counts[kErrors] = Read(s, &ITVStatistics::get_Errors);
  m_counts[kItemsDeleted] = Read(s, &ITVStatistics::get_ItemsDeleted);
  m_counts[kHtml] = Read(s, &ITVStatistics::get_HTMLFormattingRemoved);
  m_counts[kHeaders] = Read(s, &ITVStatistics::get_InternetHeadersRemoved);
  const std::pair<Size, Reading> sizes[] = {
      {kZippedSize, &ITVStatistics::get_AttachmentsZippedSS},
      {kAttachmentsDeletedSize, &ITVStatistics::get_AttachmentsDeletedSS},
      {kItemsDeletedSize, &ITVStatistics::get_ItemsDeletedSS},
      {kHeadersSize, &ITVStatistics::get_InternetHeadersRemovedSS},
      {kHtmlSize, &ITVStatistics::get_HTMLFormattingRemovedSS},
  };
  // The saving is the unsigned 64-bit sum of the byte counters as read here.
  ULONGLONG saving = 0;
  // The sum uses the raw bytes, not the rounded texts: two sizes of 524288 bytes show as 512.00KB
  // each and give a saving of 1.00MB.
  for (const auto& [field, reading] : sizes) {
    const ULONGLONG bytes = Read(s, reading);
    m_sizes[field] = FormatSize(bytes);
    saving += bytes;
  }
  m_sizes[kSaving] = FormatSize(saving);
}

void CRunStatistics::ReadMailboxes(ITarvelControl* control) {
  if (control == nullptr) AtlThrow(E_POINTER);
  CComPtr<ITarvelProgress> progress;
  qn::Check(control->get_Progress(&progress));
  if (!progress) AtlThrow(E_POINTER);
  ULONG mailboxes = 0;
  // Reading into a local first keeps the previous mailbox count when the call fails.
  qn::Check(progress->get_Mailboxes(&mailboxes));
  m_mailboxes = mailboxes;
}

void CRunStatistics::WriteFields() {
  m_mailboxField->setText(QString::number(m_mailboxes));
  for (int i = 0; i < kCountFields; ++i) m_countFields[i]->setText(QString::number(m_counts[i]));
  for (int i = 0; i < kSizeFields; ++i) m_sizeFields[i]->setText(QString::fromStdU16String(m_sizes[i]));
}
