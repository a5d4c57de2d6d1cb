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

    const DateTimeValue now = DateDaysAgo(0);
    if (!now.IsValid()) return E_UNEXPECTED;
    _PV cutoff{};
    cutoff.ft = DateToUtcFileTime(now.Date - static_cast<double>(days));
    RestrictionBuilder tree;
    SRestriction* root =
        tree.And({tree.Not(tree.Exist(marker)), tree.Property(RELOP_LE, PR_MESSAGE_DELIVERY_TIME, cutoff)});
    return contents->Restrict(root, TBL_BATCH);
  });
}
