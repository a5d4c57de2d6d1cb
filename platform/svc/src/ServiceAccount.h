// The account a service runs under, as its record names it ("LocalSystem",
// "NT AUTHORITY\LocalService", "NT AUTHORITY\NetworkService", "DOMAIN\user",
// ".\user" or "user@domain"), and the identity its process gets.
#pragma once

#include <string>
#include <string_view>

#include "ThreadIdentity.h"
#include "Win32Types.h"

namespace qn::svc {

bool IsLocalSystem(std::u16string_view account);
// LocalSystem, LocalService or NetworkService: no password, no logon right needed.
bool IsBuiltinAccount(std::u16string_view account);
// A built-in account, or one the directory knows.
bool AccountExists(std::u16string_view account);

// Logs the account on as a service (its password against the directory, and
// its right to log on as a service) and answers the identity of the service's
// process, in the SERVICE group. Answers the logon's error otherwise
// (ERROR_LOGON_FAILURE, ERROR_LOGON_TYPE_NOT_GRANTED, ...).
DWORD LogOnService(std::u16string_view account, const std::u16string& password, ThreadIdentity& identity);

}  // namespace qn::svc
