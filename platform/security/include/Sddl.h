// The text forms of SIDs and security descriptors. Buffers these calls answer
// come from LocalAlloc and are freed with LocalFree.
#pragma once

#include "FormatMessage.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"

constexpr DWORD SDDL_REVISION_1 = 1;

// ERROR_INVALID_PARAMETER for null arguments, ERROR_INVALID_SID for an invalid SID.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
// "S-R-I-S-S..." (I decimal, or hexadecimal with 0x when it does not fit in 32
// bits); ERROR_INVALID_SID for any other text.
BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid);

// Descriptor text: "O:" owner, "G:" group, "D:" DACL, each at most once, in
// any order. A SID is "S-..." or one of the two-letter names of the well-known
// SIDs (WD, NU, IU, SU, AU, SY, LS, NS, BA, BU). The DACL is
// "NO_ACCESS_CONTROL" (a null DACL) or entries "(A;;rights;;;sid)" (allow)
// and "(D;;rights;;;sid)" (deny) in order, without flags or object types;
// rights are names run together (CC DC LC SW RP WP DT LO CR SD RC WD WO GA GX
// GW GR) or a hexadecimal number with 0x.

// A self-relative descriptor (header, owner, group, DACL) from its text, of
// *SecurityDescriptorSize bytes when that is not null. ERROR_UNKNOWN_REVISION
// for a revision other than SDDL_REVISION_1, ERROR_INVALID_SID for an owner or
// group that names no SID, ERROR_INVALID_PARAMETER for any other text that is
// not a descriptor.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          ULONG* SecurityDescriptorSize);
// The text of the parts SecurityInformation asks for (OWNER_, GROUP_ and
// DACL_SECURITY_INFORMATION) that the descriptor (either form) has: owner,
// group, DACL in that order, well-known SIDs by their names, rights by names
// where every bit has one. *StringSecurityDescriptorLen (when not null) is the
// text's length in characters with its NUL. ERROR_INVALID_SECURITY_DESCR for
// a descriptor that is not valid, ERROR_NOT_SUPPORTED for an entry of another
// type than allow or deny.
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                          DWORD RequestedStringSDRevision,
                                                          SECURITY_INFORMATION SecurityInformation,
                                                          LPWSTR* StringSecurityDescriptor,
                                                          ULONG* StringSecurityDescriptorLen);
