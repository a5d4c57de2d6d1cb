// The selection list: an ordered map from key to item, shared by the server,
// folder and mailbox lists. Each list interface exposes a subset of these
// methods; the keys are neither interpreted nor validated here.
#pragma once

#include <map>
#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "CMTLockScope.h"
#include "FennickCollection.h"
#include "IDispatchImpl.h"
#include "LocalSelectionItem.h"
#include "SelectionKey.h"
#include "SelectionListContents.h"
#include "ServiceRoutines.h"

// ListItf is the list interface, ItemItf the item interface and
// pclsidItem the class of the items that Add creates.
template <class ListItf, class ItemItf, const CLSID* pclsidItem>
class CListImpl : public IDispatchImpl<ListItf>, public qn::service::ISelectionListContents<ItemItf> {
 public:
  // An enumeration object holding every item in key order, as VT_UNKNOWN.
  STDMETHODIMP get__NewEnum(IUnknown** pVal) {
    return qn::ComGuard([&]() -> HRESULT {
      if (!pVal) return E_POINTER;
      *pVal = nullptr;
      CMTLockScope scope(m_listLock);
      CComPtr<IFennickCollection> collection =
          qn::service::CreateRunningObject<IFennickCollection>(CLSID_FennickCollection);
      for (const auto& [key, item] : m_items) {
        CComPtr<IUnknown> unknown;
        qn::Check(item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        VARIANT element;
        element.vt = VT_UNKNOWN;
        element.punkVal = unknown;
        qn::Check(collection->Add(element));
      }
      return collection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
    });
  }

  // The item with an equal key; a null item and S_OK when there is none.
  STDMETHODIMP get_Item(BSTR bszMailbox, ItemItf** pVal) {
    return qn::ComGuard([&]() -> HRESULT {
      if (!pVal) return E_POINTER;
      *pVal = nullptr;
      const std::u16string key = qn::TextUpToNul(bszMailbox);
      CMTLockScope scope(m_listLock);
      const auto found = m_items.find(key);
      if (found == m_items.end()) return S_OK;
      return found->second->QueryInterface(uuidof<ItemItf>(), reinterpret_cast<void**>(pVal));
    });
  }

  // A new item with that key, stored (replacing an entry with an equal key)
  // and handed to the caller.
  STDMETHODIMP Add(BSTR key, ItemItf** ppNewItem) {
    return qn::ComGuard([&]() -> HRESULT {
      if (!ppNewItem) return E_POINTER;
      *ppNewItem = nullptr;
      CComPtr<ItemItf> item = qn::service::CreateRunningObject<ItemItf>(*pclsidItem);
      qn::Check(item->put_Key(key));
      {
        CMTLockScope scope(m_listLock);
        Store(qn::TextUpToNul(key), item);
      }
      *ppNewItem = item.Detach();
      return S_OK;
    });
  }

  STDMETHODIMP Clear() {
    return qn::ComGuard([&] {
      ItemMap dropped;
      CMTLockScope scope(m_listLock);
      dropped.swap(m_items);
    });
  }

  // Stores the very item passed under its current key. Only an item of this
  // process's own classes is taken.
  STDMETHODIMP AddItem(ItemItf* pItem) {
    return qn::ComGuard([&]() -> HRESULT {
      if (!pItem) return E_POINTER;
      CComPtr<IUnknown> local;
      if (FAILED(pItem->QueryInterface(qn::service::kIIDLocalSelectionItem, reinterpret_cast<void**>(&local))))
        return E_INVALIDARG;
      CMTLockScope scope(m_listLock);
      CComBSTR key;
      qn::Check(pItem->get_Key(&key));
      Store(qn::TextUpToNul(key), pItem);
      return S_OK;
    });
  }

  // Removes the entry with an equal key; S_OK also when there is none.
  STDMETHODIMP Delete(BSTR key) {
    return qn::ComGuard([&] {
      CComPtr<ItemItf> dropped;
      CMTLockScope scope(m_listLock);
      const auto found = m_items.find(qn::TextUpToNul(key));
      if (found == m_items.end()) return;
      dropped = found->second;
      m_items.erase(found);
    });
  }

  STDMETHODIMP IsEmpty(bool* empty) override {
    if (!empty) return E_POINTER;
    CMTLockScope scope(m_listLock);
    *empty = m_items.empty();
    return S_OK;
  }

  STDMETHODIMP ReplaceItems(ULONG count, ItemItf* const* items) override {
    return qn::ComGuard([&]() -> HRESULT {
      if (count && !items) return E_POINTER;
      // The new map is made outside the lock; only the swap is inside it.
      ItemMap replacement;
      for (ULONG i = 0; i < count; ++i) {
        if (!items[i]) return E_INVALIDARG;
        CComPtr<IUnknown> local;
        if (FAILED(items[i]->QueryInterface(qn::service::kIIDLocalSelectionItem, reinterpret_cast<void**>(&local))))
          return E_INVALIDARG;
        CComBSTR key;
        qn::Check(items[i]->get_Key(&key));
        replacement[qn::TextUpToNul(key)] = items[i];
      }
      // The entries given up lose the list's reference after the lock is left.
      CMTLockScope scope(m_listLock);
      m_items.swap(replacement);
      return S_OK;
    });
  }

 protected:
  using ItemMap = std::map<std::u16string, CComPtr<ItemItf>, qn::SelectionKeyLess>;

  CMTLock m_listLock;

 private:
  // Under the list lock. An entry holding another item takes the new one; the
  // old item loses the list's reference.
  void Store(const std::u16string& key, ItemItf* item) QN_REQUIRES(m_listLock) { m_items[key] = item; }

  ItemMap m_items QN_GUARDED_BY(m_listLock);
};
