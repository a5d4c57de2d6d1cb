// The proxies' side of the test failures of ProxyCallFailures.h.
#pragma once

#include "TypeLibInfo.h"

namespace qn {

// The HRESULT a call to this method must fail with, or S_OK to make it.
HRESULT InjectedProxyCallFailure(const typelib::InterfaceInfo& info, const typelib::MethodInfo& method);

}  // namespace qn
