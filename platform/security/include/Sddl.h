// The text form of SIDs. Buffers these calls answer come from LocalAlloc and
// are freed with LocalFree.
#pragma once

#include "FormatMessage.h"
#include "SecurityBase.h"

// ERROR_INVALID_PARAMETER for null arguments, ERROR_INVALID_SID for an invalid SID.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
// "S-R-I-S-S..." (I decimal, or hexadecimal with 0x when it does not fit in 32
// bits); ERROR_INVALID_SID for any other text.
BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid);
