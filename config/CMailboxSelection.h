// The mailbox selection as the mailbox page edits it, without any widget: the
// nodes read so far (servers, their mailboxes, a mailbox's folders, the public
// folders and theirs), each with its record, and the three-state rules by
// which a toggle spreads down to a node's present subtree and up to its
// ancestors. What a save writes follows from it: the servers' states by key,
// whether a mailbox keeps folders excluded, a mailbox entry's state once its
// server's is taken into account. A listener (the tree that shows it) is told
// of every node added, removed and changed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CTreeItemData.h"

class CMailboxSelection {
 public:
  // One node: its record, its image (an index into the node images), whether
  // it offers an expander before its children are read, and its place.
  struct Node {
    CTreeItemData record;
    int image = 0;
    bool canExpand = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
  };
  using Nodes = std::vector<std::unique_ptr<Node>>;

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnInserted(const Node& node) = 0;
    // Before the node's children go.
    virtual void OnRemovingChildren(const Node& node) = 0;
    // Before every node goes.
    virtual void OnClearing() = 0;
    // The node's state was set (to its former value too).
    virtual void OnStateSet(const Node& node) = 0;
  };

  CMailboxSelection() = default;
  CMailboxSelection(const CMailboxSelection&) = delete;
  CMailboxSelection& operator=(const CMailboxSelection&) = delete;

  void SetListener(Listener* listener) { m_listener = listener; }

  // Adds a node after the last child of `parent` (the top level for null).
  Node* InsertNode(Node* parent, CTreeItemData record, int image, bool canExpand);
  void RemoveChildren(Node* node);
  void Clear();
  const Nodes& TopLevel() const { return m_topLevel; }
  // The public-folders root, or null before it is added.
  Node* PublicFolders() const;

  // The three-state rules. A toggle makes a not checked node checked and a
  // checked or partially checked one not checked; a state outside the three
  // stays.
  void ToggleCheck(Node* node);
  void PropagateDown(Node* node);
  void UpdateAncestors(Node* node);
  static ProcessingStatus StateFromChildren(const Node* node);
  // Post-order from the leaves up: a node with children takes their state.
  // The node's ancestors stay as they are.
  void RecomputeSubtree(Node* node);
  void SetState(Node* node, ProcessingStatus state);

  // The node itself or its nearest ancestor that is a server, or null.
  static const Node* ServerOf(const Node* node);
  // Whether a folder node below `node` is not checked, so that its mailbox
  // keeps it excluded.
  static bool AnyExcludedBelow(const Node* node);
  // The server nodes' states by key without case; the last node of a key
  // wins, as in the service's list.
  std::map<std::u16string, ProcessingStatus> ServerStates() const;
  // A mailbox entry's state under its server (`serverStates` as above): an
  // unchecked server unchecks it, a checked one checks it unless it keeps
  // folders excluded; an unknown or partially checked server leaves it.
  static ProcessingStatus Reconciled(const std::map<std::u16string, ProcessingStatus>& serverStates,
                                     const std::u16string& server, ProcessingStatus state, bool anyExcluded);
  // Keys compare without case: the key folded to lower case (ASCII letters).
  static std::u16string FoldCase(std::u16string key);

 private:
  Nodes m_topLevel;
  Listener* m_listener = nullptr;
};
