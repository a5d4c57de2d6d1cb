/*
 * Enters the stub class in ATL's object map under its CLSID.
 */
#include "CTarvelControlObserver.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelControlObserver, CTarvelControlObserver)
