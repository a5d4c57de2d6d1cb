/*
 * Implements the property accessors of a COM settings object, each a single call that hands the
 * object's lock, one field and the caller's argument to a shared helper. The bool fields go
 * through the Bool variants, which take VARIANT_BOOL on the COM side, and the LONG fields through
 * the plain ones. Each call covers one field, so two properties read in a row may straddle a
 * change by another thread. Nothing here interprets the values; the passes do that when they read
 * them.
 */
#include "CTVAttachmentProcessorOptions.h"

#include "PropertyAccess.h"

using namespace qn::engine;

// Enters the class in ATL's object map, from which the module creates it by CLSID.
OBJECT_ENTRY_AUTO(CLSID_TVAttachmentProcessorOptions, CTVAttachmentProcessorOptions)

STDMETHODIMP CTVAttachmentProcessorOptions::get_ZipAttachments(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, ZipAttachments, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_ZipAttachments(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, ZipAttachments, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_AttachmentRetention(LONG* pVal) {
  return GetLocked(ObjectLock, AttachmentRetention, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_AttachmentRetention(LONG newVal) {
  // A zip pass turns the days into a cutoff date once per folder, so a change made during a walk
  // does not move that folder's cutoff.
  return PutLocked(ObjectLock, AttachmentRetention, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_CompressionLevel(LONG* pVal) {
  return GetLocked(ObjectLock, CompressionLevel, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_CompressionLevel(LONG newVal) {
  // Read when a zip component is created, so a new level applies from the next component on.
  return PutLocked(ObjectLock, CompressionLevel, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_DeleteInternetHeaders(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, DeleteInternetHeaders, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_DeleteInternetHeaders(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, DeleteInternetHeaders, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_InternetHeaderRetention(LONG* pVal) {
  return GetLocked(ObjectLock, InternetHeaderRetention, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_InternetHeaderRetention(LONG newVal) {
  return PutLocked(ObjectLock, InternetHeaderRetention, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_DeleteHTMLFormatting(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, DeleteHTMLFormatting, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_DeleteHTMLFormatting(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, DeleteHTMLFormatting, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_HTMLFormattingRetention(LONG* pVal) {
  return GetLocked(ObjectLock, HTMLFormattingRetention, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_HTMLFormattingRetention(LONG newVal) {
  return PutLocked(ObjectLock, HTMLFormattingRetention, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_ZipLargeAttachments(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, ZipLargeAttachments, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_ZipLargeAttachments(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, ZipLargeAttachments, newVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::get_LargeAttachmentThreshold(LONG* pVal) {
  return GetLocked(ObjectLock, LargeAttachmentThreshold, pVal);
}
STDMETHODIMP CTVAttachmentProcessorOptions::put_LargeAttachmentThreshold(LONG newVal) {
  // Counted in KB: 500 makes the large pass compare against 512000 bytes.
  return PutLocked(ObjectLock, LargeAttachmentThreshold, newVal);
}
