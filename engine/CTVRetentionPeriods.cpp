/*
 * Stores the retention periods as separate LONG values, each read or written by its own call under
 * the shared ObjectLock. Periods that belong together are therefore not changed as one step: a
 * reader may see a new SentItems beside an old Junk.
 */
#include "CTVRetentionPeriods.h"

#include "PropertyAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVRetentionPeriods, CTVRetentionPeriods)

STDMETHODIMP CTVRetentionPeriods::get_SentItems(LONG* pVal) { return GetLocked(ObjectLock, SentItems, pVal); }
// As in the other setters, the value is handed on without a range check here, so code that uses a
// period must itself decide what 0 or a negative number means.
STDMETHODIMP CTVRetentionPeriods::put_SentItems(LONG newVal) { return PutLocked(ObjectLock, SentItems, newVal); }
STDMETHODIMP CTVRetentionPeriods::get_DeletedItems(LONG* pVal) { return GetLocked(ObjectLock, DeletedItems, pVal); }
STDMETHODIMP CTVRetentionPeriods::put_DeletedItems(LONG newVal) { return PutLocked(ObjectLock, DeletedItems, newVal); }
STDMETHODIMP CTVRetentionPeriods::get_Junk(LONG* pVal) { return GetLocked(ObjectLock, Junk, pVal); }
STDMETHODIMP CTVRetentionPeriods::put_Junk(LONG newVal) { return PutLocked(ObjectLock, Junk, newVal); }
STDMETHODIMP CTVRetentionPeriods::get_OldAppointments(LONG* pVal) {
  return GetLocked(ObjectLock, OldAppointments, pVal);
}
STDMETHODIMP CTVRetentionPeriods::put_OldAppointments(LONG newVal) {
  return PutLocked(ObjectLock, OldAppointments, newVal);
}
STDMETHODIMP CTVRetentionPeriods::get_CompletedTasks(LONG* pVal) { return GetLocked(ObjectLock, CompletedTasks, pVal); }
STDMETHODIMP CTVRetentionPeriods::put_CompletedTasks(LONG newVal) {
  return PutLocked(ObjectLock, CompletedTasks, newVal);
}
