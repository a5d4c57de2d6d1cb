/*
 * Reads, checks, edits and packs security descriptors and access lists in memory the caller owns.
 * PartsOf turns the absolute form (pointers) and the self-relative form (offsets) into the same
 * set of pointers, which the getters, the validity check and the length calculation share.
 * AclBytesInUse walks a list once to prove it sound and to find where the next entry goes. A
 * descriptor or list must be initialised before anything is added; setters take only the absolute
 * form and store pointers without copying, and MakeSelfRelativeSD then packs the parts into one
 * block.
 */
#include "SecurityDescriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "LastError.h"

namespace {

// Puts the value together from bytes, low byte first, so the address needs no alignment.
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// The SID at `sid` when a valid one lies within `available` bytes.
std::optional<DWORD> SidLengthWithin(const BYTE* sid, size_t available) {
  // Eight bytes are the fixed part of a SID, ahead of its subauthorities. They must be there
  // before the length can be worked out from the count they hold.
  if (available < 8 || !IsValidSid(const_cast<BYTE*>(sid))) return std::nullopt;
  const DWORD length = GetLengthSid(const_cast<BYTE*>(sid));
  if (length > available) return std::nullopt;
  return length;
}

// The bytes the list's entries use, header included, when the list is sound.
std::optional<DWORD> AclBytesInUse(const ACL* acl) {
  // Takes AclSize at its word as the bound of the walk. A caller that knows the real buffer size
  // has to compare the two first, as RtlValidRelativeSecurityDescriptor does.
  if (acl == nullptr || acl->AclRevision < ACL_REVISION || acl->AclRevision > ACL_REVISION_DS ||
      acl->AclSize < sizeof(ACL))
    return std::nullopt;
  const auto* base = reinterpret_cast<const BYTE*>(acl);
  DWORD at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // Each entry is held within AclSize before `at` moves on, so `at` never passes the end and
    // this subtraction can't wrap.
    if (acl->AclSize - at < sizeof(ACE_HEADER)) return std::nullopt;
    const WORD size = Read16(base + at + 2);
    // The minimum size also guarantees progress; an entry of size zero would have the walk read
    // the same place again.
    if (size < sizeof(ACE_HEADER) || size % 4 != 0 || size > acl->AclSize - at) return std::nullopt;
    const BYTE type = base[at];
    // Only these two types are known to hold a mask and then a SID. Entries of other types are
    // accepted on their size alone.
    if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE) {
      constexpr DWORD kSidAt = offsetof(ACCESS_ALLOWED_ACE, SidStart);
      if (size < kSidAt || !SidLengthWithin(base + at + kSidAt, size - kSidAt)) return std::nullopt;
    }
    at += size;
  }
  // Also the offset at which AddAccessAce puts the next entry: the 8-byte header and one 20-byte
  // entry give 28.
  return at;
}

// Revision and control flags sit at the same place in both forms, so this can be asked before the
// form is known.
bool SelfRelative(const SECURITY_DESCRIPTOR* sd) { return (sd->Control & SE_SELF_RELATIVE) != 0; }

// The parts of either form as pointers.
struct Parts {
  // Null means the part is absent. The pointers lead into the descriptor or to what it points at;
  // nothing is copied or owned.
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL sacl = nullptr;
  PACL dacl = nullptr;
};

// Ignores the present flags, which callers test themselves where they matter. No length is passed
// in, so the offsets of a self-relative descriptor must already be known to lie inside its block.
Parts PartsOf(PSECURITY_DESCRIPTOR p) {
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(p);
  if (!SelfRelative(sd)) return {sd->Owner, sd->Group, sd->Sacl, sd->Dacl};
  const auto* relative = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(p);
  auto* base = static_cast<BYTE*>(p);
  // Offset zero is the header itself, so it can stand for "no part".
  auto at = [&](DWORD offset) -> BYTE* { return offset != 0 ? base + offset : nullptr; };
  return {at(relative->Owner), at(relative->Group), reinterpret_cast<PACL>(at(relative->Sacl)),
          reinterpret_cast<PACL>(at(relative->Dacl))};
}

