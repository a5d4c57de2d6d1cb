// The mailbox tree's three-state check boxes: what a sequence of clicks on
// check boxes (or Space on the current node, reached with the arrow keys)
// makes of the states of the nodes present in the tree, and how a freshly read
// subtree is made consistent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "CMailboxTree.h"

namespace {

// Nodes in tree order: name, parent (empty for the top level), state.
struct Node {
  const char* name;
  const char* parent;
  ProcessingStatus state;
};

// Server A with three mailboxes, m1 read with its folders; server B never
// expanded; the public folders.
const std::vector<Node> kOrganisation = {
    {"A", "", PSPartiallyChecked},
    {"m1", "A", PSPartiallyChecked},
    {"f1", "m1", PSPartiallyChecked},
    {"f1a", "f1", PSNotChecked},
    {"f1b", "f1", PSChecked},
    {"f2", "m1", PSChecked},
    {"m2", "A", PSChecked},
    {"m3", "A", PSNotChecked},
    {"B", "", PSChecked},
    {"Public Folders", "", PSNotChecked},
};

class TreeFixture {
 public:
  explicit TreeFixture(const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
      CTreeItemData record;
      record.name = QString::fromLatin1(node.name).toStdU16String();
      record.state = node.state;
      QTreeWidgetItem* parent = *node.parent ? m_items.at(node.parent) : nullptr;
      m_items[node.name] = m_tree.InsertNode(parent, record, parent ? 2 : 1, true);
      m_order.push_back(node.name);
    }
    m_tree.expandAll();
    m_tree.resize(300, 400);
    m_tree.show();
    QApplication::processEvents();
  }

  QTreeWidgetItem* Item(const std::string& name) { return m_items.at(name); }
  CMailboxTree& Tree() { return m_tree; }

  void Click(const std::string& name) {
    QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, {}, m_tree.StateIconCentre(Item(name)));
  }
  // Home, then Down until the node is current, then Space.
  void Space(const std::string& name) {
    QTest::keyClick(&m_tree, Qt::Key_Home);
    for (size_t i = 0; i < m_order.size() && m_tree.currentItem() != Item(name); ++i)
      QTest::keyClick(&m_tree, Qt::Key_Down);
    ASSERT_EQ(m_tree.currentItem(), Item(name));
    QTest::keyClick(&m_tree, Qt::Key_Space);
  }

  // "name=state" of every node, in tree order.
  std::string States() {
    std::string states;
    for (const std::string& name : m_order)
      states += name + "=" + std::to_string(m_tree.Record(Item(name)).state) + " ";
    return states;
  }

 private:
  CMailboxTree m_tree;
  std::map<std::string, QTreeWidgetItem*> m_items;
  std::vector<std::string> m_order;
};

struct ClickCase {
  const char* what;
  std::vector<std::string> clicks;
  const char* states;
};

const ClickCase kClickCases[] = {
    {"a partially checked node clears its whole subtree",
     {"m1"},
     "A=1 m1=0 f1=0 f1a=0 f1b=0 f2=0 m2=2 m3=0 B=2 Public Folders=0 "},
    // A has m2 checked, m3 not: A stays partial rather than jumping to checked.
    {"a partially checked server never becomes checked",
     {"A"},
     "A=0 m1=0 f1=0 f1a=0 f1b=0 f2=0 m2=0 m3=0 B=2 Public Folders=0 "},
    {"an unchecked server checks its subtree",
     {"A", "A"},
     "A=2 m1=2 f1=2 f1a=2 f1b=2 f2=2 m2=2 m3=2 B=2 Public Folders=0 "},
    {"the last unchecked mailbox checks its server",
     {"f1a", "m3"},
     "A=2 m1=2 f1=2 f1a=2 f1b=2 f2=2 m2=2 m3=2 B=2 Public Folders=0 "},
    {"and clicking it again makes the server partial",
     {"f1a", "m3", "m3"},
     "A=1 m1=2 f1=2 f1a=2 f1b=2 f2=2 m2=2 m3=0 B=2 Public Folders=0 "},
    {"a deep folder updates every ancestor", {"f1b"}, "A=1 m1=1 f1=0 f1a=0 f1b=0 f2=2 m2=2 m3=0 B=2 Public Folders=0 "},
    {"an unexpanded server changes alone", {"B"}, "A=1 m1=1 f1=1 f1a=0 f1b=2 f2=2 m2=2 m3=0 B=0 Public Folders=0 "},
    {"the public folders toggle alone",
     {"Public Folders", "Public Folders"},
     "A=1 m1=1 f1=1 f1a=0 f1b=2 f2=2 m2=2 m3=0 B=2 Public Folders=0 "},
};

TEST(MailboxTree, ClicksOnCheckBoxesChangeStatesAndSpreadThem) {
  for (const ClickCase& c : kClickCases) {
    TreeFixture fixture(kOrganisation);
    for (const std::string& name : c.clicks) fixture.Click(name);
    EXPECT_EQ(fixture.States(), c.states) << c.what;
  }
}

TEST(MailboxTree, SpaceOnTheCurrentNodeActsAsAClickOnItsCheckBox) {
  for (const ClickCase& c : kClickCases) {
    TreeFixture fixture(kOrganisation);
    for (const std::string& name : c.clicks) fixture.Space(name);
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

// A freshly read subtree takes its states from the leaves up; the node
// recomputed keeps its ancestors as they are until the next click.
TEST(MailboxTree, RecomputingASubtreeDerivesStatesFromTheLeaves) {
  const struct {
    const char* what;
    std::vector<Node> nodes;
    const char* states;
  } cases[] = {
      {"every folder excluded",
       {{"S", "", PSPartiallyChecked},
        {"M", "S", PSPartiallyChecked},
        {"x", "M", PSNotChecked},
        {"y", "M", PSNotChecked}},
       "S=1 M=0 x=0 y=0 "},
      {"no folder excluded",
       {{"S", "", PSPartiallyChecked}, {"M", "S", PSPartiallyChecked}, {"x", "M", PSChecked}, {"y", "M", PSChecked}},
       "S=1 M=2 x=2 y=2 "},
      {"partial below checked",
       {{"S", "", PSChecked},
        {"M", "S", PSChecked},
        {"x", "M", PSChecked},
        {"y", "M", PSPartiallyChecked},
        {"y1", "y", PSChecked}},
       "S=2 M=2 x=2 y=2 y1=2 "},
      {"partial children",
       {{"S", "", PSChecked},
        {"M", "S", PSNotChecked},
        {"x", "M", PSPartiallyChecked},
        {"x1", "x", PSChecked},
        {"x2", "x", PSNotChecked},
        {"y", "M", PSChecked}},
       "S=2 M=1 x=1 x1=2 x2=0 y=2 "},
  };
  for (const auto& c : cases) {
    TreeFixture fixture(c.nodes);
    fixture.Tree().RecomputeSubtree(fixture.Item("M"));
    EXPECT_EQ(fixture.States(), c.states) << c.what;
  }
}

TEST(MailboxTree, AStateOutsideTheThreeShowsNoCheckBoxAndIgnoresClicks) {
  TreeFixture fixture({{"S", "", static_cast<ProcessingStatus>(7)}, {"M", "S", PSChecked}});
  fixture.Tree().ToggleCheck(fixture.Item("S"));
  EXPECT_EQ(fixture.States(), "S=7 M=2 ");
  EXPECT_EQ(fixture.Tree().StateFromChildren(fixture.Item("M")), PSNotChecked);
}

}  // namespace
