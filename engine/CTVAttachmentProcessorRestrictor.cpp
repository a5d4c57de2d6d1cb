/*
 * Narrows a MAPI contents table to chosen messages by building a restriction tree from the
 * object's properties. The accessors handle one field at a time under the object's lock, and
 * Restrict fetches its settings through those same getters, so it takes no lock of its own while
 * it works with the store and the table. MailStore must be set before Restrict is called, because
 * the marker's property tag is looked up in that store; the other properties start with defaults.
 */
#include "CTVAttachmentProcessorRestrictor.h"

#include <algorithm>

#include "EngineRoutines.h"
#include "MessageListCallbacks.h"
#include "PropertyAccess.h"
#include "RestrictionBuilder.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVAttachmentProcessorRestrictor, CTVAttachmentProcessorRestrictor)

CTVAttachmentProcessorRestrictor::CTVAttachmentProcessorRestrictor() : Date(DateDaysAgo(30)) {}

STDMETHODIMP CTVAttachmentProcessorRestrictor::get_Date(DATE* pVal) { return GetLocked(ObjectLock, Date.date, pVal); }
STDMETHODIMP CTVAttachmentProcessorRestrictor::put_Date(DATE newVal) {
  // The field is a DateTimeValue, so the incoming date is converted before it is stored; get_Date
  // hands back its plain date member.
  return PutLocked(ObjectLock, Date, DateTimeValue::FromDate(newVal));
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::get_AlreadyProcessed(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, AlreadyProcessed, pVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::put_AlreadyProcessed(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, AlreadyProcessed, newVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::get_MailStore(IFennickMailStore** pVal) {
  return GetLockedInterface(ObjectLock, MailStore, pVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::put_MailStore(IFennickMailStore* newVal) {
  return PutLockedInterface(ObjectLock, MailStore, newVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::get_ZipLargeAttachments(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, ZipLargeAttachments, pVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::put_ZipLargeAttachments(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, ZipLargeAttachments, newVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::get_LargeAttachmentThreshold(ULONG* pVal) {
  return GetLocked(ObjectLock, LargeAttachmentThreshold, pVal);
}
STDMETHODIMP CTVAttachmentProcessorRestrictor::put_LargeAttachmentThreshold(ULONG newVal) {
  return PutLocked(ObjectLock, LargeAttachmentThreshold, newVal);
}

STDMETHODIMP CTVAttachmentProcessorRestrictor::Restrict(IUnknown* table) {
  return qn::ComGuard([&]() -> HRESULT {
    DATE date = 0;
    VARIANT_BOOL large = VARIANT_FALSE, processed = VARIANT_FALSE;
    ULONG thresholdKB = 0;
    CComPtr<IFennickMailStore> store;
    // Local copies fix the settings for the rest of the call, whatever other threads put
    // meanwhile.
    qn::Check(get_Date(&date));
    qn::Check(get_ZipLargeAttachments(&large));
    qn::Check(get_LargeAttachmentThreshold(&thresholdKB));
    qn::Check(get_AlreadyProcessed(&processed));
    qn::Check(get_MailStore(&store));
    if (!store) return E_POINTER;
    // The marker is a named property, and MAPI assigns the tags of those per store, so it cannot
    // be a constant like PR_HASATTACH.
    const ULONG marker = ReadStoreTag(store, &IFennickNamedProperties::get_ProcessedMarkerTag);

    CComPtr<IMAPITable> contents;
    HRESULT hr = QueryContentsTable(table, &contents);
    if (FAILED(hr)) return hr;

    RestrictionBuilder tree;
    // Date is held in UTC and the submit time is a UTC FILETIME, so the comparison needs no time
    // zone shift.
    SRestriction* age = tree.NoLaterThan(PR_CLIENT_SUBMIT_TIME, DateToUtcFileTime(date));
    if (large == VARIANT_TRUE) {
      // The threshold counts KB; PR_MESSAGE_SIZE counts bytes (kept within a PT_LONG).
      _PV size{};
      // Multiplied in 64 bits before the limit applies: 500 KB gives 512000, while 4000000 KB
      // gives 4096000000 and is cut to 0x7FFFFFFF.
      size.l = static_cast<LONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(thresholdKB) * 1024u, 0x7FFFFFFFu));
      age = tree.Or({age, tree.Property(RELOP_LE, PR_MESSAGE_SIZE, size)});
    }
    // A message that was never marked may lack the property altogether, so the unprocessed case
    // accepts a missing marker as well as a false one.
    SRestriction* state =
        processed == VARIANT_TRUE ? tree.Boolean(RELOP_EQ, marker, true) : tree.MissingOrFalse(marker);
    SRestriction* root = tree.And({age, state, tree.Boolean(RELOP_EQ, PR_HASATTACH, true)});
    // TBL_BATCH lets the table put the work off until its data is needed, so an error may surface
    // only in a later table call.
    hr = contents->Restrict(root, TBL_BATCH);
    // Success codes other than S_OK are reduced to S_OK.
    return FAILED(hr) ? hr : S_OK;
  });
}
