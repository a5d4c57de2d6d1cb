/*
 * Narrows a message table to those without the marker property whose delivery time has reached the
 * retention age. The two settings are copied out through their own getters, and the table is then
 * queried and restricted without ObjectLock held here.
 */
#include "CHTMLRemovalCandidateRestrictor.h"

#include "EngineRoutines.h"
#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_HTMLRemovalCandidateRestrictor, CHTMLRemovalCandidateRestrictor)

STDMETHODIMP CHTMLRemovalCandidateRestrictor::get_RetentionPeriod(ULONG* pVal) {
  return GetLocked(ObjectLock, RetentionPeriod, pVal);
}
STDMETHODIMP CHTMLRemovalCandidateRestrictor::put_RetentionPeriod(ULONG newVal) {
  return PutLocked(ObjectLock, RetentionPeriod, newVal);
}
STDMETHODIMP CHTMLRemovalCandidateRestrictor::get_Property(ULONG* pVal) {
  return GetLocked(ObjectLock, Property, pVal);
}
STDMETHODIMP CHTMLRemovalCandidateRestrictor::put_Property(ULONG newVal) {
  return PutLocked(ObjectLock, Property, newVal);
}

STDMETHODIMP CHTMLRemovalCandidateRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    ULONG marker = 0, days = 0;
    qn::Check(get_Property(&marker));
    qn::Check(get_RetentionPeriod(&days));
    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;

    // Zero days ago is the present moment; an invalid date ends the call before the table's
    // restriction is touched.
    const DateTimeValue now = DateDaysAgo(0);
    if (!now.IsValid()) return E_UNEXPECTED;
    RestrictionBuilder tree;
    // Both conditions must hold. With 60 days, a call at noon on 1 March 2023 keeps unmarked
    // messages delivered up to noon on 31 December 2022.
    SRestriction* root =
        tree.And({tree.Not(tree.Exist(marker)),
                  tree.NoLaterThan(PR_MESSAGE_DELIVERY_TIME, DateToUtcFileTime(now.date - static_cast<double>(days)))});
    return contents->Restrict(root, TBL_BATCH);
  });
}
