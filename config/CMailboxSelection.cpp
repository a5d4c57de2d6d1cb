/*
 * Holds the nodes and applies the three-state rules to them. A toggle sets the node, spreads its
 * state down and then works out its ancestors again, with each change passing through SetState so
 * that the listener hears of it. Parents own their children through unique_ptr, so a Node pointer
 * stays valid while siblings are added and ends with RemoveChildren on an ancestor or with Clear.
 * The listener hears of an insertion after it and of a removal before it, so the nodes it looks at
 * still exist.
 */
#include "CMailboxSelection.h"

#include <utility>

CMailboxSelection::Node* CMailboxSelection::InsertNode(Node* parent, CTreeItemData record, int image, bool canExpand) {
  auto node = std::make_unique<Node>();
  node->record = std::move(record);
  node->image = image;
  node->canExpand = canExpand;
  node->parent = parent;
  Node* added = node.get();
  (parent ? parent->children : m_topLevel).push_back(std::move(node));
  if (m_listener) m_listener->OnInserted(*added);
  return added;
}

void CMailboxSelection::RemoveChildren(Node* node) {
  if (m_listener) m_listener->OnRemovingChildren(*node);
  node->children.clear();
}

void CMailboxSelection::Clear() {
  if (m_listener) m_listener->OnClearing();
  m_topLevel.clear();
}

CMailboxSelection::Node* CMailboxSelection::PublicFolders() const {
  for (const auto& node : m_topLevel)
    if (node->record.type == CTreeItemData::kPublicFolders) return node.get();
  return nullptr;
}

void CMailboxSelection::ToggleCheck(Node* node) {
  switch (node->record.state) {
    case PSNotChecked:
      SetState(node, PSChecked);
      break;
    case PSPartiallyChecked:
    case PSChecked:
      SetState(node, PSNotChecked);
      break;
    default:
      return;
  }
  PropagateDown(node);
  UpdateAncestors(node);
}

void CMailboxSelection::PropagateDown(Node* node) {
  const ProcessingStatus state = node->record.state;
  // A partial state does not tell which children are checked, so there is nothing to spread.
  if (state == PSPartiallyChecked) return;
  for (const auto& child : node->children) {
    SetState(child.get(), state);
    PropagateDown(child.get());
  }
}

void CMailboxSelection::UpdateAncestors(Node* node) {
  // Nearest ancestor first, since each state is read from children that must already be up to
  // date. Unchecking one of a checked mailbox's two folders makes the mailbox partially checked,
  // and then its server too.
  for (Node* up = node->parent; up; up = up->parent) SetState(up, StateFromChildren(up));
}

ProcessingStatus CMailboxSelection::StateFromChildren(const Node* node) {
  int checked = 0, unchecked = 0, partial = 0;
  for (const auto& child : node->children) {
    switch (child->record.state) {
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
  // One partial child is enough, and so is a mix such as two checked and one not. Children in
  // other states are not counted; with none counted the result is not checked.
  if (partial > 0 || (checked > 0 && unchecked > 0)) return PSPartiallyChecked;
  return checked > 0 ? PSChecked : PSNotChecked;
}

void CMailboxSelection::RecomputeSubtree(Node* node) {
  for (const auto& child : node->children) RecomputeSubtree(child.get());
  // A leaf keeps its own state; StateFromChildren would make it not checked.
  if (node->children.empty()) return;
  SetState(node, StateFromChildren(node));
}

void CMailboxSelection::SetState(Node* node, ProcessingStatus state) {
  node->record.state = state;
  if (m_listener) m_listener->OnStateSet(*node);
}

const CMailboxSelection::Node* CMailboxSelection::ServerOf(const Node* node) {
  while (node && node->record.type != CTreeItemData::kServer) node = node->parent;
  return node;
}

bool CMailboxSelection::AnyExcludedBelow(const Node* node) {
  for (const auto& child : node->children) {
    // A partially checked folder counts as excluded too.
    if (child->record.type == CTreeItemData::kFolder && child->record.state != PSChecked) return true;
    if (AnyExcludedBelow(child.get())) return true;
  }
  return false;
}

std::map<std::u16string, ProcessingStatus> CMailboxSelection::ServerStates() const {
  std::map<std::u16string, ProcessingStatus> states;
  for (const auto& node : m_topLevel)
    if (node->record.type == CTreeItemData::kServer) states[FoldCase(node->record.key)] = node->record.state;
  return states;
}

ProcessingStatus CMailboxSelection::Reconciled(const std::map<std::u16string, ProcessingStatus>& serverStates,
                                               const std::u16string& server, ProcessingStatus state, bool anyExcluded) {
  const auto found = serverStates.find(FoldCase(server));
  if (found == serverStates.end()) return state;
  if (found->second == PSNotChecked) return PSNotChecked;
  if (found->second == PSChecked) return anyExcluded ? PSPartiallyChecked : PSChecked;
  return state;
}

std::u16string CMailboxSelection::FoldCase(std::u16string key) {
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}
