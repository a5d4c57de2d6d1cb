/*
 * Narrows a calendar's contents table to past, non-recurring appointments. Restrict fetches the
 * date and store through the object's own getters, so it works on its own values and holds no lock
 * of its own during the MAPI calls. MailStore must be set before Restrict, which otherwise returns
 * E_POINTER.
 */
#include "CTVPastAppointmentsRestrictor.h"

#include "EngineRoutines.h"
#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVPastAppointmentsRestrictor, CTVPastAppointmentsRestrictor)

CTVPastAppointmentsRestrictor::CTVPastAppointmentsRestrictor() : Date(DateDaysAgo(30)) {}

STDMETHODIMP CTVPastAppointmentsRestrictor::get_Date(DATE* pVal) { return GetLocked(ObjectLock, Date.date, pVal); }
STDMETHODIMP CTVPastAppointmentsRestrictor::put_Date(DATE newVal) {
  return PutLocked(ObjectLock, Date, DateTimeValue::FromDate(newVal));
}
STDMETHODIMP CTVPastAppointmentsRestrictor::get_MailStore(IFennickMailStore** pVal) {
  return GetLockedInterface(ObjectLock, MailStore, pVal);
}
STDMETHODIMP CTVPastAppointmentsRestrictor::put_MailStore(IFennickMailStore* newVal) {
  return PutLockedInterface(ObjectLock, MailStore, newVal);
}

STDMETHODIMP CTVPastAppointmentsRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    DATE date = 0;
    CComPtr<IFennickMailStore> store;
    qn::Check(get_Date(&date));
    qn::Check(get_MailStore(&store));
    if (!store) return E_POINTER;
    // Named properties get their tags per store, so the tag must come from the store that holds
    // the table.
    const ULONG recurring = ReadStoreTag(store, &IFennickNamedProperties::get_RecurringTag);

    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;

    RestrictionBuilder tree;
    SRestriction* root =
        tree.And({tree.NoLaterThan(PR_END_DATE, DateToUtcFileTime(date)), tree.MissingOrFalse(recurring)});
    // TBL_BATCH lets the table put off the work until its rows are needed, so an error may surface
    // only then. The tree stays in scope until this call returns, because root was built from it.
    return contents->Restrict(root, TBL_BATCH);
  });
}
