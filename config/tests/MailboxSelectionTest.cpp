// The mailbox selection without any widget: the three-state rules a toggle
// follows, how a freshly read subtree is made consistent, what a listener is
// told, and what a save derives from the nodes (servers' states, exclusions,
// a mailbox entry's state under its server).
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "CMailboxSelection.h"
#include "MailboxSelectionCases.h"

namespace {

using mailbox_cases::Build;
using mailbox_cases::kOrganisation;
using mailbox_cases::kToggleCases;
using Node = CMailboxSelection::Node;

// Each case starts from a new selection, so toggles never carry over from one case to the next.
// For the toggles f1a, m3: f1a goes from 0 to 2, which leaves f1 and then m1 with only checked
// children, so both become 2. A stays 1 because m3 is still 0, until the second toggle makes A 2
// as well.
TEST(MailboxSelection, TogglesChangeStatesAndSpreadThemDownAndUp) {
  for (const auto& c : kToggleCases) {
    CMailboxSelection selection;
    const mailbox_cases::Built built = Build(selection, kOrganisation);
    for (const std::string& name : c.toggles) selection.ToggleCheck(built.nodes.at(name));
    EXPECT_EQ(built.States(), c.states) << c.what;
  }
}

// A freshly read subtree takes its states from the leaves up; the node
// recomputed keeps its ancestors as they are until the next toggle.
TEST(MailboxSelection, RecomputingASubtreeDerivesStatesFromTheLeaves) {
  const struct {
    const char* what;
    // Parents must come before their children: Build looks each parent up with at(), which throws
    // for a name not inserted yet.
    std::vector<mailbox_cases::NodeSpec> nodes;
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
    CMailboxSelection selection;
    const mailbox_cases::Built built = Build(selection, c.nodes);
    // The states given to inner nodes are discarded, not merged. In the last case x has children 2
    // and 0 and becomes 1, so M becomes 1 although it was given as 0 and y is 2. S keeps its 2,
    // because the recomputation starts at M.
    selection.RecomputeSubtree(built.nodes.at("M"));
    EXPECT_EQ(built.States(), c.states) << c.what;
  }
}

TEST(MailboxSelection, AStateOutsideTheThreeIgnoresTogglesAndCountsForNothing) {
  CMailboxSelection selection;
  const mailbox_cases::Built built =
      Build(selection, {{"S", "", static_cast<ProcessingStatus>(7)}, {"M", "S", PSChecked}});
  // A toggle has no next state for 7, so S keeps it and nothing spreads down to M.
  selection.ToggleCheck(built.nodes.at("S"));
  EXPECT_EQ(built.States(), "S=7 M=2 ");
  // M is a leaf, so there are no children to derive a state from: the answer is PSNotChecked
  // although M's own state is PSChecked.
  EXPECT_EQ(CMailboxSelection::StateFromChildren(built.nodes.at("M")), PSNotChecked);
}

// What the tree that shows the selection is told, in order.
class Recorder : public CMailboxSelection::Listener {
 public:
  void OnInserted(const Node& node) override { Add("+", node); }
  void OnRemovingChildren(const Node& node) override { Add("-", node); }
  void OnClearing() override { told += "clear "; }
  void OnStateSet(const Node& node) override {
    Add("=", node);
    // Add ends its entry with a blank. The state's digit replaces that blank and a new one
    // follows, so "=M " becomes "=M2 ". This holds one digit only, enough for states 0 to 9.
    told.back() = static_cast<char>('0' + node.record.state);
    told += " ";
  }
  std::string told;

