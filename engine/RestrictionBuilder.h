// Builds one MAPI restriction tree for IMAPITable::Restrict. The builder owns
// every node and operand, so the tree lives as long as the builder; nodes are
// never moved once made.
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "Mapi.h"

class RestrictionBuilder {
 public:
  RestrictionBuilder() = default;
  RestrictionBuilder(const RestrictionBuilder&) = delete;
  RestrictionBuilder& operator=(const RestrictionBuilder&) = delete;

  SRestriction* Exist(ULONG tag);
  // The operand carries the node's tag.
  SRestriction* Property(ULONG relop, ULONG tag, const _PV& value);
  SRestriction* Boolean(ULONG relop, ULONG tag, bool value);
  // A time property no later than time.
  SRestriction* NoLaterThan(ULONG tag, const FILETIME& time);
  // A flag that is missing or FALSE: items never marked count as unmarked.
  SRestriction* MissingOrFalse(ULONG tag);
  SRestriction* Not(SRestriction* inner);
  SRestriction* And(std::initializer_list<SRestriction*> children);
  SRestriction* Or(std::initializer_list<SRestriction*> children);

 private:
  SRestriction* NewNode(ULONG type);
  SRestriction* Children(std::initializer_list<SRestriction*> children);

  std::deque<SRestriction> m_nodes;
  std::deque<SPropValue> m_values;
  std::deque<std::vector<SRestriction>> m_childArrays;
};
