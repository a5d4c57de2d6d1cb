/*
 * Enters the mailbox list in ATL's object map under its CLSID.
 */
#include "CTarvelMailboxList.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelMailboxList, CTarvelMailboxList)
