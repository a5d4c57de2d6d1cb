// Cases of the mailbox selection's three-state rules that both the selection
// and the tree that shows it are held to: an organisation and what a sequence
// of toggles makes of its nodes' states.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CMailboxSelection.h"

namespace mailbox_cases {

// Nodes in tree order: name, parent (empty for the top level), state.
struct NodeSpec {
  const char* name;
  const char* parent;
  ProcessingStatus state;
};

// Server A with three mailboxes, m1 read with its folders; server B never
// expanded; the public folders.
inline const std::vector<NodeSpec> kOrganisation = {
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

struct ToggleCase {
  const char* what;
  std::vector<std::string> toggles;
  const char* states;
};

inline const ToggleCase kToggleCases[] = {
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

// Adds the nodes to `selection` (images: 1 at the top level, 2 below) and
// answers them by name, with their order.
struct Built {
  std::map<std::string, CMailboxSelection::Node*> nodes;
  std::vector<std::string> order;

  // "name=state" of every node, in tree order.
  std::string States() const {
    std::string states;
    for (const std::string& name : order) states += name + "=" + std::to_string(nodes.at(name)->record.state) + " ";
    return states;
  }
};

inline Built Build(CMailboxSelection& selection, const std::vector<NodeSpec>& specs) {
  Built built;
  for (const NodeSpec& spec : specs) {
    CTreeItemData record;
    for (const char* c = spec.name; *c; ++c) record.name += static_cast<char16_t>(*c);
    record.state = spec.state;
    CMailboxSelection::Node* parent = *spec.parent ? built.nodes.at(spec.parent) : nullptr;
    built.nodes[spec.name] = selection.InsertNode(parent, record, parent ? 2 : 1, true);
    built.order.push_back(spec.name);
  }
  return built;
}

}  // namespace mailbox_cases
