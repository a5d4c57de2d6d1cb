#include "CTransactionListModel.h"

#include "ProgramBitmaps.h"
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
  for (int i = 0; i < 4; ++i) m_images[i] = strip.copy(i * 16, 0, 16, 16);
}

int CTransactionListModel::FindRow(ULONG id) const {
  const auto found = m_rowById.find(id);
  return found == m_rowById.end() ? -1 : found->second;
}

void CTransactionListModel::Append(Row row) {
  if (FindRow(row.id) >= 0) return;
  const int at = rowCount();
  beginInsertRows({}, at, at);
  m_rowById[row.id] = at;
  m_rows.push_back(std::move(row));
  endInsertRows();
}

void CTransactionListModel::Update(int row, const QString& mailbox, const QString& title, TransactionStatus status) {
  Row& shown = m_rows.at(static_cast<size_t>(row));
  if (shown.mailbox == mailbox && shown.title == title && shown.status == status) return;
  shown.mailbox = mailbox;
  shown.title = title;
  shown.status = status;
  Q_EMIT dataChanged(index(row, 0), index(row, 2));
}

void CTransactionListModel::RemoveId(ULONG id) {
  const int row = FindRow(id);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  m_rowById.erase(id);
  for (size_t later = static_cast<size_t>(row); later < m_rows.size(); ++later)
    m_rowById[m_rows[later].id] = static_cast<int>(later);
  endRemoveRows();
}

void CTransactionListModel::RemoveAll() {
  beginResetModel();
  m_rows.clear();
  m_rowById.clear();
  endResetModel();
}

int CTransactionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CTransactionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CTransactionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())];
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
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2) return {};
  constexpr UINT kHeadings[] = {149, 151, 154};  // "Time", "Mailbox", "Event"
  return QString::fromStdU16String(qn::LoadModuleString(kHeadings[section]));
}
