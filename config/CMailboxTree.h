// The mailbox tree (control 1001): servers, their mailboxes, a mailbox's
// folders and the public folders, each node with a three-state check box in
// front of its image. The check box is drawn from the node's record (not from
// Qt's check state, whose toggling differs): a click on it or Space on the
// current node toggles it, the new state spreads down to the node's present
// subtree and up to its ancestors.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <map>
#include <utility>

#include "CTreeItemData.h"

class CMailboxTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CMailboxTree(QWidget* parent = nullptr);

  // Inserts a node after the last child of `parent` (the top level for null)
  // with the record's name, the node image and the record's state; `canExpand`
  // shows the expander before the children are read.
  QTreeWidgetItem* InsertNode(QTreeWidgetItem* parent, CTreeItemData record, int image, bool canExpand);
  // Removes the node's children and their records.
  void RemoveChildren(QTreeWidgetItem* item);
  // Removes every node and record.
  void ClearNodes();
  CTreeItemData& Record(QTreeWidgetItem* item);
  // The node's image (an index into the node images).
  static int NodeImage(QTreeWidgetItem* item);

  void ToggleCheck(QTreeWidgetItem* item);
  void PropagateDown(QTreeWidgetItem* item);
  void UpdateAncestors(QTreeWidgetItem* item);
  ProcessingStatus StateFromChildren(QTreeWidgetItem* item);
  void RecomputeSubtree(QTreeWidgetItem* item);
  void SetStateImage(QTreeWidgetItem* item, ProcessingStatus state);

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
  void ShowImages(QTreeWidgetItem* item);
  QRect StateIconRect(QTreeWidgetItem* item);
  void ToggleByUser(QTreeWidgetItem* item);

  std::map<QTreeWidgetItem*, CTreeItemData> m_records;
  // The drawn check box and node image by (state, image).
  std::map<std::pair<int, int>, QIcon> m_icons;
};
