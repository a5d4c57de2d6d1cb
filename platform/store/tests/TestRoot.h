// A machine root of its own for one store test.
#pragma once

#include "ScopedMachineRoot.h"

namespace qn::store::testing {

class TestRoot : public qn::test::ScopedMachineRoot {
 public:
  TestRoot() : ScopedMachineRoot("store") {}
};

}  // namespace qn::store::testing
