/*
 * Keeps one set of logging and mail settings, each read and written on its own under the object's
 * single lock. FinalConstruct supplies a default log folder below the system directory, and the
 * accessors do the rest. Nearly all hand their field straight to the shared locked helpers. The
 * log folder alone gets extra work, so that a non-empty path reaches callers with a trailing
 * backslash and a file name can be appended directly.
 */
#include "CTVLoggingOptions.h"

#include "CMTLockScope.h"
#include "DirectoryApi.h"
#include "MsFormat.h"
#include "PropertyAccess.h"
#include "TextAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVLoggingOptions, CTVLoggingOptions)

namespace {

// A folder keeps one trailing backslash from the first time it is read or set.
void EndWithBackslash(std::u16string& folder) {
  // An empty folder stays empty, since adding a backslash would turn "not set" into the root of
  // the current drive. "D:\Logs" becomes "D:\Logs\", and a second call changes nothing.
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
}

}  // namespace

HRESULT CTVLoggingOptions::FinalConstruct() {
  OLECHAR system[260];
  const UINT length = GetSystemDirectoryW(system, 260);
  // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
  // only a length from 1 to 259 describes text actually written.
  const std::u16string folder = length > 0 && length < 260 ? std::u16string(system, length) : std::u16string();
  CMTLockScope lock(ObjectLock);
  Location = qn::MsFormat(u"%s\\LogFiles\\Quenmar Tarvel", folder);
  return S_OK;
}

STDMETHODIMP CTVLoggingOptions::get_Location(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  {
    // This scope must end before GetLockedText takes the lock itself. A put_Location slipping in
    // between does no harm, because it stores its text with the backslash already added.
    CMTLockScope scope(ObjectLock);
    EndWithBackslash(Location);
  }
  return GetLockedText(ObjectLock, Location, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_Location(BSTR newVal) {
  return qn::ComGuard([&] {
    std::u16string text = TextUpToNul(newVal);
    EndWithBackslash(text);
    CMTLockScope scope(ObjectLock);
    // The text is prepared before the lock is taken, so only the swap runs under it. The old
    // string leaves in the local and is freed after the lock is released.
    Location.swap(text);
  });
}
STDMETHODIMP CTVLoggingOptions::get_RetentionPeriod(LONG* pVal) { return GetLocked(ObjectLock, RetentionPeriod, pVal); }
STDMETHODIMP CTVLoggingOptions::put_RetentionPeriod(LONG newVal) {
  return PutLocked(ObjectLock, RetentionPeriod, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_LogErrors(VARIANT_BOOL* pVal) { return GetLockedBool(ObjectLock, LogErrors, pVal); }
STDMETHODIMP CTVLoggingOptions::put_LogErrors(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, LogErrors, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_LogWarnings(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, LogWarnings, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_LogWarnings(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, LogWarnings, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_LogTransactions(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, LogTransactions, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_LogTransactions(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, LogTransactions, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_LogMailboxStatistics(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, LogMailboxStatistics, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_LogMailboxStatistics(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, LogMailboxStatistics, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_LogStoreStatistics(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, LogStoreStatistics, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_LogStoreStatistics(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, LogStoreStatistics, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_MailRecipient(BSTR* pVal) { return GetLockedText(ObjectLock, MailRecipient, pVal); }
STDMETHODIMP CTVLoggingOptions::put_MailRecipient(BSTR newVal) {
  return PutLockedText(ObjectLock, MailRecipient, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_MailErrors(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, MailErrors, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_MailErrors(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, MailErrors, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_MailWarnings(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, MailWarnings, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_MailWarnings(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, MailWarnings, newVal);
}
STDMETHODIMP CTVLoggingOptions::get_MailStatistics(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, MailStatistics, pVal);
}
STDMETHODIMP CTVLoggingOptions::put_MailStatistics(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, MailStatistics, newVal);
}
