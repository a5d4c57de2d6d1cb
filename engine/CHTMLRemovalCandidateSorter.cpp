/*
 * Orders a message table by the marker property and then by submission time, filtering nothing
 * out. The marker's tag is set beforehand through the property and read afresh at each sort.
 */
#include "CHTMLRemovalCandidateSorter.h"

#include "MessageListCallbacks.h"
#include "PropertyAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_HTMLRemovalCandidateSorter, CHTMLRemovalCandidateSorter)

STDMETHODIMP CHTMLRemovalCandidateSorter::get_HTMLAlreadyRemovedProperty(ULONG* pVal) {
  return GetLocked(ObjectLock, HTMLAlreadyRemovedProperty, pVal);
}

STDMETHODIMP CHTMLRemovalCandidateSorter::put_HTMLAlreadyRemovedProperty(ULONG newVal) {
  return PutLocked(ObjectLock, HTMLAlreadyRemovedProperty, newVal);
}

STDMETHODIMP CHTMLRemovalCandidateSorter::Sort(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;
    ULONG marker = 0;
    qn::Check(get_HTMLAlreadyRemovedProperty(&marker));
    // The marker is the leading key, so submission time only decides between rows with equal
    // markers, oldest first.
    return SortContentsTable(contents, {{marker, TABLE_SORT_ASCEND}, {PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}});
  });
}
