/*
 * Measures a cell's text against the width the style leaves for it, and shows the tooltip only
 * when the text is wider.
 */
#include "CCutTextDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

bool CCutTextDelegate::IsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  if (item.text.isEmpty()) return false;
  const QWidget* widget = item.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  // The style draws the text inside its focus margins, on one line.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  // With a focus margin of 2, margin is 3 and a text rectangle of 100 leaves 94: a text 94 wide
  // fits, one 95 wide is cut.
  const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).width() - 2 * margin;
  return item.fontMetrics.horizontalAdvance(item.text) > room;
}

bool CCutTextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip || !index.isValid() ||
      index.data(Qt::ToolTipRole).isValid() || !IsCut(option, index))
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // The tip belongs to the cell's rectangle and goes when the pointer leaves it.
  QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(), option.rect);
  return true;
}
