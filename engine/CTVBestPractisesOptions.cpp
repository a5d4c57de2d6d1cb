/*
 * Holds the switches that turn the housekeeping rules on or off, and the child object with the
 * retention periods. The switch getters and setters all pass the same ObjectLock to the locked
 * helpers, so threads may read and change them at the same time; two switches read in turn are
 * still two separate reads, not one snapshot. The child lives from FinalConstruct to FinalRelease,
 * and its getter needs no lock because the pointer does not change in between.
 */
#include "CTVBestPractisesOptions.h"

#include "EngineRoutines.h"
#include "PropertyAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVBestPractisesOptions, CTVBestPractisesOptions)

HRESULT CTVBestPractisesOptions::FinalConstruct() {
  RetentionPeriods.Release();
  HRESULT hr = CreateEngineObject(CLSID_TVRetentionPeriods, &RetentionPeriods);
  // Leaves no pointer behind on failure; the returned HRESULT then makes ATL give up the whole
  // object.
  if (FAILED(hr)) RetentionPeriods.Release();
  return hr;
}

void CTVBestPractisesOptions::FinalRelease() { RetentionPeriods.Release(); }

STDMETHODIMP CTVBestPractisesOptions::get_RemoveSentAttachments(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveSentAttachments, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveSentAttachments(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveSentAttachments, newVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RetentionPeriods(ITVRetentionPeriods** pVal) {
  if (!pVal) return E_POINTER;
  // Hands out the shared object with its own reference, not a copy, so changes a caller makes to
  // the periods apply here.
  return RetentionPeriods.CopyTo(pVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RemoveSentItems(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveSentItems, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveSentItems(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveSentItems, newVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RemoveDeletedItems(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveDeletedItems, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveDeletedItems(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveDeletedItems, newVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RemoveJunkEmail(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveJunkEmail, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveJunkEmail(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveJunkEmail, newVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RemoveOldAppointments(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveOldAppointments, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveOldAppointments(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveOldAppointments, newVal);
}
STDMETHODIMP CTVBestPractisesOptions::get_RemoveCompletedTasks(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, RemoveCompletedTasks, pVal);
}
STDMETHODIMP CTVBestPractisesOptions::put_RemoveCompletedTasks(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, RemoveCompletedTasks, newVal);
}
