// The item delegate of the lists whose cells may be too narrow for their text
// (the Status tab's transactions, the mailbox tree): hovering a cell whose
// text is cut shows the whole text as its tooltip. A cell with a tooltip of
// its own keeps it; painting is the plain delegate's.
#pragma once

#include <QStyledItemDelegate>

class CCutTextDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Whether the cell's text does not fit where the view draws it.
  bool IsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};