 private:
  void Add(const char* what, const Node& node) {
    told += what + QString::fromStdU16String(node.record.name).toStdString() + " ";
  }
};

TEST(MailboxSelection, TellsItsListenerOfEveryNodeAddedRemovedAndSet) {
  CMailboxSelection selection;
  Recorder recorder;
  // The listener is set before Build so that the insertions are recorded too.
  selection.SetListener(&recorder);
  const mailbox_cases::Built built = Build(selection, {{"S", "", PSNotChecked}, {"M", "S", PSNotChecked}});
  EXPECT_EQ(recorder.told, "+S +M ");
  recorder.told.clear();
  selection.ToggleCheck(built.nodes.at("M"));
  // The toggled node is told first, then its ancestor: M goes from 0 to 2, and S follows because
  // its only child is now checked.
  EXPECT_EQ(recorder.told, "=M2 =S2 ");
  recorder.told.clear();
  selection.RemoveChildren(built.nodes.at("S"));
  EXPECT_TRUE(built.nodes.at("S")->children.empty());
  selection.Clear();
  // Removing children is told once, with the parent that loses them, so M is not named. Clearing
  // is told once for the whole tree, without an entry for S.
  EXPECT_EQ(recorder.told, "-S clear ");
  EXPECT_TRUE(selection.TopLevel().empty());
}

// The key doubles as the name, so one text identifies the node in both roles.
CTreeItemData Record(int type, const char16_t* key, ProcessingStatus state) {
  CTreeItemData record;
  record.type = type;
  record.name = record.key = key;
  record.state = state;
  return record;
}

// What a save reads off the nodes: the servers' states by key without case
// (the last node of a key wins), the server a node lies under, the public
// folders, and whether a mailbox keeps a folder excluded.
TEST(MailboxSelection, GivesTheSaveTheServersStatesAndTheExclusions) {
  CMailboxSelection selection;
  EXPECT_EQ(selection.PublicFolders(), nullptr);
  Node* first = selection.InsertNode(nullptr, Record(CTreeItemData::kServer, u"SRV-A", PSChecked), 1, true);
  Node* mailbox = selection.InsertNode(first, Record(CTreeItemData::kMailbox, u"Alice", PSChecked), 0, true);
  Node* folder = selection.InsertNode(mailbox, Record(CTreeItemData::kFolder, u"f", PSChecked), 2, false);
  Node* sub = selection.InsertNode(folder, Record(CTreeItemData::kFolder, u"g", PSChecked), 2, false);
  selection.InsertNode(nullptr, Record(CTreeItemData::kServer, u"srv-b", PSNotChecked), 1, true);
  // This key differs from the previous server's only in case, so both share one entry and this
  // later state replaces PSNotChecked.
  selection.InsertNode(nullptr, Record(CTreeItemData::kServer, u"Srv-B", PSPartiallyChecked), 1, true);
  Node* publicFolders = selection.InsertNode(nullptr, Record(CTreeItemData::kPublicFolders, u"", PSChecked), 0, true);

  // The keys come back in lower case, and the public folders, though at the top level, have no
  // entry.
  EXPECT_EQ(selection.ServerStates(),
            (std::map<std::u16string, ProcessingStatus>{{u"srv-a", PSChecked}, {u"srv-b", PSPartiallyChecked}}));
  EXPECT_EQ(CMailboxSelection::ServerOf(sub), first);
  EXPECT_EQ(CMailboxSelection::ServerOf(first), first);
  // A top-level node counts as a server by its type, not by its position, so the public folders
  // lie under none.
  EXPECT_EQ(CMailboxSelection::ServerOf(publicFolders), nullptr);
  EXPECT_EQ(selection.PublicFolders(), publicFolders);

  EXPECT_FALSE(CMailboxSelection::AnyExcludedBelow(mailbox));
  selection.SetState(sub, PSPartiallyChecked);
  EXPECT_TRUE(CMailboxSelection::AnyExcludedBelow(mailbox)) << "a partial folder deep down";
  // Restoring sub first makes the next check rest on the unchecked folder alone.
  selection.SetState(sub, PSChecked);
  selection.SetState(folder, PSNotChecked);
  EXPECT_TRUE(CMailboxSelection::AnyExcludedBelow(mailbox));
  // Only nodes below the given one count. Nothing lies below sub, so its unchecked parent makes no
  // difference.
  EXPECT_FALSE(CMailboxSelection::AnyExcludedBelow(sub));
}

TEST(MailboxSelection, AMailboxEntryIsReconciledWithItsServer) {
  // The keys are in lower case, the form ServerStates returns, while the cases also ask with "ON"
  // and "Off".
  const std::map<std::u16string, ProcessingStatus> servers = {
      {u"on", PSChecked}, {u"off", PSNotChecked}, {u"part", PSPartiallyChecked}};
  const struct {
    const char16_t* server;
    ProcessingStatus state;
    bool anyExcluded;
    ProcessingStatus expected;
  } cases[] = {
      {u"ON", PSNotChecked, false, PSChecked},
      {u"on", PSPartiallyChecked, false, PSChecked},
      {u"on", PSChecked, true, PSPartiallyChecked},
      {u"Off", PSChecked, true, PSNotChecked},
      {u"part", PSPartiallyChecked, true, PSPartiallyChecked},
      {u"part", PSNotChecked, true, PSNotChecked},
      {u"gone", PSChecked, true, PSChecked},
      {u"gone", PSPartiallyChecked, false, PSPartiallyChecked},
  };
  for (const auto& c : cases) {
    // A checked server overrides the entry's state: the result is partial if anything is excluded,
    // otherwise checked. An unchecked server gives unchecked, even for a checked entry. Under a
    // partial server, or one not in the map, the entry keeps its own state. The first case also
    // proves the match ignores case: were "ON" not found, PSNotChecked would have stayed.
    EXPECT_EQ(CMailboxSelection::Reconciled(servers, c.server, c.state, c.anyExcluded), c.expected)
        << QString::fromUtf16(c.server).toStdString() << " " << c.state << " " << c.anyExcluded;
  }
}

}  // namespace
