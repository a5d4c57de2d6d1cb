/*
 * Copies a MAPI restriction tree into nodes of its own, then tests rows against that copy.
 * FromMapi checks and copies the tree in one recursive pass, so a filter with an unsupported
 * operator or unusable tag is refused at once and the evaluator can rely on the operators, tags
 * and child counts it finds. Matches walks the nodes and asks a lookup callback for row values by
 * property id; a null answer means that the row lacks the property. Tags and PresenceTags tell the
 * caller beforehand which properties that callback has to answer for.
 */
#include "Restriction.h"

#include <algorithm>

#include "MapiCode.h"
#include "StoreText.h"

namespace qn::store {
namespace {

// The root has depth 0 and the test is depth > 64, so 65 nested levels pass and the 66th is
// refused. The bound also limits the recursion of Eval and CollectTags, which walk the same tree
// later.
constexpr int kMaxDepth = 64;

bool IsUsableTag(ULONG tag) { return PROP_ID(tag) != PROP_ID_NULL && IsStorableType(PROP_TYPE(tag)); }
bool IsTextOrBinary(ULONG type) { return type == PT_UNICODE || type == PT_STRING8 || type == PT_BINARY; }

}  // namespace

// Values of the same type are compared as they are. Otherwise both are first converted to the
// tag's type, and if either conversion yields nothing the unconverted values decide, so the caller
// gets an ordering in every case.
int CompareThroughTag(const PropValue& a, const PropValue& b, ULONG tagType) {
  if (a.Type() == b.Type()) return PropValue::Compare(a, b);
  PropValue x = a.Through(tagType);
  PropValue y = b.Through(tagType);
  if (x.IsMissing() || y.IsMissing()) return PropValue::Compare(a, b);
  return PropValue::Compare(x, y);
}

// Turns a three-way result into the operator's answer: c = -1 satisfies LT, LE and NE. An unknown
// operator holds for nothing.
bool RelopHolds(ULONG relop, int c) {
  switch (relop) {
    case RELOP_LT:
      return c < 0;
    case RELOP_LE:
      return c <= 0;
    case RELOP_GT:
      return c > 0;
    case RELOP_GE:
      return c >= 0;
    case RELOP_EQ:
      return c == 0;
    case RELOP_NE:
      return c != 0;
    default:
      return false;
  }
}

HRESULT Restriction::FromMapi(const SRestriction* res, std::unique_ptr<Restriction>* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  out->reset();
  if (!res) return MAPI_E_INVALID_PARAMETER;
  // Built aside and handed over on success, so a failed copy leaves *out empty rather than half
  // filled.
  auto copy = std::unique_ptr<Restriction>(new Restriction());
  HRESULT hr = Copy(res, 0, &copy->m_root);
  if (FAILED(hr)) return hr;
  *out = std::move(copy);
  return S_OK;
}

HRESULT Restriction::Copy(const SRestriction* res, int depth, Node* node) {
  if (!res) return MAPI_E_INVALID_PARAMETER;
  if (depth > kMaxDepth) return MAPI_E_TOO_COMPLEX;
  node->rt = res->rt;
  switch (res->rt) {
    case RES_AND:
    case RES_OR: {
      ULONG count = res->rt == RES_AND ? res->res.resAnd.cRes : res->res.resOr.cRes;
      const SRestriction* items = res->rt == RES_AND ? res->res.resAnd.lpRes : res->res.resOr.lpRes;
      // A count of zero needs no array. Eval then finds an empty AND true and an empty OR false.
      if (count && !items) return MAPI_E_INVALID_PARAMETER;
      // Sized once, before the recursion, so the child addresses passed down stay valid.
      node->children.resize(count);
      for (ULONG i = 0; i < count; ++i) {
        HRESULT hr = Copy(&items[i], depth + 1, &node->children[i]);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    case RES_NOT: {
      node->children.resize(1);
      return Copy(res->res.resNot.lpRes, depth + 1, &node->children[0]);
    }
    case RES_COMMENT: {
      // A comment restriction restricts as its inner restriction; none is "true".
      if (!res->res.resComment.lpRes) {
        // An AND without children evaluates to true, so Eval needs no special case for a comment
        // without an inner restriction.
        node->rt = RES_AND;
        return S_OK;
      }
      node->children.resize(1);
      return Copy(res->res.resComment.lpRes, depth + 1, &node->children[0]);
    }
    case RES_PROPERTY: {
      const auto& r = res->res.resProperty;
      // Tested before the range check: RELOP_RE lies above RELOP_NE and would otherwise be
      // reported as an invalid parameter instead of as too complex.
      if (r.relop == RELOP_RE) return MAPI_E_TOO_COMPLEX;
      if (r.relop > RELOP_NE || !r.lpProp || !IsUsableTag(r.ulPropTag)) return MAPI_E_INVALID_PARAMETER;
      HRESULT hr = S_OK;
      node->op = r.relop;
      node->tag = r.ulPropTag;
      node->value = PropValue::FromMapi(*r.lpProp, &hr);
      if (FAILED(hr)) return hr;
      // An operand that does not fit the tag's type is refused here, once, and not row by row
      // during evaluation.
      if (!node->value.MatchesTagType(PROP_TYPE(r.ulPropTag))) return MAPI_E_INVALID_TYPE;
      return S_OK;
    }
    case RES_CONTENT: {
      const auto& r = res->res.resContent;
      if (!r.lpProp || !IsUsableTag(r.ulPropTag) || !IsTextOrBinary(PROP_TYPE(r.ulPropTag)))
        return MAPI_E_INVALID_PARAMETER;
      // The low 16 bits select the match mode and the high bits carry options. FL_IGNORECASE |
      // FL_PREFIX is 0x10002; masked it gives 2, which is FL_PREFIX and passes.
      if ((r.ulFuzzyLevel & 0xFFFF) > FL_PREFIX) return MAPI_E_INVALID_PARAMETER;
      HRESULT hr = S_OK;
      node->op = r.ulFuzzyLevel;
      node->tag = r.ulPropTag;
      node->value = PropValue::FromMapi(*r.lpProp, &hr);
      if (FAILED(hr)) return hr;
      if (!node->value.MatchesTagType(PROP_TYPE(r.ulPropTag))) return MAPI_E_INVALID_TYPE;
      return S_OK;
    }
    case RES_COMPAREPROPS: {
      const auto& r = res->res.resCompareProps;
      if (r.relop == RELOP_RE) return MAPI_E_TOO_COMPLEX;
      if (r.relop > RELOP_NE || !IsUsableTag(r.ulPropTag1) || !IsUsableTag(r.ulPropTag2))
        return MAPI_E_INVALID_PARAMETER;
      node->op = r.relop;
      node->tag = r.ulPropTag1;
      node->tag2 = r.ulPropTag2;
      return S_OK;
    }
    case RES_BITMASK: {
      const auto& r = res->res.resBitMask;
      if (r.relBMR > BMR_NEZ || !IsUsableTag(r.ulPropTag)) return MAPI_E_INVALID_PARAMETER;
      node->op = r.relBMR;
      node->tag = r.ulPropTag;
      node->number = r.ulMask;
      return S_OK;
    }
    case RES_SIZE: {
      const auto& r = res->res.resSize;
      if (r.relop > RELOP_NE || !IsUsableTag(r.ulPropTag)) return MAPI_E_INVALID_PARAMETER;
      node->op = r.relop;
      node->tag = r.ulPropTag;
      node->number = r.cb;
      return S_OK;
    }
    case RES_EXIST: {
      const auto& r = res->res.resExist;
      // An existence test compares no value, so unlike the other tests it may leave the type as
      // PT_UNSPECIFIED.
      if (PROP_ID(r.ulPropTag) == PROP_ID_NULL ||
          (PROP_TYPE(r.ulPropTag) != PT_UNSPECIFIED && !IsStorableType(PROP_TYPE(r.ulPropTag))))
        return MAPI_E_INVALID_PARAMETER;
      node->tag = r.ulPropTag;
      return S_OK;
    }
    default:
      return MAPI_E_TOO_COMPLEX;
  }
}

bool Restriction::Matches(Lookup lookup, const void* context) const { return Eval(m_root, lookup, context); }

// A property that is absent, or whose value does not fit the tag's type, makes its own test false
// whatever the operator. On a row without the property, "value != 5" is therefore false, while NOT
// around "value = 5" is true. AND and OR stop at the first child that settles the answer.
bool Restriction::Eval(const Node& node, Lookup lookup, const void* context) {
  switch (node.rt) {
    case RES_AND:
      for (const Node& child : node.children)
        if (!Eval(child, lookup, context)) return false;
      return true;
    case RES_OR:
      for (const Node& child : node.children)
        if (Eval(child, lookup, context)) return true;
      return false;
    case RES_NOT:
      // Copy gave this node exactly one child, so the index needs no check; the same holds for
      // RES_COMMENT below.
      return !Eval(node.children[0], lookup, context);
    case RES_COMMENT:
      return Eval(node.children[0], lookup, context);
    case RES_EXIST: {
      const PropValue* v = lookup(context, PROP_ID(node.tag));
      return v && v->MatchesTagType(PROP_TYPE(node.tag));
    }
    case RES_PROPERTY: {
      const PropValue* v = lookup(context, PROP_ID(node.tag));
      if (!v || !v->MatchesTagType(PROP_TYPE(node.tag))) return false;
      return RelopHolds(node.op, CompareThroughTag(*v, node.value, PROP_TYPE(node.tag)));
    }
    case RES_COMPAREPROPS: {
      const PropValue* a = lookup(context, PROP_ID(node.tag));
      const PropValue* b = lookup(context, PROP_ID(node.tag2));
      // The first tag's type governs both sides; the type half of the second tag is not consulted
      // here.
      ULONG type = PROP_TYPE(node.tag);
      if (!a || !b || !a->MatchesTagType(type) || !b->MatchesTagType(type)) return false;
      return RelopHolds(node.op, CompareThroughTag(*a, *b, type));
    }
    case RES_CONTENT: {
      const PropValue* v = lookup(context, PROP_ID(node.tag));
      ULONG type = PROP_TYPE(node.tag);
      if (!v || !v->MatchesTagType(type)) return false;
      PropValue have = v->Through(type);
      PropValue want = node.value.Through(type);
      if (have.IsMissing() || want.IsMissing()) return false;
      // A loose comparison ignores case as well.
      bool ignoreCase = (node.op & (FL_IGNORECASE | FL_LOOSE)) != 0;
      ULONG how = node.op & 0xFFFF;
      if (type == PT_BINARY) {
        const auto& h = have.AsBinary();
        const auto& w = want.AsBinary();
        if (how == FL_FULLSTRING) return h == w;
        // The size test must come first, because std::equal reads as many bytes from h as w holds.
        if (how == FL_PREFIX) return w.size() <= h.size() && std::equal(w.begin(), w.end(), h.begin());
        return std::search(h.begin(), h.end(), w.begin(), w.end()) != h.end();
      }
      const auto& h = have.AsText();
      const auto& w = want.AsText();
      if (how == FL_FULLSTRING) return ignoreCase ? CompareTextNoCase(h, w) == 0 : h == w;
      if (how == FL_PREFIX) return StartsWithText(h, w, ignoreCase);
      return ContainsText(h, w, ignoreCase);
    }
    case RES_BITMASK: {
      const PropValue* v = lookup(context, PROP_ID(node.tag));
      if (!v || !v->MatchesTagType(PROP_TYPE(node.tag))) return false;
      // With mask 4 a value of 6 leaves 4, so BMR_NEZ holds and BMR_EQZ does not.
      bool zero = (static_cast<uint64_t>(v->AsInteger()) & node.number) == 0;
      return node.op == BMR_EQZ ? zero : !zero;
    }
    case RES_SIZE: {
      const PropValue* v = lookup(context, PROP_ID(node.tag));
      if (!v || !v->MatchesTagType(PROP_TYPE(node.tag))) return false;
      ULONG size = v->Size(PROP_TYPE(node.tag));
      // The sizes are unsigned, so they are compared and not subtracted: 3 - 5 would wrap to a
      // large positive number.
      int c = size < node.number ? -1 : (size > node.number ? 1 : 0);
      return RelopHolds(node.op, c);
    }
    default:
      return false;
  }
}

// Lists the properties whose values Eval reads, in tree order. A property used twice appears
// twice, so callers remove duplicates themselves.
std::vector<ULONG> Restriction::Tags() const {
  std::vector<ULONG> tags;
  CollectTags(m_root, false, tags);
  return tags;
}

// Existence tests are listed apart so that a caller can ask its source for mere presence and spare
// loading the value.
std::vector<ULONG> Restriction::PresenceTags() const {
  std::vector<ULONG> tags;
  CollectTags(m_root, true, tags);
  return tags;
}

void Restriction::CollectTags(const Node& node, bool presence, std::vector<ULONG>& tags) {
  switch (node.rt) {
    case RES_AND:
    case RES_OR:
    case RES_NOT:
    case RES_COMMENT:
      for (const Node& child : node.children) CollectTags(child, presence, tags);
      break;
    case RES_EXIST:
      if (presence) tags.push_back(node.tag);
      break;
    case RES_COMPAREPROPS:
      if (presence) break;
      tags.push_back(node.tag);
      tags.push_back(node.tag2);
      break;
    // Covers the leaf tests that carry a single tag. A new node kind with a second tag needs a
    // case of its own, or the lookup would not be able to answer for it.
    default:
      if (!presence) tags.push_back(node.tag);
      break;
  }
}

}  // namespace qn::store
