// The mailbox tree's three-state check boxes: what a sequence of clicks on
// check boxes (or Space on the current node, reached with the arrow keys)
// makes of the states of the nodes present in the tree. The rules themselves
// are the selection's (MailboxSelectionTest.cpp); the tree is held to the same
// cases, driven as a person would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "CMailboxTree.h"
#include "MailboxSelectionCases.h"
#include "PageDriver.h"

namespace {

using mailbox_cases::kOrganisation;
using mailbox_cases::kToggleCases;

class TreeFixture {
 public:
  explicit TreeFixture(const std::vector<mailbox_cases::NodeSpec>& nodes)
      : m_built(mailbox_cases::Build(m_tree.Selection(), nodes)) {
    m_tree.expandAll();
    m_tree.resize(300, 400);
    m_tree.show();
    QApplication::processEvents();
  }

  QTreeWidgetItem* Item(const std::string& name) { return m_tree.ItemOf(m_built.nodes.at(name)); }
  CMailboxTree& Tree() { return m_tree; }

  void Click(const std::string& name) {
    QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, {}, m_tree.StateIconCentre(Item(name)));
  }
  // Home, then Down until the node is current, then Space.
  void Space(const std::string& name) {
    QTest::keyClick(&m_tree, Qt::Key_Home);
    for (size_t i = 0; i < m_built.order.size() && m_tree.currentItem() != Item(name); ++i)
      QTest::keyClick(&m_tree, Qt::Key_Down);
    ASSERT_EQ(m_tree.currentItem(), Item(name));
    QTest::keyClick(&m_tree, Qt::Key_Space);
  }

  // "name=state" of every node as its item shows it, in tree order.
  std::string States() {
    std::string states;
    for (const std::string& name : m_built.order)
      states += name + "=" + std::to_string(m_tree.Record(Item(name)).state) + " ";
    return states;
  }

 private:
  CMailboxTree m_tree;
  mailbox_cases::Built m_built;
};

// A name the tree's width cuts shows whole under the pointer; one that fits
// shows no tooltip.
TEST(MailboxTree, ACutNameShowsWholeAsItsTooltip) {
  CMailboxTree tree;
  const std::u16string names[] = {u"Bob Baker",
                                  u"Eleanor Whitfield-Montgomery, Regional Procurement and Supply (London Office)"};
  std::vector<QTreeWidgetItem*> items;
  for (const std::u16string& name : names) {
    CTreeItemData record;
    record.name = name;
    items.push_back(tree.ItemOf(tree.Selection().InsertNode(nullptr, record, 0, false)));
  }
  tree.resize(260, 200);
  tree.show();
  QApplication::processEvents();
  EXPECT_EQ(TooltipAt(tree, tree.indexFromItem(items[0])), QString());
  EXPECT_EQ(TooltipAt(tree, tree.indexFromItem(items[1])), QString::fromStdU16String(names[1]));
}

TEST(MailboxTree, ClicksOnCheckBoxesChangeStatesAndSpreadThem) {
  for (const auto& c : kToggleCases) {
    TreeFixture fixture(kOrganisation);
    for (const std::string& name : c.toggles) fixture.Click(name);
    EXPECT_EQ(fixture.States(), c.states) << c.what;
  }
}

TEST(MailboxTree, SpaceOnTheCurrentNodeActsAsAClickOnItsCheckBox) {
  for (const auto& c : kToggleCases) {
    TreeFixture fixture(kOrganisation);
    for (const std::string& name : c.toggles) fixture.Space(name);
    EXPECT_EQ(fixture.States(), c.states) << c.what;
  }
}

TEST(MailboxTree, EveryToggleIsSignalledOnceAndALabelClickChangesNothing) {
  TreeFixture fixture(kOrganisation);
  std::vector<QTreeWidgetItem*> toggled;
  QObject::connect(&fixture.Tree(), &CMailboxTree::CheckToggled,
                   [&](QTreeWidgetItem* item) { toggled.push_back(item); });
  const std::string before = fixture.States();
  const QRect label = fixture.Tree().visualItemRect(fixture.Item("m3"));
  QTest::mouseClick(fixture.Tree().viewport(), Qt::LeftButton, {}, QPoint(label.right() - 2, label.center().y()));
  EXPECT_EQ(fixture.States(), before);
  EXPECT_EQ(fixture.Tree().currentItem(), fixture.Item("m3"));
  EXPECT_TRUE(toggled.empty());
  fixture.Click("m3");
  fixture.Space("m2");
  EXPECT_EQ(toggled, (std::vector<QTreeWidgetItem*>{fixture.Item("m3"), fixture.Item("m2")}));
}

// The tree shows what the selection holds: a node added, its children
// removed, a state set and everything cleared reach the items at once, and
// a node's image is drawn with the image of its state.
TEST(MailboxTree, MirrorsEveryChangeOfTheSelection) {
  TreeFixture fixture(kOrganisation);
  CMailboxTree& tree = fixture.Tree();
  CMailboxSelection& selection = tree.Selection();
  const auto icon = [&](const std::string& name) { return fixture.Item(name)->icon(0).pixmap(32, 16).toImage(); };
  EXPECT_NE(icon("m2"), icon("m3")) << "checked and unchecked mailboxes look alike";
  EXPECT_NE(icon("A"), icon("B")) << "partially checked and checked servers look alike";
  fixture.Click("m3");
  EXPECT_EQ(icon("m2"), icon("m3"));
  fixture.Click("A");
  fixture.Click("A");
  EXPECT_EQ(icon("A"), icon("B")) << "the server checked does not look checked";

  CMailboxSelection::Node* m1 = CMailboxTree::NodeOf(fixture.Item("m1"));
  selection.RemoveChildren(m1);
  EXPECT_EQ(fixture.Item("m1")->childCount(), 0);
  CTreeItemData record;
  record.name = u"new";
  CMailboxSelection::Node* added = selection.InsertNode(m1, record, 7, false);
  ASSERT_EQ(fixture.Item("m1")->childCount(), 1);
  EXPECT_EQ(fixture.Item("m1")->child(0), tree.ItemOf(added));
  EXPECT_EQ(tree.ItemOf(added)->text(0), "new");
  EXPECT_EQ(CMailboxTree::NodeImage(tree.ItemOf(added)), 7);
  selection.Clear();
  EXPECT_EQ(tree.topLevelItemCount(), 0);
}

}  // namespace
