// The walk of the small organisation through the three processors of a
// context factory, as the configuration program's mailbox page walks it: the
// organisation's servers, the first server's mailboxes and the top public
// folders, each into a recording sink whose events the walk checks.
#pragma once

#include <functional>

#include "CRecordingProcessorSink.h"
#include "QnTarvLib.h"

namespace qn::service::testing {

// Runs each sink through `check` after its walk (when given).
void WalkSmallOrganisation(IServiceContextClassFactory* factory,
                           const std::function<void(const qn::store::testing::CRecordingProcessorSink&)>& check = {});

}  // namespace qn::service::testing
