/*
 * Enters the server entry class in ATL's object map by CLSID.
 */
#include "CTarvelServer.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelServer, CTarvelServer)
