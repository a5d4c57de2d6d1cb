/*
 * Enters the observer stub in ATL's object map under its CLSID.
 */
#include "CTarvelProgressObserver.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelProgressObserver, CTarvelProgressObserver)
