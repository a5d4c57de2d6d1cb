// The rights the service account needs on this computer, and the account's
// SID read from its directory object.
#pragma once

#include <vector>

#include "ActiveDs.h"
#include "CComPtr.h"
#include "Win32Types.h"

// The account's SID from its "objectSid" attribute. Takes over the caller's
// reference to the user object. E_POINTER for no user; E_INVALIDARG, before
// a byte is copied, for an attribute that is not a byte array holding exactly
// one valid SID (8 + 4 bytes per sub-authority); the directory's failures are
// raised as they come.
std::vector<BYTE> GetObjectSid(CComPtr<IADsUser> user);

// Whether the account holds "SeServiceLogonRight" (letter case aside); an
// account without any rights answers false. LSA failures are raised as
// HRESULT_FROM_WIN32 of their Win32 code.
bool HasServiceLogonRight(const std::vector<BYTE>& sid);
void GrantServiceLogonRight(const std::vector<BYTE>& sid);

// The service AppID's "LaunchPermission" when it is REG_BINARY, else the
// machine's "DefaultLaunchPermission" (0x8007000D when that is no REG_BINARY).
std::vector<BYTE> ReadLaunchPermission();
// Rewrites the AppID's "LaunchPermission": the current entries without the
// SID's, in order and kind (a mask of execute only widened to all five COM
// rights), then one entry allowing the SID all five. A descriptor or list
// that is malformed raises before anything is written.
void AddLaunchPermission(const std::vector<BYTE>& sid);
