/*
 * Enters the folder list in ATL's object map under its CLSID.
 */
#include "CTarvelFolderList.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelFolderList, CTarvelFolderList)
