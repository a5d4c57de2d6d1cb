/*
 * Serves a three-column table from a deque of rows, with one map from transaction id to append
 * number and another from identity to id. Append, RemoveId and RemoveAll change the deque and the
 * maps together, between Qt's begin and end calls, so attached views follow each change. Removal
 * goes through FindRow, which turns an id into its current position.
 */
#include "CTransactionListModel.h"

#include <algorithm>

#include "ProgramBitmaps.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

// The image of a status in the strip of bitmap 170.
int Image(TransactionStatus status) {
  switch (status) {
    case TSComplete:
      return 0;
    case TSWarning:
      return 1;
    case TSError:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

CTransactionListModel::CTransactionListModel(QObject* parent) : QAbstractTableModel(parent) {
  const QPixmap strip = ProgramBitmap(kStatusImagesBitmap);
  // Each image is 16 pixels square, so the one for TSError, index 2, is cut from x = 32 to 47.
  for (int i = 0; i < 4; ++i) m_images[i] = strip.copy(i * 16, 0, 16, 16);
}

int CTransactionListModel::FindRow(ULONG id) const {
  const auto found = m_appendedById.find(id);
  if (found == m_appendedById.end()) return -1;
  // Sorted order holds because rows join only at the back. With appends 1, 2 and 3 and the first
  // row removed, number 3 is found at index 1.
  const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), found->second,
                                   [](const Numbered& row, uint64_t appended) { return row.appended < appended; });
  return at == m_rows.end() || at->appended != found->second ? -1 : static_cast<int>(at - m_rows.begin());
}

bool CTransactionListModel::FindIdentity(IUnknown* identity, ULONG& id) const {
  const auto found = m_idByIdentity.find(identity);
  if (found == m_idByIdentity.end()) return false;
  id = found->second;
  return true;
}

void CTransactionListModel::Append(Row row) {
  // A second row for the same id is dropped, so an id has at most one row.
  if (FindRow(row.id) >= 0) return;
  const int at = rowCount();
  beginInsertRows({}, at, at);
  m_appendedById[row.id] = ++m_appends;
  // Must come before the move below, which empties row.identity. The map holds a bare pointer; the
  // reference in the stored row keeps that object alive.
  if (row.identity) m_idByIdentity.emplace(row.identity.p, row.id);
  m_rows.push_back({m_appends, std::move(row)});
  endInsertRows();
}

void CTransactionListModel::Update(int row, const QString& mailbox, const QString& title, TransactionStatus status) {
  Row& shown = m_rows.at(static_cast<size_t>(row)).row;
  // Unchanged values emit no signal, sparing views a repaint.
  if (shown.mailbox == mailbox && shown.title == title && shown.status == status) return;
  shown.mailbox = mailbox;
  shown.title = title;
  shown.status = status;
  // The range starts at column 0 although the time is unchanged, because that column shows the
  // status image.
  Q_EMIT dataChanged(index(row, 0), index(row, 2));
}

void CTransactionListModel::RemoveId(ULONG id) {
  const int row = FindRow(id);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  const auto at = m_rows.begin() + row;
  if (at->row.identity) m_idByIdentity.erase(at->row.identity.p);
  m_appendedById.erase(id);
  // The identity is let go only once nothing indexes it.
  m_rows.erase(at);
  endRemoveRows();
}

void CTransactionListModel::RemoveAll() {
  beginResetModel();
  m_idByIdentity.clear();
  // m_appends is not reset, so later rows continue the numbering.
  m_appendedById.clear();
  m_rows.clear();
  endResetModel();
}

int CTransactionListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells in a table have no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CTransactionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CTransactionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())].row;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return row.time;
      case 1:
        return row.mailbox;
      default:
        return row.title;
    }
  }
  if (role == Qt::DecorationRole && index.column() == 0) return m_images[Image(row.status)];
  return {};
}

QVariant CTransactionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The section check also keeps the index into kHeadings within 0 to 2.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2) return {};
  constexpr UINT kHeadings[] = {IDS_COLUMN_TIME, IDS_COLUMN_MAILBOX, IDS_COLUMN_EVENT};
  return QString::fromStdU16String(qn::LoadModuleString(kHeadings[section]));
}
