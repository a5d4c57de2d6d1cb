// The age options of the engine's shared processors, lowered together: the
// engine's benchmarks and the processing log's test take items from a few
// days on.
#pragma once

#include "QnTarvelLib.h"

namespace qn {

// Lowers every age option (days) above `days` to it; other options keep
// their values. A call that fails raises a qn::Error that names the option.
void LowerAges(ITVAttachmentProcessor* attachments, ITVBestPractises* housekeeping, LONG days);

}  // namespace qn
