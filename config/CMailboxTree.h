// The mailbox tree (control 1001): the view of a mailbox selection (servers,
// their mailboxes, a mailbox's folders and the public folders), each node with
// a three-state check box in front of its image. The tree owns the selection
// and mirrors every node it adds, removes or changes. The check box is drawn
// from the node's record (not from Qt's check state, whose toggling differs):
// a click on it or Space on the current node toggles the node in the
// selection, which spreads the new state down to the node's present subtree
// and up to its ancestors.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <map>
#include <unordered_map>
#include <utility>

#include "CMailboxSelection.h"

class CMailboxTree : public QTreeWidget, private CMailboxSelection::Listener {
  Q_OBJECT

 public:
  using Node = CMailboxSelection::Node;

  explicit CMailboxTree(QWidget* parent = nullptr);
  ~CMailboxTree() override;

  CMailboxSelection& Selection() { return m_selection; }
  // The item that shows a node, and the node an item shows.
  QTreeWidgetItem* ItemOf(const Node* node) const;
  static Node* NodeOf(const QTreeWidgetItem* item);
  const CTreeItemData& Record(const QTreeWidgetItem* item) const { return NodeOf(item)->record; }
  // The node's image (an index into the node images).
  static int NodeImage(const QTreeWidgetItem* item);

  // Whether `pos` (viewport coordinates) lies on a node's check box.
  QTreeWidgetItem* StateIconAt(const QPoint& pos);
  // The centre of the node's check box, for clicks.
  QPoint StateIconCentre(QTreeWidgetItem* item);

 Q_SIGNALS:
  // A click or Space toggled the node's check box.
  void CheckToggled(QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void OnInserted(const Node& node) override;
  void OnRemovingChildren(const Node& node) override;
  void OnClearing() override;
  void OnStateSet(const Node& node) override;
  void Forget(const Node& node);
  void SetStateImage(QTreeWidgetItem* item, ProcessingStatus state);
  QRect StateIconRect(QTreeWidgetItem* item);
  void ToggleByUser(QTreeWidgetItem* item);

  CMailboxSelection m_selection;
  std::unordered_map<const Node*, QTreeWidgetItem*> m_items;
  // The drawn check box and node image by (state, image).
  std::map<std::pair<int, int>, QIcon> m_icons;
};
