// Builds MAPI restriction trees and sort orders for tests; the builder owns
// every node and value, so a tree lives as long as its builder.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Mapi.h"

namespace qn::store::testing {

class RestrictionBuilder {
 public:
  SRestriction* Exist(ULONG tag) {
    SRestriction* r = Node(RES_EXIST);
    r->res.resExist.ulPropTag = tag;
    return r;
  }
  SRestriction* Not(SRestriction* inner) {
    SRestriction* r = Node(RES_NOT);
    r->res.resNot.lpRes = inner;
    return r;
  }
  SRestriction* And(std::vector<SRestriction*> items) { return List(RES_AND, items); }
  SRestriction* Or(std::vector<SRestriction*> items) { return List(RES_OR, items); }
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
  SPropValue* Time(ULONG tag, uint64_t ft) {
    SPropValue* v = Value(tag);
    v->Value.ft = FILETIME{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    return v;
  }
  SPropValue* Text(ULONG tag, std::u16string text) {
    SPropValue* v = Value(tag);
    if (PROP_TYPE(tag) == PT_STRING8) {
      ansi_.emplace_back(text.begin(), text.end());
      v->Value.lpszA = ansi_.back().data();
    } else {
      texts_.push_back(std::move(text));
      v->Value.lpszW = texts_.back().data();
    }
    return v;
  }

 private:
  SRestriction* Node(ULONG rt) {
    nodes_.push_back(SRestriction{});
    nodes_.back().rt = rt;
    return &nodes_.back();
  }
  SRestriction* List(ULONG rt, const std::vector<SRestriction*>& items) {
    arrays_.emplace_back();
    for (SRestriction* item : items) arrays_.back().push_back(*item);
    SRestriction* r = Node(rt);
    if (rt == RES_AND)
      r->res.resAnd = {static_cast<ULONG>(items.size()), arrays_.back().data()};
    else
      r->res.resOr = {static_cast<ULONG>(items.size()), arrays_.back().data()};
    return r;
  }
  SPropValue* Value(ULONG tag) {
    values_.push_back(SPropValue{});
    values_.back().ulPropTag = tag;
    return &values_.back();
  }

  std::deque<SRestriction> nodes_;
  std::deque<std::vector<SRestriction>> arrays_;
  std::deque<SPropValue> values_;
  std::deque<std::u16string> texts_;
  std::deque<std::string> ansi_;
};

// A sort order set of any number of keys.
class SortBuilder {
 public:
  SortBuilder& Key(ULONG tag, ULONG order) {
    keys_.push_back({tag, order});
    return *this;
  }
  SSortOrderSet* Get() {
    buffer_.assign(CbNewSSortOrderSet(keys_.size() + 1), 0);
    auto* set = reinterpret_cast<SSortOrderSet*>(buffer_.data());
    set->cSorts = static_cast<ULONG>(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) set->aSort[i] = keys_[i];
    return set;
  }

 private:
  std::vector<SSortOrder> keys_;
  std::vector<unsigned char> buffer_;
};

}  // namespace qn::store::testing
