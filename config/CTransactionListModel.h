// The rows of the status page's transaction list: one a transaction, in the
// order the page first added them (not necessarily by id, since workers report
// in any order), found by id through an index kept beside them. Columns:
// the time as text, the mailbox and the title; the first carries the image of
// the transaction's status.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QString>
#include <unordered_map>
#include <vector>

#include "LedgerlineLib.h"

class CTransactionListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Row {
    ULONG id = 0;
    QString time;
    QString mailbox;
    QString title;
    TransactionStatus status = TSPending;
  };

  explicit CTransactionListModel(QObject* parent = nullptr);

  // The row of the transaction, or -1.
  int FindRow(ULONG id) const;
  ULONG RowId(int row) const { return m_rows.at(static_cast<size_t>(row)).id; }
  const Row& At(int row) const { return m_rows.at(static_cast<size_t>(row)); }
  // Appends the row of a transaction that has none.
  void Append(Row row);
  // The mailbox, title and status of a row; the time stays.
  void Update(int row, const QString& mailbox, const QString& title, TransactionStatus status);
  void RemoveId(ULONG id);
  void RemoveAll();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Row> m_rows;
  std::unordered_map<ULONG, int> m_rowById;
  QPixmap m_images[4];
};
