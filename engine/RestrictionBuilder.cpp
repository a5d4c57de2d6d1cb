/*
 * Assembles a MAPI restriction tree from the leaves up: each call makes one node, fills the union
 * member that matches its type and returns a pointer that a later call can take as a child. Nodes,
 * operands and child arrays sit in three deques that grow only at the end, which leaves earlier
 * pointers valid. And and Or copy their children's top nodes, so a child has to be complete before
 * it is passed in.
 */
#include "RestrictionBuilder.h"

SRestriction* RestrictionBuilder::NewNode(ULONG type) {
  SRestriction& node = m_nodes.emplace_back();
  node = SRestriction{};  // reserved members stay zero
  node.rt = type;
  return &node;
}

SRestriction* RestrictionBuilder::Exist(ULONG tag) {
  SRestriction* node = NewNode(RES_EXIST);
  node->res.resExist.ulPropTag = tag;
  return node;
}

SRestriction* RestrictionBuilder::Property(ULONG relop, ULONG tag, const _PV& value) {
  SPropValue& operand = m_values.emplace_back();
  operand = SPropValue{};
  operand.ulPropTag = tag;
  operand.Value = value;
  SRestriction* node = NewNode(RES_PROPERTY);
  node->res.resProperty.relop = relop;
  node->res.resProperty.ulPropTag = tag;
  node->res.resProperty.lpProp = &operand;
  return node;
}

SRestriction* RestrictionBuilder::Boolean(ULONG relop, ULONG tag, bool value) {
  _PV operand{};
  operand.b = value ? 1 : 0;
  return Property(relop, tag, operand);
}

SRestriction* RestrictionBuilder::NoLaterThan(ULONG tag, const FILETIME& time) {
  _PV operand{};
  operand.ft = time;
  return Property(RELOP_LE, tag, operand);
}

SRestriction* RestrictionBuilder::MissingOrFalse(ULONG tag) {
  // The first half takes in rows without the property, which the comparison alone cannot be relied
  // on to match.
  return Or({Not(Exist(tag)), Boolean(RELOP_EQ, tag, false)});
}

SRestriction* RestrictionBuilder::Not(SRestriction* inner) {
  SRestriction* node = NewNode(RES_NOT);
  node->res.resNot.lpRes = inner;
  return node;
}

// AND and OR hold their children as one contiguous array of nodes; the
// copies point at the same stable operands and grandchildren.
SRestriction* RestrictionBuilder::Children(std::initializer_list<SRestriction*> children) {
  // Each child array is a vector of its own, so a later And or Or cannot move the storage a
  // finished node points at.
  std::vector<SRestriction>& array = m_childArrays.emplace_back();
  array.reserve(children.size());
  for (SRestriction* child : children) array.push_back(*child);
  return array.data();
}

SRestriction* RestrictionBuilder::And(std::initializer_list<SRestriction*> children) {
  SRestriction* array = Children(children);
  SRestriction* node = NewNode(RES_AND);
  node->res.resAnd.cRes = static_cast<ULONG>(children.size());
  node->res.resAnd.lpRes = array;
  return node;
}

SRestriction* RestrictionBuilder::Or(std::initializer_list<SRestriction*> children) {
  SRestriction* array = Children(children);
  SRestriction* node = NewNode(RES_OR);
  node->res.resOr.cRes = static_cast<ULONG>(children.size());
  node->res.resOr.lpRes = array;
  return node;
}