bool Present(const SECURITY_DESCRIPTOR* sd, SECURITY_DESCRIPTOR_CONTROL flag) { return (sd->Control & flag) != 0; }

// Appends one entry after those in use. Everything is checked before the first write, so a failed
// call leaves the list unchanged.
BOOL AddAccessAce(PACL acl, DWORD revision, BYTE type, DWORD mask, PSID sid) {
  if (acl == nullptr || revision < ACL_REVISION || revision > ACL_REVISION_DS)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const std::optional<DWORD> used = AclBytesInUse(acl);
  if (!used) return qn::FailWith(ERROR_INVALID_ACL);
  if (sid == nullptr || !IsValidSid(sid)) return qn::FailWith(ERROR_INVALID_SID);
  const DWORD sidLength = GetLengthSid(sid);
  const DWORD size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
  // AclBytesInUse never returns more than AclSize, so the difference can't wrap. A list of 28
  // bytes with 8 in use takes one entry of 8 + 12 = 20 exactly; a second one fails here.
  if (size > acl->AclSize - *used) return qn::FailWith(ERROR_ALLOTTED_SPACE_EXCEEDED);
  BYTE* ace = reinterpret_cast<BYTE*>(acl) + *used;
  const ACE_HEADER header{type, 0, static_cast<WORD>(size)};
  std::memcpy(ace, &header, sizeof header);
  std::memcpy(ace + sizeof header, &mask, sizeof mask);
  std::memcpy(ace + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
  ++acl->AceCount;
  // The list's revision is only ever raised, so an entry added with a lower one doesn't downgrade
  // the list.
  if (acl->AclRevision < revision) acl->AclRevision = static_cast<BYTE>(revision);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Eight fixed bytes and four for each subauthority: one needs 12 bytes, two need 16.
DWORD GetSidLengthRequired(UCHAR nSubAuthorityCount) { return 8 + 4 * static_cast<DWORD>(nSubAuthorityCount); }

// Leaves an absolute descriptor without owner, group or lists. The setters refuse memory with any
// other revision, so this call comes first. The memory must have room for the absolute structure,
// which is larger than the relative one where pointers take 8 bytes.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr) return qn::FailWith(ERROR_INVALID_PARAMETER);
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (pSecurityDescriptor == nullptr) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  const Parts parts = PartsOf(pSecurityDescriptor);
  // A missing owner or group is valid; one that is there must be a valid SID.
  if ((parts.owner && !IsValidSid(parts.owner)) || (parts.group && !IsValidSid(parts.group)))
    return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  // A list counts only when its present flag is set, and a present but null list passes.
  if ((Present(sd, SE_DACL_PRESENT) && parts.dacl && !AclBytesInUse(parts.dacl)) ||
      (Present(sd, SE_SACL_PRESENT) && parts.sacl && !AclBytesInUse(parts.sacl)))
    return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  return TRUE;
}

// Checks a block of known length, so each offset and size is compared with that length before the
// bytes behind it are read. Failure is just FALSE, with no last error set here.
BOOLEAN RtlValidRelativeSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptorInput, ULONG SecurityDescriptorLength,
                                           SECURITY_INFORMATION RequiredInformation) {
  const auto* base = static_cast<const BYTE*>(SecurityDescriptorInput);
  if (base == nullptr || SecurityDescriptorLength < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return FALSE;
  SECURITY_DESCRIPTOR_RELATIVE sd;
  // Works on a copy of the header, so the header fields can be read whatever the alignment of the
  // block.
  std::memcpy(&sd, base, sizeof sd);
  if (sd.Revision != SECURITY_DESCRIPTOR_REVISION || !(sd.Control & SE_SELF_RELATIVE)) return FALSE;
  auto sidOk = [&](DWORD offset, SECURITY_INFORMATION required) {
    // A missing part fails only when RequiredInformation asks for it.
    if (offset == 0) return (RequiredInformation & required) == 0;
    // The offset must lie past the header and inside the block; testing that first keeps the
    // subtraction from wrapping.
    return offset >= sizeof sd && offset < SecurityDescriptorLength &&
           SidLengthWithin(base + offset, SecurityDescriptorLength - offset).has_value();
  };
  auto aclOk = [&](DWORD offset, bool present, SECURITY_INFORMATION required) {
    // A present flag with offset zero is a null list and meets the requirement; without the flag,
    // a required list is missing.
    if (!present || offset == 0) return (RequiredInformation & required) == 0 || present;
    if (offset < sizeof sd || offset % 4 != 0 || offset > SecurityDescriptorLength ||
        SecurityDescriptorLength - offset < sizeof(ACL))
      return false;
    const auto* acl = reinterpret_cast<const ACL*>(base + offset);
    // The order matters: AclBytesInUse walks as far as AclSize allows, so that size must first be
    // shown to fit in the rest of the block.
    return acl->AclSize <= SecurityDescriptorLength - offset && AclBytesInUse(acl).has_value();
  };
  return sidOk(sd.Owner, OWNER_SECURITY_INFORMATION) && sidOk(sd.Group, GROUP_SECURITY_INFORMATION) &&
         aclOk(sd.Dacl, sd.Control & SE_DACL_PRESENT, DACL_SECURITY_INFORMATION) &&
         aclOk(sd.Sacl, sd.Control & SE_SACL_PRESENT, 0);
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  const Parts parts = PartsOf(pSecurityDescriptor);
  if (SelfRelative(sd)) {
    const auto* base = static_cast<const BYTE*>(pSecurityDescriptor);
    // Takes the farthest end of any part, so the order of the parts doesn't matter and gaps
    // between them count. An owner of 12 bytes at 20 reaches 32; a DACL of 28 bytes at 32 then
    // makes it 60.
    DWORD end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    auto reach = [&](const void* part, DWORD length) {
      if (part != nullptr)
        end = std::max<DWORD>(end, static_cast<DWORD>(static_cast<const BYTE*>(part) - base) + length);
    };
    reach(parts.owner, parts.owner ? GetLengthSid(parts.owner) : 0);
    reach(parts.group, parts.group ? GetLengthSid(parts.group) : 0);
    reach(parts.sacl, parts.sacl ? parts.sacl->AclSize : 0);
    reach(parts.dacl, parts.dacl ? parts.dacl->AclSize : 0);
    return end;
  }
  // The absolute form is counted as its own structure plus its parts. With 8-byte pointers that is
  // more than MakeSelfRelativeSD asks for, as that starts from the smaller relative header.
  DWORD length = sizeof(SECURITY_DESCRIPTOR);
  if (parts.owner) length += GetLengthSid(parts.owner);
  if (parts.group) length += GetLengthSid(parts.group);
  if (parts.sacl && Present(sd, SE_SACL_PRESENT)) length += parts.sacl->AclSize;
  if (parts.dacl && Present(sd, SE_DACL_PRESENT)) length += parts.dacl->AclSize;
  return length;
}

// Hands back the revision without judging it, whereas the getters for owner, group and DACL refuse
// an unknown one.
BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor, SECURITY_DESCRIPTOR_CONTROL* pControl,
                                  LPDWORD lpdwRevision) {
  if (pSecurityDescriptor == nullptr || pControl == nullptr || lpdwRevision == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  *pControl = sd->Control;
  *lpdwRevision = sd->Revision;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted) {
  if (pSecurityDescriptor == nullptr || lpbDaclPresent == nullptr || pDacl == nullptr || lpbDaclDefaulted == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  *lpbDaclPresent = Present(sd, SE_DACL_PRESENT);
  // Without a DACL the other two outputs are left untouched, so callers must look at the present
  // flag first. Present with a null pointer means a null DACL.
  if (*lpbDaclPresent) {
    *pDacl = PartsOf(pSecurityDescriptor).dacl;
    *lpbDaclDefaulted = Present(sd, SE_DACL_DEFAULTED);
  }
  return TRUE;
}

// A descriptor without an owner still succeeds and gives a null pointer. Otherwise the pointer
// refers to the descriptor's own SID and lasts no longer than that does.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted) {
  if (pSecurityDescriptor == nullptr || pOwner == nullptr || lpbOwnerDefaulted == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  *pOwner = PartsOf(pSecurityDescriptor).owner;
  *lpbOwnerDefaulted = Present(sd, SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup, LPBOOL lpbGroupDefaulted) {
  if (pSecurityDescriptor == nullptr || pGroup == nullptr || lpbGroupDefaulted == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  *pGroup = PartsOf(pSecurityDescriptor).group;
  *lpbGroupDefaulted = Present(sd, SE_GROUP_DEFAULTED);
  return TRUE;
}

namespace {

// Gate for the setters and MakeSelfRelativeSD. The self-relative form is turned away because its
// fields are 32-bit offsets, where storing a pointer would overwrite the neighbouring fields.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR p) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(p);
  if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION || SelfRelative(sd)) return nullptr;
  return sd;
}

// Changes the given flag alone and keeps the rest of the control word.
void SetFlag(SECURITY_DESCRIPTOR* sd, SECURITY_DESCRIPTOR_CONTROL flag, bool on) {
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(on ? sd->Control | flag : sd->Control & ~flag);
}

}  // namespace

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
  if (sd == nullptr) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  SetFlag(sd, SE_DACL_PRESENT, bDaclPresent);
  // A DACL that isn't present can't be defaulted either, and its pointer is dropped below, so
  // flags and pointer stay in step.
  SetFlag(sd, SE_DACL_DEFAULTED, bDaclPresent && bDaclDefaulted);
  // Only the pointer is stored, so the list must outlive the descriptor's use of it. Present with
  // a null pDacl sets a null DACL.
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
  if (sd == nullptr) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  // The SID is neither copied nor checked here; a null pointer removes the owner.
  // IsValidSecurityDescriptor finds a bad SID later.
  sd->Owner = pOwner;
  SetFlag(sd, SE_OWNER_DEFAULTED, bOwnerDefaulted);
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup, BOOL bGroupDefaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
  if (sd == nullptr) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  sd->Group = pGroup;
  SetFlag(sd, SE_GROUP_DEFAULTED, bGroupDefaulted);
  return TRUE;
}

// Plans the whole layout first, then checks the buffer, then writes, so a buffer that is too small
// isn't touched.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                        PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor, LPDWORD lpdwBufferLength) {
  const SECURITY_DESCRIPTOR* sd = Absolute(pAbsoluteSecurityDescriptor);
  if (sd == nullptr || lpdwBufferLength == nullptr) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  if (!IsValidSecurityDescriptor(pAbsoluteSecurityDescriptor)) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  // A list whose present flag is clear is left out, even if its pointer is set.
  const PACL dacl = Present(sd, SE_DACL_PRESENT) ? sd->Dacl : nullptr;
  const PACL sacl = Present(sd, SE_SACL_PRESENT) ? sd->Sacl : nullptr;
  // `length` is the running end of the block, and each part begins where the one before it
  // stopped. With no SACL, a DACL of 28 bytes and two SIDs of 12, the DACL is at 20, the owner at
  // 48, the group at 60 and the total is 72.
  DWORD length = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  const DWORD saclAt = sacl ? length : 0;
  length += sacl ? sacl->AclSize : 0;
  const DWORD daclAt = dacl ? length : 0;
  length += dacl ? dacl->AclSize : 0;
  const DWORD ownerAt = sd->Owner ? length : 0;
  length += sd->Owner ? GetLengthSid(sd->Owner) : 0;
  const DWORD groupAt = sd->Group ? length : 0;
  length += sd->Group ? GetLengthSid(sd->Group) : 0;
  // Doubles as the size query: call with a null buffer or a length of zero, read the needed size,
  // allocate and call again.
  if (pSelfRelativeSecurityDescriptor == nullptr || *lpdwBufferLength < length) {
    *lpdwBufferLength = length;
    return qn::FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* out = static_cast<BYTE*>(pSelfRelativeSecurityDescriptor);
  std::memset(out, 0, length);
  // The control flags are carried over with the self-relative bit added, so a null DACL keeps its
  // present flag beside an offset of zero.
  const SECURITY_DESCRIPTOR_RELATIVE header{
      sd->Revision, 0,     static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control | SE_SELF_RELATIVE), ownerAt, groupAt,
      saclAt,       daclAt};
  std::memcpy(out, &header, sizeof header);
  // Lists are copied at their full AclSize, unused room included, because the copied header still
  // states that size.
  if (sacl) std::memcpy(out + saclAt, sacl, sacl->AclSize);
  if (dacl) std::memcpy(out + daclAt, dacl, dacl->AclSize);
  if (sd->Owner) std::memcpy(out + ownerAt, sd->Owner, GetLengthSid(sd->Owner));
  if (sd->Group) std::memcpy(out + groupAt, sd->Group, GetLengthSid(sd->Group));
  *lpdwBufferLength = length;
  return TRUE;
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  // The size field is a WORD, hence the limit of 0xFFFF.
  if (pAcl == nullptr || dwAclRevision < ACL_REVISION || dwAclRevision > ACL_REVISION_DS || nAclLength > 0xFFFF)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  // There must be room for the header at least. The stored size is then rounded down to a multiple
  // of four, so 30 bytes become 28. Only the header is written; the room behind it keeps its old
  // contents.
  if (nAclLength < sizeof(ACL)) return qn::FailWith(ERROR_INSUFFICIENT_BUFFER);
  *pAcl = ACL{static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength & ~3u), 0, 0};
  return TRUE;
}

