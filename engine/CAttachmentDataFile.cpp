/*
 * Enters the attachment data file class in the ATL object map, so it can be created by CLSID.
 */
#include "CAttachmentDataFile.h"

OBJECT_ENTRY_AUTO(CLSID_AttachmentDataFile, CAttachmentDataFile)
