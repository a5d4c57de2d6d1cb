#include "CMailboxTree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "ProgramBitmaps.h"

namespace {

constexpr int kImage = 16;
constexpr int kImageRole = Qt::UserRole + 1;

QPixmap Slice(UINT bitmap, int index) {
  static const QPixmap nodes = ProgramBitmap(kNodeImagesBitmap);
  static const QPixmap states = ProgramBitmap(kStateImagesBitmap);
  const QPixmap& strip = bitmap == kNodeImagesBitmap ? nodes : states;
  return strip.copy(index * kImage, 0, kImage, kImage);
}

// The state image (none for a state outside the three) beside the node image.
QIcon NodeIcon(ProcessingStatus state, int image) {
  QPixmap both(2 * kImage, kImage);
  both.fill(Qt::transparent);
  QPainter painter(&both);
  const int stateImage = state >= PSNotChecked && state <= PSChecked ? static_cast<int>(state) + 1 : 0;
  if (stateImage != 0) painter.drawPixmap(0, 0, Slice(kStateImagesBitmap, stateImage));
  painter.drawPixmap(kImage, 0, Slice(kNodeImagesBitmap, image));
  return QIcon(both);
}

}  // namespace

CMailboxTree::CMailboxTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("c1001"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(2 * kImage, kImage));
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setExpandsOnDoubleClick(true);
  // Every node is one line with the same images: the view need not measure
  // each of 10,000 rows to lay them out.
  setUniformRowHeights(true);
  header()->setStretchLastSection(true);
}

QTreeWidgetItem* CMailboxTree::InsertNode(QTreeWidgetItem* parent, CTreeItemData record, int image, bool canExpand) {
  auto* item = new QTreeWidgetItem;  // the tree owns it once inserted
  item->setText(0, QString::fromStdU16String(record.name));
  item->setData(0, kImageRole, image);
  item->setChildIndicatorPolicy(canExpand ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (parent) {
    parent->addChild(item);
  } else {
    addTopLevelItem(item);
  }
  m_records[item] = std::move(record);
  ShowImages(item);
  return item;
}

void CMailboxTree::RemoveChildren(QTreeWidgetItem* item) {
  const QList<QTreeWidgetItem*> children = item->takeChildren();
  for (QTreeWidgetItem* child : children) {
    RemoveChildren(child);
    m_records.erase(child);
    delete child;
  }
}

void CMailboxTree::ClearNodes() {
  clear();
  m_records.clear();
}

CTreeItemData& CMailboxTree::Record(QTreeWidgetItem* item) { return m_records.at(item); }

int CMailboxTree::NodeImage(QTreeWidgetItem* item) { return item->data(0, kImageRole).toInt(); }

void CMailboxTree::ToggleCheck(QTreeWidgetItem* item) {
  CTreeItemData& record = Record(item);
  switch (record.state) {
    case PSNotChecked:
      record.state = PSChecked;
      break;
    case PSPartiallyChecked:
    case PSChecked:
      record.state = PSNotChecked;
      break;
    default:
      return;
  }
  SetStateImage(item, record.state);
  PropagateDown(item);
  UpdateAncestors(item);
}

void CMailboxTree::PropagateDown(QTreeWidgetItem* item) {
  const ProcessingStatus state = Record(item).state;
  if (state == PSPartiallyChecked) return;
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    Record(child).state = state;
    SetStateImage(child, state);
    PropagateDown(child);
  }
}

void CMailboxTree::UpdateAncestors(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) {
    const ProcessingStatus state = StateFromChildren(up);
    Record(up).state = state;
    SetStateImage(up, state);
  }
}

ProcessingStatus CMailboxTree::StateFromChildren(QTreeWidgetItem* item) {
  int checked = 0, unchecked = 0, partial = 0;
  for (int i = 0; i < item->childCount(); ++i) {
    switch (Record(item->child(i)).state) {
      case PSChecked:
        ++checked;
        break;
      case PSNotChecked:
        ++unchecked;
        break;
      case PSPartiallyChecked:
        ++partial;
        break;
      default:
        break;
    }
  }
  if (partial > 0 || (checked > 0 && unchecked > 0)) return PSPartiallyChecked;
  return checked > 0 ? PSChecked : PSNotChecked;
}

void CMailboxTree::RecomputeSubtree(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) RecomputeSubtree(item->child(i));
  if (item->childCount() == 0) return;
  const ProcessingStatus state = StateFromChildren(item);
  Record(item).state = state;
  SetStateImage(item, state);
}

void CMailboxTree::SetStateImage(QTreeWidgetItem* item, ProcessingStatus state) {
  // Drawn once per pair of images: a click on a server redraws all its nodes.
  const int image = item->data(0, kImageRole).toInt();
  auto [icon, made] = m_icons.try_emplace({static_cast<int>(state), image});
  if (made) icon->second = NodeIcon(state, image);
  item->setIcon(0, icon->second);
}

void CMailboxTree::ShowImages(QTreeWidgetItem* item) { SetStateImage(item, Record(item).state); }

QRect CMailboxTree::StateIconRect(QTreeWidgetItem* item) {
  const QModelIndex index = indexFromItem(item);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  option.decorationSize = iconSize();
  option.icon = item->icon(0);
  option.text = item->text(0);
  const QRect decoration = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
  return QRect(decoration.left(), decoration.top(), kImage, decoration.height());
}

QTreeWidgetItem* CMailboxTree::StateIconAt(const QPoint& pos) {
  QTreeWidgetItem* item = itemAt(pos);
  if (item && StateIconRect(item).contains(pos)) return item;
  return nullptr;
}

QPoint CMailboxTree::StateIconCentre(QTreeWidgetItem* item) { return StateIconRect(item).center(); }

void CMailboxTree::ToggleByUser(QTreeWidgetItem* item) {
  ToggleCheck(item);
  Q_EMIT CheckToggled(item);
}

void CMailboxTree::mousePressEvent(QMouseEvent* e) {
  QTreeWidgetItem* hit = e->button() == Qt::LeftButton ? StateIconAt(e->position().toPoint()) : nullptr;
  QTreeWidget::mousePressEvent(e);
  if (hit) ToggleByUser(hit);
}

// A double click on the check box is two toggles, not an expansion.
void CMailboxTree::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (QTreeWidgetItem* hit = StateIconAt(e->position().toPoint())) {
      ToggleByUser(hit);
      return;
    }
  }
  QTreeWidget::mouseDoubleClickEvent(e);
}

void CMailboxTree::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    if (QTreeWidgetItem* item = currentItem()) ToggleByUser(item);
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}
