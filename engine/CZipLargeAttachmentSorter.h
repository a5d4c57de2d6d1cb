// Orders a folder's messages for the large-attachment pass: unmarked messages first,
// those with attachments first, largest first.
#pragma once

#include "CZipSorter.h"

class CZipLargeAttachmentSorter
    : public CZipSorter<CZipLargeAttachmentSorter, &CLSID_ZipLargeAttachmentSorter, IZipLargeAttachmentSorter> {
 public:
  static constexpr SSortOrder kPassKey{PR_MESSAGE_SIZE, TABLE_SORT_DESCEND};

  DECLARE_REGISTRY_CLASS(u"ZipLargeAttachmentSorter Class", u"Qn.ZipLargeAttachmentSorter.1",
                         u"Qn.ZipLargeAttachmentSorter", u"Free")

  BEGIN_COM_MAP(CZipLargeAttachmentSorter)
    COM_INTERFACE_ENTRY(IZipLargeAttachmentSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()
};
