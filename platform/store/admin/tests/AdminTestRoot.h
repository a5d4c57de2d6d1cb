// A machine root of its own for one administration-tool test.
#pragma once

#include "ScopedMachineRoot.h"

namespace qn::store::admin::testing {

class AdminTestRoot : public qn::test::ScopedMachineRoot {
 public:
  AdminTestRoot() : ScopedMachineRoot("admin") {}
};

}  // namespace qn::store::admin::testing
