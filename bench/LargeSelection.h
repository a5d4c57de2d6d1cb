// The large selection the saved-configuration benchmarks save and load: 10
// servers, 1,000 partly checked mailboxes ("Mailbox User 0000" to "0999")
// with 5 excluded folders each, and 200 public folders (about 7,200 keys
// under "Settings"). Set through the control's interface, so equally in the
// service's process and from a client process.
#pragma once

#include "QnTarvLib.h"

namespace qn::bench {

// Aborts the benchmark when a call fails.
void SetLargeSelection(ITarvelControl* control);

}  // namespace qn::bench
