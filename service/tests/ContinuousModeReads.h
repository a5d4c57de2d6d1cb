// Four threads reading the control's ContinuousMode as fast as they can until
// a given moment: the load the control benchmark puts on the service from two
// client processes at once.
#pragma once

#include <chrono>

#include "QnTarvLib.h"

namespace qn::test {

// The calls that succeeded.
long CountContinuousModeReads(ITarvelControl* control, std::chrono::system_clock::time_point end);

}  // namespace qn::test
