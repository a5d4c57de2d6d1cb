// Security descriptors in text form: owner ("O:"), group ("G:") and DACL
// ("D:") with access-allowed ("A") and access-denied ("D") entries, as the
// machine's COM permissions and the tests write them. Descriptors built from
// text are self-relative: header, owner, group, DACL.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"
#include "LastError.h"
#include "Sddl.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"
#include "WellKnownSids.h"
#include "WideString.h"

namespace {

// Pairs a two-letter name with a SID in text form. SidOf reads the table from name to SID and
// SidText from SID to name, so an entry added here works in both directions.
struct Alias {
  std::u16string_view name;
  std::u16string_view sid;
};
// The two-letter names of the well-known SIDs the platform's identities carry.
constexpr Alias kSidAliases[] = {
    {u"WD", qn::sids::kEveryone},           {u"NU", qn::sids::kNetwork},
    {u"IU", qn::sids::kInteractive},        {u"SU", qn::sids::kService},
    {u"AU", qn::sids::kAuthenticatedUsers}, {u"SY", qn::sids::kLocalSystem},
    {u"LS", qn::sids::kLocalService},       {u"NS", qn::sids::kNetworkService},
    {u"BA", qn::sids::kAdministrators},     {u"BU", qn::sids::kUsers},
    {u"PS", qn::sids::kPrincipalSelf},
};

// Each mask in the table is a single bit, which lets RightsOf OR the names together and RightsText
// peel them off one by one. "WD" is a right here and an alias above; the field it stands in
// decides which table is searched.
struct Right {
  std::u16string_view name;
  DWORD mask;
};
// Named access rights, in the order the text lists them.
constexpr Right kRights[] = {
    {u"CC", 0x00000001}, {u"DC", 0x00000002}, {u"LC", 0x00000004}, {u"SW", 0x00000008}, {u"RP", 0x00000010},
    {u"WP", 0x00000020}, {u"DT", 0x00000040}, {u"LO", 0x00000080}, {u"CR", 0x00000100}, {u"SD", 0x00010000},
    {u"RC", 0x00020000}, {u"WD", 0x00040000}, {u"WO", 0x00080000}, {u"GA", 0x10000000}, {u"GX", 0x20000000},
    {u"GW", 0x40000000}, {u"GR", 0x80000000},
};

// Stands as the whole body of a "D:" part for a DACL that is present but null. An empty body means
// something else: a DACL that is present and has no entries.
constexpr std::u16string_view kNoAccessControl = u"NO_ACCESS_CONTROL";

// A SID's alias or "S-..." text to the text form; nullopt when it is neither.
std::optional<std::u16string> SidOf(std::u16string_view token) {
  for (const Alias& alias : kSidAliases)
    if (token == alias.name) return std::u16string(alias.sid);
  // The size test keeps token[0] from being read on an empty token. Going through the binary form
  // and back yields SidToText's own spelling, so specs hold SIDs in one uniform form.
  std::vector<BYTE> binary;
  if (token.size() < 2 || token[0] != u'S' || !qn::SidFromText(token, binary)) return std::nullopt;
  return qn::SidToText(binary.data());
}

// The reverse of SidOf: the local system SID comes out as "SY", and a SID outside the table keeps
// its "S-..." text. The SID must already have been found valid.
std::u16string SidText(PSID sid) {
  const std::u16string text = qn::SidToText(static_cast<const BYTE*>(sid));
  for (const Alias& alias : kSidAliases)
    if (text == alias.sid) return std::u16string(alias.name);
  return text;
}

// Rights as names run together ("CCDCLCSWRP") or a hexadecimal number ("0x1f").
std::optional<DWORD> RightsOf(std::u16string_view token) {
  // A bare "0x" has no digits, so it falls through to the name branch and is refused there.
  if (token.size() > 2 && token[0] == u'0' && (token[1] == u'x' || token[1] == u'X')) {
    DWORD mask = 0;
    for (char16_t c : token.substr(2)) {
      const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
      // The mask is tested before the shift: above 0x0FFFFFFF its top four bits are in use and
      // another digit would push them out. Leading zeros don't count against the eight digits.
      // "0x1f" goes 0, 1, 0x1f.
      if (digit < 0 || mask > 0x0FFFFFFF) return std::nullopt;
      mask = mask << 4 | static_cast<DWORD>(digit);
    }
    return mask;
  }
  // An empty rights field is refused, so a mask of no rights has to be written "0x0".
  if (token.empty() || token.size() % 2 != 0) return std::nullopt;
  DWORD mask = 0;
  for (size_t at = 0; at < token.size(); at += 2) {
    const Right* found = nullptr;
    for (const Right& right : kRights)
      if (token.substr(at, 2) == right.name) found = &right;
    if (found == nullptr) return std::nullopt;
    // Names are ORed in, so order and repetition don't matter: "CCDC", "DCCC" and "CCDCCC" all
    // give 0x3.
    mask |= found->mask;
  }
  return mask;
}

// Uses names only when they cover the whole mask, so no bit is lost in the text. 0x1f gives
// "CCDCLCSWRP"; 0x100001 has a bit without a name, so all of it is written as "0x100001".
std::u16string RightsText(DWORD mask) {
  std::u16string names;
  DWORD left = mask;
  for (const Right& right : kRights)
    if (left & right.mask) {
      names += right.name;
      left &= ~right.mask;
    }
  if (left == 0 && !names.empty()) return names;
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string digits;
  // Runs at least once, which makes a mask of zero "0x0" rather than a bare prefix. Digits come
  // out lowest first and are therefore inserted at the front.
  do {
    digits.insert(digits.begin(), kHex[mask & 0xF]);
    mask >>= 4;
  } while (mask != 0);
  return u"0x" + digits;
}

// "(type;flags;rights;object;inherited object;sid)": access-allowed or
// -denied entries without flags or objects.
std::optional<qn::AceSpec> AceOf(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  // Empty fields are kept, since a field's position gives its meaning: "A;;CC;;;WD" splits into
  // "A", "", "CC", "", "" and "WD". A trailing semicolon adds one last empty field.
  for (size_t start = 0;;) {
    const size_t semicolon = text.find(u';', start);
    fields.push_back(text.substr(start, semicolon == std::u16string_view::npos ? semicolon : semicolon - start));
    if (semicolon == std::u16string_view::npos) break;
    start = semicolon + 1;
  }
  // Flags and both object fields must be empty; an entry using them is refused rather than read
  // with part of its meaning dropped.
  if (fields.size() != 6 || !fields[1].empty() || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  BYTE type;
  if (fields[0] == u"A")
    type = ACCESS_ALLOWED_ACE_TYPE;
  else if (fields[0] == u"D")
    type = ACCESS_DENIED_ACE_TYPE;
  else
    return std::nullopt;
  const std::optional<DWORD> mask = RightsOf(fields[2]);
  const std::optional<std::u16string> sid = SidOf(fields[5]);
  if (!mask || !sid) return std::nullopt;
  return qn::AceSpec{type, *mask, *sid};
}

// The descriptor the text describes; the error when it describes none.
DWORD Parse(std::u16string_view text, qn::DescriptorSpec& spec) {
  // Text without a "D:" part describes a descriptor with no DACL, so the flag is raised only once
  // that part is met.
  spec.daclPresent = false;
  // Indexed as owner, group, DACL. The parts may come in any order, but each at most once.
  bool seen[3] = {false, false, false};
  while (!text.empty()) {
    if (text.size() < 2 || text[1] != u':') return ERROR_INVALID_PARAMETER;
    const char16_t part = text[0];
    // A part runs to the next "X:", since no SID, right or entry holds a colon.
    const size_t colon = text.find(u':', 2);
    // The character before the next colon is that part's letter, so the body stops ahead of it. In
    // "O:SYG:BA" the second colon is at 5, end is 4, the body is "SY" and "G:BA" remains.
    const size_t end = colon == std::u16string_view::npos ? text.size() : colon - 1;
    // In "O::" the next colon is at 2 and end becomes 1; without this test end - 2 below would
    // wrap around.
    if (end < 2) return ERROR_INVALID_PARAMETER;
    const std::u16string_view body = text.substr(2, end - 2);
    text.remove_prefix(end);
    const int index = part == u'O' ? 0 : part == u'G' ? 1 : part == u'D' ? 2 : -1;
    if (index < 0 || seen[index]) return ERROR_INVALID_PARAMETER;
    seen[index] = true;
    if (index < 2) {
      // An empty body is no SID either, so "O:" alone fails with ERROR_INVALID_SID. A bad SID
      // inside a DACL entry gives ERROR_INVALID_PARAMETER instead, since AceOf reports only that
      // the entry failed.
      const std::optional<std::u16string> sid = SidOf(body);
      if (!sid) return ERROR_INVALID_SID;
      (index == 0 ? spec.owner : spec.group) = *sid;
      continue;
    }
    spec.daclPresent = true;
    if (body == kNoAccessControl) {
      spec.daclNull = true;
      continue;
    }
    for (std::u16string_view entries = body; !entries.empty();) {
      const size_t close = entries.find(u')');
      // With "(" first, the ")" is at 1 or later, so close - 1 below can't wrap. Characters
      // between or after entries are refused, because each round must begin at a "(".
      if (entries[0] != u'(' || close == std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
      const std::optional<qn::AceSpec> ace = AceOf(entries.substr(1, close - 1));
      if (!ace) return ERROR_INVALID_PARAMETER;
      spec.aces.push_back(*ace);
      entries.remove_prefix(close + 1);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace qn {

// Appends each part at the current end and stores that position in the header. Positions are kept
// as indexes, not pointers, because the vector may reallocate as it grows.
std::vector<BYTE> MakeSelfRelativeDescriptor(const DescriptorSpec& spec) {
  auto put16 = [](std::vector<BYTE>& out, size_t at, size_t value) {
    out[at] = static_cast<BYTE>(value);
    out[at + 1] = static_cast<BYTE>(value >> 8);
  };
  auto put32 = [&](std::vector<BYTE>& out, size_t at, size_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
  };
  auto append = [](std::vector<BYTE>& out, std::u16string_view text) {
    std::vector<BYTE> sid;
    // The SID text in a spec may come from a caller and not from Parse, so it can still fail here,
    // as an exception.
    if (!SidFromText(text, sid)) throw Error(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "not a SID: " + ToUtf8(text));
    out.insert(out.end(), sid.begin(), sid.end());
  };
  std::vector<BYTE> sd(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
  sd[0] = SECURITY_DESCRIPTOR_REVISION;
  put16(sd, 2, SE_SELF_RELATIVE | (spec.daclPresent ? SE_DACL_PRESENT : 0));
  // An empty owner leaves the zero offset from the cleared header, which marks the part as absent.
  // The group works the same way.
  if (!spec.owner.empty()) {
    put32(sd, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner), sd.size());
    append(sd, spec.owner);
  }
  if (!spec.group.empty()) {
    put32(sd, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group), sd.size());
    append(sd, spec.group);
  }
  // For a null DACL the present flag is set and the offset stays zero; readers tell it from a
  // missing DACL by the flag alone.
  if (!spec.daclPresent || spec.daclNull) return sd;
  const size_t acl = sd.size();
  put32(sd, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl), acl);
  sd.resize(acl + sizeof(ACL), 0);
  sd[acl] = ACL_REVISION;
  for (const AceSpec& ace : spec.aces) {
    const size_t at = sd.size();
    // Reserves the fixed eight bytes, header and mask; the SID follows directly. The entry's size
    // is filled in after the SID is appended: 8 + 12 = 20 for a SID with one subauthority.
    sd.resize(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), 0);
    sd[at] = ace.type;
    put32(sd, at + offsetof(ACCESS_ALLOWED_ACE, Mask), ace.mask);
    append(sd, ace.sid);
    put16(sd, at + 2, sd.size() - at);
  }
  // The ACL's size field has 16 bits, so a larger list would be stored with a truncated size.
  if (sd.size() - acl > 0xFFFF)
    throw Error(HRESULT_FROM_WIN32(ERROR_ALLOTTED_SPACE_EXCEEDED), "an ACL of more than 65535 bytes");
  put16(sd, acl + 2, sd.size() - acl);
  put16(sd, acl + 4, spec.aces.size());
  return sd;
}

std::vector<BYTE> MakeSelfRelativeDescriptor(std::u16string_view owner, std::u16string_view group,
                                             const std::vector<AceSpec>& aces) {
  // The DACL is present and not null here, so an empty list of entries gives an empty DACL, which
  // grants nothing, and not a null one.
  return MakeSelfRelativeDescriptor(DescriptorSpec{std::u16string(owner), std::u16string(group), true, false, aces});
}

}  // namespace qn

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          ULONG* SecurityDescriptorSize) {
  if (StringSecurityDescriptor == nullptr || SecurityDescriptor == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  if (StringSDRevision != SDDL_REVISION_1) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  qn::DescriptorSpec spec;
  if (const DWORD error = Parse(StringSecurityDescriptor, spec); error != ERROR_SUCCESS) return qn::FailWith(error);
  std::vector<BYTE> sd;
  // Callers expect a BOOL and a last error, so a qn::Error, such as the one for an oversized ACL,
  // is turned back into its Win32 code.
  try {
    sd = qn::MakeSelfRelativeDescriptor(spec);
  } catch (const qn::Error& e) {
    return qn::FailWith(qn::Win32CodeOf(e.Result()));
  }
  // The result is one LocalAlloc block that the caller releases with LocalFree. The outputs are
  // written only after everything has succeeded.
  void* buffer = LocalAlloc(LMEM_FIXED, sd.size());
  if (buffer == nullptr) return FALSE;  // LocalAlloc set the error
  std::memcpy(buffer, sd.data(), sd.size());
  *SecurityDescriptor = buffer;
  if (SecurityDescriptorSize != nullptr) *SecurityDescriptorSize = static_cast<ULONG>(sd.size());
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                          DWORD RequestedStringSDRevision,
                                                          SECURITY_INFORMATION SecurityInformation,
                                                          LPWSTR* StringSecurityDescriptor,
                                                          ULONG* StringSecurityDescriptorLen) {
  if (SecurityDescriptor == nullptr || StringSecurityDescriptor == nullptr)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  if (RequestedStringSDRevision != SDDL_REVISION_1) return qn::FailWith(ERROR_UNKNOWN_REVISION);
  // Must come before the parts are fetched: the code below follows their pointers and walks the
  // entries without checks of its own.
  if (!IsValidSecurityDescriptor(SecurityDescriptor)) return qn::FailWith(ERROR_INVALID_SECURITY_DESCR);
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorOwner(SecurityDescriptor, &owner, &defaulted);
  GetSecurityDescriptorGroup(SecurityDescriptor, &group, &defaulted);
  // When no DACL is present the call leaves dacl as it was, hence the null initialisation above.
  // The defaulted flags have no place in the text and are ignored.
  GetSecurityDescriptorDacl(SecurityDescriptor, &present, &dacl, &defaulted);
  std::u16string text;
  if ((SecurityInformation & OWNER_SECURITY_INFORMATION) && owner != nullptr) text += u"O:" + SidText(owner);
  if ((SecurityInformation & GROUP_SECURITY_INFORMATION) && group != nullptr) text += u"G:" + SidText(group);
  if ((SecurityInformation & DACL_SECURITY_INFORMATION) && present) {
    text += u"D:";
    if (dacl == nullptr) text += kNoAccessControl;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      GetAce(dacl, i, &entry);
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      // Other entry types may be laid out differently after the header, so the conversion fails
      // instead of reading a mask and SID from them.
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE && ace->Header.AceType != ACCESS_DENIED_ACE_TYPE)
        return qn::FailWith(ERROR_NOT_SUPPORTED);
      text += ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? u"(A;;" : u"(D;;";
      // The three semicolons end the rights and leave both object fields empty, as AceOf requires:
      // "(A;;CCDCLCSWRP;;;WD)".
      text += RightsText(ace->Mask) + u";;;" + SidText(&ace->SidStart) + u")";
    }
  }
  auto* buffer = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return FALSE;
  // copy() writes no terminator, so it is added by hand. The length handed back counts it too.
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  *StringSecurityDescriptor = buffer;
  if (StringSecurityDescriptorLen != nullptr) *StringSecurityDescriptorLen = static_cast<ULONG>(text.size() + 1);
  return TRUE;
}
