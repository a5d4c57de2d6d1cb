// An item of a selection list that owns a child list (a mailbox and its
// excluded folders): the simple item plus the child list, made when the item
// is constructed.
#pragma once

#include "CSimpleListItemImpl.h"
#include "ServiceRoutines.h"

template <class ItemItf, class ChildListItf, const CLSID* pclsidChild>
class CListItemImpl : public CSimpleListItemImpl<ItemItf> {
 public:
  // Without its child list the item is still made: the list getter then
  // answers null.
  HRESULT FinalConstruct() {
    try {
      m_childList = qn::service::CreateRunningObject<ChildListItf>(*pclsidChild);
    } catch (...) {
      m_childList.Release();
    }
    return S_OK;
  }

 protected:
  // Set once at construction, so read without a lock.
  CComPtr<ChildListItf> m_childList;
};
