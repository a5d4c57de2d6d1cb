// Registers an in-process server library in the current machine root the way
// a setup program does: load it and call its DllRegisterServer in the MTA.
#pragma once

#include "Win32Types.h"

namespace qn::test {

// Answers the registration's HRESULT, or E_FAIL when the library or its
// entry point cannot be found (the reason goes to the test's failure text).
HRESULT RegisterServerLibrary(const char* libraryPath);

}  // namespace qn::test
