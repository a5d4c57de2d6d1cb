// The items of a collection with a `_NewEnum`, each as interface `I`: the walk
// the organisation's folders and a mailbox's excluded folders both take.
#pragma once

#include <string>
#include <vector>

#include "Atl.h"
#include "CtlFailure.h"

namespace qn::ctl {

template <class I, class Collection>
std::vector<CComPtr<I>> CollectionItems(Collection* collection, REFIID iid, const std::string& step) {
  CComPtr<IUnknown> enumeration;
  Step(collection->get__NewEnum(&enumeration), step);
  CComPtr<IEnumVARIANT> items;
  Step(enumeration->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), step);
  std::vector<CComPtr<I>> found;
  for (;;) {
    CComVariant item;
    ULONG fetched = 0;
    if (Step(items->Next(1, &item, &fetched), step) != S_OK || fetched == 0) break;
    CComPtr<I> typed;
    if (item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN)
      Step(item.punkVal->QueryInterface(iid, reinterpret_cast<void**>(&typed)), step);
    if (typed) found.push_back(typed);
  }
  return found;
}

}  // namespace qn::ctl
