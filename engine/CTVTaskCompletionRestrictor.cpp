/*
 * Turns three settings into a restriction and applies it to a folder's contents table. Restrict
 * copies the settings through the object's own getters, asks the mail store for the property tags
 * it needs, and joins three conditions with And, so a task must meet them all to stay visible.
 */
#include "CTVTaskCompletionRestrictor.h"

#include "EngineRoutines.h"
#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVTaskCompletionRestrictor, CTVTaskCompletionRestrictor)

CTVTaskCompletionRestrictor::CTVTaskCompletionRestrictor() : Date(DateDaysAgo(30)) {}

STDMETHODIMP CTVTaskCompletionRestrictor::get_Date(DATE* pVal) { return GetLocked(ObjectLock, Date.date, pVal); }
STDMETHODIMP CTVTaskCompletionRestrictor::put_Date(DATE newVal) {
  return PutLocked(ObjectLock, Date, DateTimeValue::FromDate(newVal));
}
STDMETHODIMP CTVTaskCompletionRestrictor::get_MailStore(IFennickMailStore** pVal) {
  return GetLockedInterface(ObjectLock, MailStore, pVal);
}
STDMETHODIMP CTVTaskCompletionRestrictor::put_MailStore(IFennickMailStore* newVal) {
  return PutLockedInterface(ObjectLock, MailStore, newVal);
}
STDMETHODIMP CTVTaskCompletionRestrictor::get_DateProperty(ULONG* pVal) {
  return GetLocked(ObjectLock, DateProperty, pVal);
}
STDMETHODIMP CTVTaskCompletionRestrictor::put_DateProperty(ULONG newVal) {
  return PutLocked(ObjectLock, DateProperty, newVal);
}

STDMETHODIMP CTVTaskCompletionRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    DATE date = 0;
    ULONG dateTag = 0;
    CComPtr<IFennickMailStore> store;
    // Working on local copies keeps ObjectLock free during the store and table calls below.
    qn::Check(get_Date(&date));
    qn::Check(get_DateProperty(&dateTag));
    qn::Check(get_MailStore(&store));
    // The store is required because MAPI assigns the tags of named properties per store, so they
    // cannot be constants.
    if (!store) return E_POINTER;
    const ULONG complete = ReadStoreTag(store, &IFennickNamedProperties::get_TaskCompleteTag);
    const ULONG recurring = ReadStoreTag(store, &IFennickNamedProperties::get_RecurringTag);

    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;

    RestrictionBuilder tree;
    _PV done{};
    // The comparison is for equality, so a task at 0.5 is left out.
    done.dbl = 1.0;
    SRestriction* root = tree.And({tree.Property(RELOP_EQ, complete, done),
                                   tree.NoLaterThan(dateTag, DateToUtcFileTime(date)), tree.MissingOrFalse(recurring)});
    // TBL_BATCH lets the provider postpone the work, so an error may surface only in a later call
    // on the table.
    return contents->Restrict(root, TBL_BATCH);
  });
}
