/*
 * Narrows a MAPI contents table to the messages on which the transport-headers property exists,
 * without looking at its value. The retention property is only stored and handed back under
 * ObjectLock.
 */
#include "CHeaderRemovalCandidateRestrictor.h"

#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_HeaderRemovalCandidateRestrictor, CHeaderRemovalCandidateRestrictor)

STDMETHODIMP CHeaderRemovalCandidateRestrictor::get_RetentionPeriod(ULONG* pVal) {
  return GetLocked(ObjectLock, RetentionPeriod, pVal);
}

STDMETHODIMP CHeaderRemovalCandidateRestrictor::put_RetentionPeriod(ULONG newVal) {
  return PutLocked(ObjectLock, RetentionPeriod, newVal);
}

STDMETHODIMP CHeaderRemovalCandidateRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;
    RestrictionBuilder tree;
    // TBL_BATCH lets MAPI put the work off, so an error may surface only at a later call on the
    // table.
    return contents->Restrict(tree.Exist(PR_TRANSPORT_MESSAGE_HEADERS_W), TBL_BATCH);
  });
}
