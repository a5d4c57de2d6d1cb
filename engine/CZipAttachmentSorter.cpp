#include "CZipAttachmentSorter.h"

#include "MessageListCallbacks.h"
#include "PropertyAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_ZipAttachmentSorter, CZipAttachmentSorter)

STDMETHODIMP CZipAttachmentSorter::get_AttachmentAlreadyCompressedProperty(ULONG* pVal) {
  return GetLocked(ObjectLock, AttachmentAlreadyCompressedProperty, pVal);
}

STDMETHODIMP CZipAttachmentSorter::put_AttachmentAlreadyCompressedProperty(ULONG newVal) {
  return PutLocked(ObjectLock, AttachmentAlreadyCompressedProperty, newVal);
}

STDMETHODIMP CZipAttachmentSorter::Sort(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;
    ULONG marker = 0;
    qn::Check(get_AttachmentAlreadyCompressedProperty(&marker));
    return SortContentsTable(
        contents,
        {{marker, TABLE_SORT_ASCEND}, {PR_HASATTACH, TABLE_SORT_DESCEND}, {PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}});
  });
}
