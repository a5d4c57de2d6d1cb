/*
 * Enters the server list class in ATL's object map by CLSID.
 */
#include "CTarvelServerList.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelServerList, CTarvelServerList)
