// The rows of the status page's transaction list: one a transaction, in the
// order the page first added them (not necessarily by id, since workers report
// in any order), found by id, or by the transaction's identity, through
// indexes kept beside them. Columns: the time as text, the mailbox and the
// title; the first carries the image of the transaction's status.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "CComPtr.h"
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
    // The transaction's identity, held while the row is there: the service's
    // later notifications about it arrive as this same object, so the row is
    // found without asking the service for the id. Null when not known.
    CComPtr<IUnknown> identity;
  };

  explicit CTransactionListModel(QObject* parent = nullptr);

  // The row of the transaction, or -1.
  int FindRow(ULONG id) const;
  // The id of the row holding this identity, or nothing.
  bool FindIdentity(IUnknown* identity, ULONG& id) const;
  ULONG RowId(int row) const { return At(row).id; }
  const Row& At(int row) const { return m_rows.at(static_cast<size_t>(row)).row; }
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
  // Each row carries the number of its append, which only grows: a row's
  // index is found by a binary search over them, so dropping a row (the
  // oldest, mostly) renumbers nothing.
  struct Numbered {
    uint64_t appended = 0;
    Row row;
  };

  std::deque<Numbered> m_rows;
  std::unordered_map<ULONG, uint64_t> m_appendedById;
  std::unordered_map<IUnknown*, ULONG> m_idByIdentity;
  uint64_t m_appends = 0;
  QPixmap m_images[4];
};
