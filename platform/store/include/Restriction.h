// A MAPI restriction held by a table: a deep copy of the caller's SRestriction
// tree, checked once when it is taken and evaluated against rows later.
//
// Semantics: a property, content, compare, bitmask or size restriction on a
// property that the row lacks (or holds under a type the tag cannot address)
// is false, so NOT of it is true. Text compares by simple upper-casing, and a
// PT_STRING8 tag matches the same text as its PT_UNICODE twin.
#pragma once

#include <memory>
#include <vector>

#include "MapiDefs.h"
#include "PropValue.h"

namespace qn::store {

class Restriction {
 public:
  // Supplies a row's value of a property id, or null when the row lacks it.
  using Lookup = const PropValue* (*)(const void* context, ULONG propId);

  // Copies `res`. Errors: MAPI_E_INVALID_PARAMETER for a null operand or an
  // unusable tag, MAPI_E_TOO_COMPLEX for kinds and operators the store does
  // not evaluate (RELOP_RE, sub-object restrictions) or a tree deeper than 64.
  static HRESULT FromMapi(const SRestriction* res, std::unique_ptr<Restriction>* out);

  bool Matches(Lookup lookup, const void* context) const;

  // Every property tag the restriction reads, in tree order.
  std::vector<ULONG> Tags() const;
  // The tags it asks only whether a row has (RES_EXIST), not their values.
  std::vector<ULONG> PresenceTags() const;

 private:
  struct Node {
    ULONG rt = 0;
    ULONG op = 0;  // relop, fuzzy level or bitmask relation
    ULONG tag = 0;
    ULONG tag2 = 0;
    ULONG number = 0;  // bitmask or size
    PropValue value;
    std::vector<Node> children;
  };

  static HRESULT Copy(const SRestriction* res, int depth, Node* node);
  static bool Eval(const Node& node, Lookup lookup, const void* context);
  static void CollectTags(const Node& node, bool presence, std::vector<ULONG>& tags);

  Node m_root;
};

// Compares two present values as seen through a tag of `tagType`.
int CompareThroughTag(const PropValue& a, const PropValue& b, ULONG tagType);
// Whether `relop` (RELOP_LT..RELOP_NE) holds for a comparison result.
bool RelopHolds(ULONG relop, int comparison);

}  // namespace qn::store
