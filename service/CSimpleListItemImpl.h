// An item of a selection list without a child list: its lock and its Key.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "CMTLockScope.h"
#include "IDispatchImpl.h"
#include "SelectionKey.h"

template <class ItemItf>
class CSimpleListItemImpl : public IDispatchImpl<ItemItf> {
 public:
  STDMETHODIMP get_Key(BSTR* pVal) override { return GetText(m_key, pVal); }
  STDMETHODIMP put_Key(BSTR newVal) override { return PutText(m_key, newVal); }

 protected:
  // A new BSTR copy of a field, read under the item lock.
  HRESULT GetText(const std::u16string& field, BSTR* pVal) {
    return qn::ComGuard([&]() -> HRESULT {
      if (!pVal) return E_POINTER;
      CMTLockScope scope(m_itemLock);
      return CComBSTR(field).CopyTo(pVal);
    });
  }
  // The text up to its first NUL; a null BSTR sets an empty text.
  HRESULT PutText(std::u16string& field, BSTR newVal) {
    return qn::ComGuard([&] {
      std::u16string text = qn::TextUpToNul(newVal);
      CMTLockScope scope(m_itemLock);
      field.swap(text);
    });
  }
  // A plain field, read or written under the item lock.
  template <class T>
  HRESULT GetValue(const T& field, T* pVal) {
    if (!pVal) return E_POINTER;
    CMTLockScope scope(m_itemLock);
    *pVal = field;
    return S_OK;
  }
  template <class T>
  HRESULT PutValue(T& field, T newVal) {
    CMTLockScope scope(m_itemLock);
    field = newVal;
    return S_OK;
  }

  CMTLock m_itemLock;

 private:
  std::u16string m_key QN_GUARDED_BY(m_itemLock);
};
