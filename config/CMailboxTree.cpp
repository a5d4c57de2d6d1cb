/*
 * Shows the selection as tree items and turns clicks and Space into toggles. A toggle goes to the
 * selection first, and the selection's listener calls come back to redraw the items, so the input
 * handlers set no icon themselves. Node and item find each other through m_items and the node
 * address stored in the item; both links must go before or together with the node. CheckToggled is
 * sent last, when the states and icons are up to date.
 */
#include "CMailboxTree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "CCutTextDelegate.h"
#include "ProgramBitmaps.h"

namespace {

constexpr int kImage = 16;
constexpr int kNodeRole = Qt::UserRole + 1;

QPixmap Slice(UINT bitmap, int index) {
  // The strips are loaded on first use and then kept. Index 3 cuts the 16 pixels that start at x =
  // 48.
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
  // Zero means no state image: the left half stays transparent and the node image keeps its place.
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
  // A name too long for the tree's width shows whole under the pointer.
  setItemDelegate(new CCutTextDelegate(this));
  m_selection.SetListener(this);
}

// From here on no listener call can reach a tree whose members are being destroyed.
CMailboxTree::~CMailboxTree() { m_selection.SetListener(nullptr); }

// Null gives null, but a node without an item makes at() throw.
QTreeWidgetItem* CMailboxTree::ItemOf(const Node* node) const { return node ? m_items.at(node) : nullptr; }

// Works only for items made by OnInserted, which stores the address read here.
CMailboxTree::Node* CMailboxTree::NodeOf(const QTreeWidgetItem* item) {
  return reinterpret_cast<Node*>(item->data(0, kNodeRole).value<quintptr>());
}

int CMailboxTree::NodeImage(const QTreeWidgetItem* item) { return NodeOf(item)->image; }

void CMailboxTree::OnInserted(const Node& node) {
  auto* item = new QTreeWidgetItem;  // the tree owns it once inserted
  item->setText(0, QString::fromStdU16String(node.record.name));
  // Must be set before SetStateImage below, which finds the node's image through this address.
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
  item->setChildIndicatorPolicy(node.canExpand ? QTreeWidgetItem::ShowIndicator
                                               : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (node.parent) {
    ItemOf(node.parent)->addChild(item);
  } else {
    addTopLevelItem(item);
  }
  m_items[&node] = item;
  SetStateImage(item, node.record.state);
}

// Drops the map entries of everything below the node, deepest first. The node's own entry stays,
// because its item does.
void CMailboxTree::Forget(const Node& node) {
  for (const auto& child : node.children) {
    Forget(*child);
    m_items.erase(child.get());
  }
}

void CMailboxTree::OnRemovingChildren(const Node& node) {
  // Runs while the child nodes still exist, as it walks them to find their entries.
  Forget(node);
  // takeChildren hands the items over to the caller, so they are deleted here, each with its own
  // subtree.
  qDeleteAll(ItemOf(&node)->takeChildren());
}

void CMailboxTree::OnClearing() {
  clear();
  m_items.clear();
}

void CMailboxTree::OnStateSet(const Node& node) { SetStateImage(ItemOf(&node), node.record.state); }

void CMailboxTree::SetStateImage(QTreeWidgetItem* item, ProcessingStatus state) {
  // Drawn once per pair of images: a click on a server redraws all its nodes.
  const int image = NodeImage(item);
  // A new pair gets an empty icon first, and `made` tells that it still has to be drawn.
  auto [icon, made] = m_icons.try_emplace({static_cast<int>(state), image});
  if (made) icon->second = NodeIcon(state, image);
  item->setIcon(0, icon->second);
}

QRect CMailboxTree::StateIconRect(QTreeWidgetItem* item) {
  const QModelIndex index = indexFromItem(item);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  // The style places the decoration as for a cell with both icon and text only when these flags
  // are set.
  option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  option.decorationSize = iconSize();
  option.icon = item->icon(0);
  option.text = item->text(0);
  const QRect decoration = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
  // Only the left half of the double-width icon is the check box: with the decoration at x = 20,
  // pixels 20 to 35 toggle and 36 to 51 do not.
  return QRect(decoration.left(), decoration.top(), kImage, decoration.height());
}

QTreeWidgetItem* CMailboxTree::StateIconAt(const QPoint& pos) {
  QTreeWidgetItem* item = itemAt(pos);
  if (item && StateIconRect(item).contains(pos)) return item;
  return nullptr;
}

QPoint CMailboxTree::StateIconCentre(QTreeWidgetItem* item) { return StateIconRect(item).center(); }

void CMailboxTree::ToggleByUser(QTreeWidgetItem* item) {
  m_selection.ToggleCheck(NodeOf(item));
  Q_EMIT CheckToggled(item);
}

void CMailboxTree::mousePressEvent(QMouseEvent* e) {
  // The box is looked up in the layout that was clicked, before the base class handles the press
  // and may change the view.
  QTreeWidgetItem* hit = e->button() == Qt::LeftButton ? StateIconAt(e->position().toPoint()) : nullptr;
  QTreeWidget::mousePressEvent(e);
  if (hit) ToggleByUser(hit);
}

// A double click on the check box is two toggles, not an expansion.
void CMailboxTree::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (QTreeWidgetItem* hit = StateIconAt(e->position().toPoint())) {
      // The first toggle came from mousePressEvent, as Qt sends a plain press before the double
      // click. Returning here keeps the base class from expanding the node.
      ToggleByUser(hit);
      return;
    }
  }
  QTreeWidget::mouseDoubleClickEvent(e);
}

void CMailboxTree::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    if (QTreeWidgetItem* item = currentItem()) ToggleByUser(item);
    // Space is consumed even without a current item, so the base class does not act on it.
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}
