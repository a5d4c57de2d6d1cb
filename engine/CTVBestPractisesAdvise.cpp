/*
 * Registers the default sink with the object map and lets its three questions return E_NOTIMPL
 * with their output unwritten, so a caller must test the HRESULT first.
 */
#include "CTVBestPractisesAdvise.h"

OBJECT_ENTRY_AUTO(CLSID_TVBestPractisesAdvise, CTVBestPractisesAdvise)

STDMETHODIMP CTVBestPractisesAdvise::QueryBestPractisesContinue(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CTVBestPractisesAdvise::QueryBestPractisesProcessMailbox(IFennickMailStore*, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
STDMETHODIMP CTVBestPractisesAdvise::QueryBestPractisesProcessFolder(IFennickMailStore*, IFennickMailFolder*,
                                                                     VARIANT_BOOL*) {
  return E_NOTIMPL;
}
