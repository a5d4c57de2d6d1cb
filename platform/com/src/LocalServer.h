// Activation of classes served by another process (LocalServer32, AppID).
#pragma once

#include "Win32Types.h"

namespace qn {

// The class object of a class that a local server serves. REGDB_E_CLASSNOTREG
// when the registry names no local server for the class, so that activation
// goes on to its own answer.
HRESULT GetLocalServerClassObject(REFCLSID rclsid, DWORD clsContext, REFIID riid, void** ppv);

}  // namespace qn