BOOL IsValidAcl(PACL pAcl) { return AclBytesInUse(pAcl) ? TRUE : qn::FailWith(ERROR_INVALID_ACL); }

BOOL GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                       ACL_INFORMATION_CLASS dwAclInformationClass) {
  if (pAclInformation == nullptr) return qn::FailWith(ERROR_INVALID_PARAMETER);
  // The list is walked in full even when only its revision is asked for, so a malformed one fails
  // for either class.
  const std::optional<DWORD> used = AclBytesInUse(pAcl);
  if (!used) return qn::FailWith(ERROR_INVALID_ACL);
  if (dwAclInformationClass == AclRevisionInformation) {
    if (nAclInformationLength < sizeof(ACL_REVISION_INFORMATION)) return qn::FailWith(ERROR_INSUFFICIENT_BUFFER);
    static_cast<ACL_REVISION_INFORMATION*>(pAclInformation)->AclRevision = pAcl->AclRevision;
    return TRUE;
  }
  if (dwAclInformationClass != AclSizeInformation) return qn::FailWith(ERROR_INVALID_PARAMETER);
  // Bytes in use and bytes free add up to AclSize: a list of 100 bytes with one 20-byte entry
  // reports 1 entry, 28 used and 72 free.
  if (nAclInformationLength < sizeof(ACL_SIZE_INFORMATION)) return qn::FailWith(ERROR_INSUFFICIENT_BUFFER);
  *static_cast<ACL_SIZE_INFORMATION*>(pAclInformation) = {pAcl->AceCount, *used, pAcl->AclSize - *used};
  return TRUE;
}

// The result points into the list itself, so writing through it changes the list.
BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (pAcl == nullptr || pAce == nullptr || dwAceIndex >= pAcl->AceCount) return qn::FailWith(ERROR_INVALID_PARAMETER);
  BYTE* at = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
  // Entries differ in length, so reaching one means stepping over all before it. Their sizes are
  // taken as they stand; the list must have passed IsValidAcl or come from the functions here.
  for (DWORD i = 0; i < dwAceIndex; ++i) at += Read16(at + 2);
  *pAce = at;
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  return AddAccessAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AccessMask, pSid);
}

BOOL AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  // Goes to the end of the list like an allowed entry and isn't moved ahead of those already
  // there. Access checks read entries in order, so a denial meant to take precedence has to be
  // added first.
  return AddAccessAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, AccessMask, pSid);
}
