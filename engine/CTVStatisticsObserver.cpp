/*
 * Registers an observer whose change notification succeeds without doing anything.
 */
#include "CTVStatisticsObserver.h"

OBJECT_ENTRY_AUTO(CLSID_TVStatisticsObserver, CTVStatisticsObserver)

STDMETHODIMP CTVStatisticsObserver::put_Changed(VARIANT_BOOL /*newVal*/) { return S_OK; }
