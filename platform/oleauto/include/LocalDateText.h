// The text of a UTC automation date in local time, as logs and lists show it.
#pragma once

#include "OleAuto.h"

namespace qn {

// VarBstrFromDate's text of the local time at that instant, in the zone the
// system reports now, so that a change of zone shows at once. E_INVALIDARG
// when the date or its local time is out of range, E_FAIL when the zone
// cannot be read.
HRESULT VarBstrFromUtcDate(DATE utc, BSTR* pbstrOut);

}  // namespace qn
