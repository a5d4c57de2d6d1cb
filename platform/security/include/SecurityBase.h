// Security identifiers in Windows' binary layout, and the calls that check
// and compare them. A SID is: revision (1), sub-authority count (n), a 6-byte
// big-endian identifier authority, then n 32-bit sub-authorities in the
// machine's order; its length is 8 + 4n.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];  // SubAuthorityCount of them
};
typedef void* PSID;

// A SID whose revision is 1 and whose count is at most 15.
BOOL IsValidSid(PSID pSid);
// 8 + 4 * SubAuthorityCount; 0 for an invalid SID.
DWORD GetLengthSid(PSID pSid);
// Both valid and byte-for-byte the same (ERROR_INVALID_SID for an invalid one).
BOOL EqualSid(PSID pSid1, PSID pSid2);

namespace qn {

// Text form ("S-1-5-21-...") to the binary layout; false for malformed text.
bool SidFromText(std::u16string_view text, std::vector<BYTE>& sid);
// The binary layout (a valid SID) to its text form.
std::u16string SidToText(const BYTE* sid);

// One entry of a discretionary ACL: allow (type 0) or deny (type 1) `mask`
// to the SID in text form.
struct AceSpec {
  BYTE type;
  DWORD mask;
  std::u16string sid;
};
// A self-relative security descriptor (revision 1): owner and group in text
// form (empty for none), and a DACL of `aces` in order when `daclPresent`
// (a null one when `daclNull`).
struct DescriptorSpec {
  std::u16string owner;
  std::u16string group;
  bool daclPresent = true;
  bool daclNull = false;
  std::vector<AceSpec> aces;
};
// Laid out header, owner, group, DACL. Throws qn::Error for a SID that is
// not one, or a DACL beyond 65535 bytes.
std::vector<BYTE> MakeSelfRelativeDescriptor(const DescriptorSpec& spec);
// With owner, group and a DACL of `aces`.
std::vector<BYTE> MakeSelfRelativeDescriptor(std::u16string_view owner, std::u16string_view group,
                                             const std::vector<AceSpec>& aces);

}  // namespace qn
