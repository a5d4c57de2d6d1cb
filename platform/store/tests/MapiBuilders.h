// Builds MAPI restriction trees and sort orders for tests; the builder owns
// every node and value, so a tree lives as long as its builder.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Mapi.h"

namespace qn::store::testing {

// Nodes are linked by plain pointers, so the values and inner nodes passed in must come from a
// builder that lives at least as long as this one.
class RestrictionBuilder {
 public:
  SRestriction* Exist(ULONG tag) {
    SRestriction* r = Node(RES_EXIST);
    r->res.resExist.ulPropTag = tag;
    return r;
  }
  // Keeps a pointer to inner, so a later change to inner shows in the tree. And and Or copy their
  // items instead, and a later change to an item is not seen.
  SRestriction* Not(SRestriction* inner) {
    SRestriction* r = Node(RES_NOT);
    r->res.resNot.lpRes = inner;
    return r;
  }
  SRestriction* And(std::vector<SRestriction*> items) { return List(RES_AND, items); }
  SRestriction* Or(std::vector<SRestriction*> items) { return List(RES_OR, items); }
  // A null value is allowed and gives a node with tag 0 and no property, for testing how
  // incomplete restrictions are handled. Content has no such case and needs a value.
  SRestriction* Prop(ULONG relop, SPropValue* value) {
    SRestriction* r = Node(RES_PROPERTY);
    r->res.resProperty.relop = relop;
    r->res.resProperty.ulPropTag = value ? value->ulPropTag : 0;
    r->res.resProperty.lpProp = value;
    return r;
  }
  SRestriction* Content(ULONG fuzzy, SPropValue* value) {
    SRestriction* r = Node(RES_CONTENT);
    r->res.resContent.ulFuzzyLevel = fuzzy;
    r->res.resContent.ulPropTag = value->ulPropTag;
    r->res.resContent.lpProp = value;
    return r;
  }
  SRestriction* BitMask(ULONG rel, ULONG tag, ULONG mask) {
    SRestriction* r = Node(RES_BITMASK);
    r->res.resBitMask = {rel, tag, mask};
    return r;
  }
  SRestriction* Compare(ULONG relop, ULONG tag1, ULONG tag2) {
    SRestriction* r = Node(RES_COMPAREPROPS);
    r->res.resCompareProps = {relop, tag1, tag2};
    return r;
  }
  SRestriction* Size(ULONG relop, ULONG tag, ULONG cb) {
    SRestriction* r = Node(RES_SIZE);
    r->res.resSize = {relop, tag, cb};
    return r;
  }

  SPropValue* Bool(ULONG tag, bool b) {
    SPropValue* v = Value(tag);
    v->Value.b = b ? 1 : 0;
    return v;
  }
  SPropValue* Long(ULONG tag, LONG l) {
    SPropValue* v = Value(tag);
    v->Value.l = l;
    return v;
  }
  SPropValue* Double(ULONG tag, double d) {
    SPropValue* v = Value(tag);
    v->Value.dbl = d;
    return v;
  }
  // Splits the 64-bit time into its low and high halves: 0x100000002 becomes low 2, high 1.
  SPropValue* Time(ULONG tag, uint64_t ft) {
    SPropValue* v = Value(tag);
    v->Value.ft = FILETIME{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    return v;
  }
  // The tag's type picks the string member. For PT_STRING8 each UTF-16 unit is cut to one char, so
  // such text should be ASCII. The pointer is taken after the string is in its deque, because a
  // short string's characters move with the string object.
  SPropValue* Text(ULONG tag, std::u16string text) {
    SPropValue* v = Value(tag);
    if (PROP_TYPE(tag) == PT_STRING8) {
      m_ansi.emplace_back(text.begin(), text.end());
      v->Value.lpszA = m_ansi.back().data();
    } else {
      m_texts.push_back(std::move(text));
      v->Value.lpszW = m_texts.back().data();
    }
    return v;
  }

 private:
  SRestriction* Node(ULONG rt) {
    m_nodes.push_back(SRestriction{});
    m_nodes.back().rt = rt;
    return &m_nodes.back();
  }
  // MAPI wants the items of an AND or OR side by side in one array, so the nodes are copied into
  // it. The copies are shallow and still point to the same children and values. The array is
  // filled before its address is taken and doesn't grow afterwards. An empty list gives a count of
  // 0.
  SRestriction* List(ULONG rt, const std::vector<SRestriction*>& items) {
    m_arrays.emplace_back();
    for (SRestriction* item : items) m_arrays.back().push_back(*item);
    SRestriction* r = Node(rt);
    if (rt == RES_AND)
      r->res.resAnd = {static_cast<ULONG>(items.size()), m_arrays.back().data()};
    else
      r->res.resOr = {static_cast<ULONG>(items.size()), m_arrays.back().data()};
    return r;
  }
  SPropValue* Value(ULONG tag) {
    m_values.push_back(SPropValue{});
    m_values.back().ulPropTag = tag;
    return &m_values.back();
  }

  // These are deques because push_back on a deque leaves existing elements where they are. A
  // vector would move them as it grows and break the pointers already handed out.
  std::deque<SRestriction> m_nodes;
  std::deque<std::vector<SRestriction>> m_arrays;
  std::deque<SPropValue> m_values;
  std::deque<std::u16string> m_texts;
  std::deque<std::string> m_ansi;
};

// A sort order set of any number of keys.
class SortBuilder {
 public:
  // Keys apply in the order they are added, the first being the primary one.
  SortBuilder& Key(ULONG tag, ULONG order) {
    m_keys.push_back({tag, order});
    return *this;
  }
  // The zero fill leaves the category and expanded counts at 0. The set lives in m_buffer, so the
  // next Get or the end of the builder invalidates it, and keys added after Get are not in it.
  SSortOrderSet* Get() {
    m_buffer.assign(CbNewSSortOrderSet(m_keys.size() + 1), 0);
    auto* set = reinterpret_cast<SSortOrderSet*>(m_buffer.data());
    set->cSorts = static_cast<ULONG>(m_keys.size());
    for (size_t i = 0; i < m_keys.size(); ++i) set->aSort[i] = m_keys[i];
    return set;
  }

 private:
  std::vector<SSortOrder> m_keys;
  std::vector<unsigned char> m_buffer;
};

}  // namespace qn::store::testing
