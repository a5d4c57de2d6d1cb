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
