// The machine of the benchmarks that run the service's control in their own
// process: a temporary machine root with the server libraries registered, the
// product key as setup leaves it, and the service's classes registered in this
// module.
#pragma once

#include <initializer_list>

#include "Atl.h"
#include "QnTarvLib.h"

namespace qn::bench {

// Aborts the benchmark, with the code on stderr, when a call fails.
void Require(HRESULT hr);

// The service's classes offered by this module as registered class objects;
// revoked, as the service's end does, the next registration makes a new
// control.
void RegisterServiceClasses();
void RevokeServiceClasses();

// The product key as setup leaves it, in the current machine root.
void CreateProductKey();

// Once per process, on a multithreaded apartment; the root lives until exit.
void PrepareInProcessMachine(const char* rootName, std::initializer_list<const char*> libraries);

// The control, made by this module's class object.
CComPtr<ITarvelControl> CreateInProcessControl();

}  // namespace qn::bench
