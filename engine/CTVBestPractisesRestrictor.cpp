/*
 * Turns one stored comparison (property tag, operator, value) into a MAPI restriction and applies
 * it to the contents table behind a message list. A caller sets the three parts first and then
 * hands the object on as an IMessageListRestrictor; Restrict reads them back through the locked
 * getters and chooses the form of the value by the type in the tag.
 */
#include "CTVBestPractisesRestrictor.h"

#include "MessageListCallbacks.h"
#include "OleAuto.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVBestPractisesRestrictor, CTVBestPractisesRestrictor)

STDMETHODIMP CTVBestPractisesRestrictor::get_Data(VARIANT* pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    ::VariantInit(pVal);
    CMTLockScope scope(ObjectLock);
    return ::VariantCopy(pVal, &Data);
  });
}

STDMETHODIMP CTVBestPractisesRestrictor::put_Data(VARIANT newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    CMTLockScope scope(ObjectLock);
    return ::VariantCopy(&Data, &newVal);
  });
}

STDMETHODIMP CTVBestPractisesRestrictor::get_Property(ULONG* pVal) { return GetLocked(ObjectLock, Property, pVal); }
STDMETHODIMP CTVBestPractisesRestrictor::put_Property(ULONG newVal) { return PutLocked(ObjectLock, Property, newVal); }
STDMETHODIMP CTVBestPractisesRestrictor::get_Operator(ULONG* pVal) { return GetLocked(ObjectLock, Operator, pVal); }
STDMETHODIMP CTVBestPractisesRestrictor::put_Operator(ULONG newVal) { return PutLocked(ObjectLock, Operator, newVal); }

STDMETHODIMP CTVBestPractisesRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;

    // Working on copies keeps ObjectLock free during the conversion and the table call.
    ULONG tag = 0, relop = 0;
    CComVariant data;
    qn::Check(get_Property(&tag));
    qn::Check(get_Operator(&relop));
    qn::Check(get_Data(&data));

    _PV value{};
    switch (PROP_TYPE(tag)) {
      case PT_BOOLEAN:
        if (data.vt != VT_BOOL) qn::Check(data.ChangeType(VT_BOOL));
        // VARIANT_TRUE is -1, while the MAPI value is written as 1 or 0. An empty Data converts to
        // false.
        value.b = data.boolVal != VARIANT_FALSE ? 1 : 0;
        break;
      case PT_SYSTIME:
        qn::Check(data.ChangeType(VT_DATE));  // VT_EMPTY is 30 December 1899 00:00
        value.ft = DateToUtcFileTime(data.date);
        break;
      default:
        return E_NOTIMPL;
    }
    RestrictionBuilder tree;
    // With TBL_BATCH the table may put the work off, so an error can first show in a later table
    // call.
    hr = contents->Restrict(tree.Property(relop, tag, value), TBL_BATCH);
    return FAILED(hr) ? hr : S_OK;
  });
}
