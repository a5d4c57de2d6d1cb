// Orders a folder's messages for the zip pass: unmarked messages first, those with
// attachments before those without, oldest first.
#pragma once

#include "CZipSorter.h"

class CZipAttachmentSorter : public CZipSorter<CZipAttachmentSorter, &CLSID_ZipAttachmentSorter, IZipAttachmentSorter> {
 public:
  static constexpr SSortOrder kPassKey{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND};

  DECLARE_REGISTRY_CLASS(u"ZipAttachmentSorter Class", u"Qn.ZipAttachmentSorter.1", u"Qn.ZipAttachmentSorter", u"Free")

  BEGIN_COM_MAP(CZipAttachmentSorter)
    COM_INTERFACE_ENTRY(IZipAttachmentSorter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()
};
