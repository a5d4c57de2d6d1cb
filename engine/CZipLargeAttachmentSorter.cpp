/*
 * Enters the sorter in ATL's object map, so its CLSID can be created.
 */
#include "CZipLargeAttachmentSorter.h"

OBJECT_ENTRY_AUTO(CLSID_ZipLargeAttachmentSorter, CZipLargeAttachmentSorter)
