// A directory account for tests that run a service under an account.
#pragma once

#include <string>

namespace qn::test {

// Adds the account to the directory of the current machine root and, when
// `logonRight`, grants it SeServiceLogonRight (the right a service's account
// needs to start); `mail` is its mail address, if any. Failures are test
// failures.
void AddServiceLogonAccount(const std::u16string& samAccountName, const std::u16string& password,
                            bool logonRight = true, const std::u16string& mail = {});

}  // namespace qn::test
