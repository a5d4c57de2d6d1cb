// What the two zip sorters share: the processed marker ascending (unmarked
// messages first), PR_HASATTACH descending (those with attachments first),
// then the pass's own key, Derived::kPassKey. Each sorter keeps its class,
// CLSID and interface; only the last key differs.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

template <class Derived, const CLSID* Clsid, class Interface>
class CZipSorter : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<Derived, Clsid>,
                   public IDispatchImpl<Interface>,
                   public ITableSorter {
 public:
  STDMETHOD(get_AttachmentAlreadyCompressedProperty)(ULONG* pVal) override {
    return qn::engine::GetLocked(ObjectLock, AttachmentAlreadyCompressedProperty, pVal);
  }
  STDMETHOD(put_AttachmentAlreadyCompressedProperty)(ULONG newVal) override {
    return qn::engine::PutLocked(ObjectLock, AttachmentAlreadyCompressedProperty, newVal);
  }

  // ITableSorter
  STDMETHOD(Sort)(IUnknown* table) override {
    return qn::ComGuard([&]() -> HRESULT {
      CComPtr<IMAPITable> contents;
      HRESULT hr = qn::engine::QueryContentsTable(table, &contents);
      if (FAILED(hr)) return hr;
      ULONG marker = 0;
      qn::Check(get_AttachmentAlreadyCompressedProperty(&marker));
      return qn::engine::SortContentsTable(
          contents, {{marker, TABLE_SORT_ASCEND}, {PR_HASATTACH, TABLE_SORT_DESCEND}, Derived::kPassKey});
    });
  }

 private:
  // The marker's tag in the folder's store, given by the pass; unset it is
  // 0xFFFFFFFF and SortTable answers for that.
  ULONG AttachmentAlreadyCompressedProperty QN_GUARDED_BY(ObjectLock) = 0xFFFFFFFFu;
  CMTLock ObjectLock;
};
