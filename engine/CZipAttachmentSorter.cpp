/*
 * Only registers the class; its behaviour comes from the header and the CZipSorter base.
 */
#include "CZipAttachmentSorter.h"

OBJECT_ENTRY_AUTO(CLSID_ZipAttachmentSorter, CZipAttachmentSorter)
