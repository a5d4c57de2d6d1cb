// A test's way to make calls that this process makes through proxies fail,
// while the object on the other side stays real: a failure answers the call
// with the chosen HRESULT before anything is sent. Calls are selected by the
// interface's name (the proxied one or a base that declares the method) and
// the method's C++ name ("get_Active", "Invoke", "StandardError").
#pragma once

#include <string>

#include "Win32Types.h"

namespace qn {

enum class FailureSpan {
  kNextCalls,  // the next `count` calls fail, later ones go through
  kFromCall,   // the `count`-th call from now (1: the next) and every one after it fail
};

// Adds a rule; counting starts now. Rules for the same method are asked in
// the order they were added, each counting the calls it sees.
void FailProxyCalls(const std::string& interfaceName, const std::string& methodName, HRESULT hr, FailureSpan span,
                    unsigned count);

// Removes every rule.
void ClearProxyCallFailures();

}  // namespace qn
