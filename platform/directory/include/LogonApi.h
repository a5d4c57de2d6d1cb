// Logging on against the directory.
#pragma once

#include "SecurityBase.h"
#include "Win32Types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_LOGON_BATCH = 4;
constexpr DWORD LOGON32_LOGON_SERVICE = 5;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// lpszUsername is a sAMAccountName (lpszDomain: the domain's DNS or NetBIOS
// name, "." or null) or a user principal name (lpszDomain null). Success
// gives a token handle carrying the account's identity, for
// ImpersonateLoggedOnUser and CloseHandle. An unknown user or domain and a
// wrong password fail alike with ERROR_LOGON_FAILURE; ERROR_INVALID_PARAMETER
// for another logon type or provider or a null argument;
// ERROR_NO_LOGON_SERVERS when the directory cannot be read.
BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken);

namespace qn {

// Has the servers of this process know a caller of another Unix user as the
// directory account that names that user (Directory::SetUnixUser), as a
// person logged on at the machine. Loading the directory does it; a server
// that may not load the directory otherwise calls it.
void KnowUnixUserCallers();

}  // namespace qn

enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup, SidTypeDomain, SidTypeAlias, SidTypeWellKnownGroup };

// The SID and domain of a directory account ("DOMAIN\sam", "sam" or a UPN;
// lpSystemName must be null). Buffer sizes in and out as Windows has them
// (*cbSid in bytes, *cchReferencedDomainName in characters with the NUL):
// ERROR_INSUFFICIENT_BUFFER with both sizes set when either is too small;
// ERROR_NONE_MAPPED for a name the directory does not know.
BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, SID_NAME_USE* peUse);
