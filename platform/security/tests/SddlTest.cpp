// Security descriptors in text form: to Windows' self-relative layout and
// back, with the names of well-known SIDs and rights, and the text refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LastError.h"
#include "LastErrorOf.h"
#include "Sddl.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"

namespace {

constexpr SECURITY_INFORMATION kAll =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Parses text and copies the result, so callers have nothing to free. An empty vector means that
// the conversion failed, since a descriptor has at least its 20-byte header.
std::vector<BYTE> Binary(const char16_t* text) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, &size))
      << GetLastError();
  if (sd == nullptr) return {};
  std::vector<BYTE> bytes(static_cast<BYTE*>(sd), static_cast<BYTE*>(sd) + size);
  LocalFree(sd);
  return bytes;
}

// Returns ? on failure, which matches no expected text here. The reported length counts the NUL,
// one more than the string's size.
std::u16string Text(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION information = kAll) {
  LPWSTR text = nullptr;
  ULONG length = 0;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, &length))
      << GetLastError();
  if (text == nullptr) return u"?";
  std::u16string result(text);
  EXPECT_EQ(result.size() + 1, length);
  LocalFree(text);
  return result;
}

TEST(Sddl, TextBecomesTheSelfRelativeLayout) {
  // The offsets add up: owner 20 + 16 = 36, group 36 + 12 = 48, and the list's 68 bytes are its
  // 8-byte header plus entries of 36 and 24. An entry is 8 bytes and its SID, so five
  // sub-authorities give 8 + 28. The whole comes to 116 bytes.
  const std::vector<BYTE> expected = {
      // Header: revision 1, self-relative with a DACL; owner at 20, group at 36, DACL at 48.
      1, 0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,
      // Owner S-1-5-32-544, group S-1-5-18.
      1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
      // ACL revision 2, 68 bytes, two entries.
      2, 0, 68, 0, 2, 0, 0, 0,
      // Deny COM's execute right to S-1-5-21-1-2-3-1105, then allow 0x1F to S-1-5-32-544.
      1, 0, 36, 0, 1, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x51, 0x04, 0,
      0, 0, 0, 24, 0, 0x1F, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  // CC, DC, LC, SW and RP are the bits 1, 2, 4, 8 and 16, which together make 0x1F.
  std::vector<BYTE> sd = Binary(u"O:BAG:SYD:(D;;CC;;;S-1-5-21-1-2-3-1105)(A;;CCDCLCSWRP;;;BA)");
  EXPECT_EQ(expected, sd);
  EXPECT_TRUE(RtlValidRelativeSecurityDescriptor(sd.data(), static_cast<ULONG>(sd.size()), kAll));
  EXPECT_EQ(sd.size(), GetSecurityDescriptorLength(sd.data()));
}

TEST(Sddl, TextComesBackInItsOwnForm) {
  // back is the form the writer settles on: group before DACL whatever the input order, short
  // names for well-known SIDs, and rights as names in a fixed order if names cover all bits. 0x3
  // thus becomes CCDC, while 0x1000001 stays a number and RCSD turns into SDRC.
  const struct {
    const char16_t* text;
    const char16_t* back;
  } cases[] = {
      {u"O:BAG:SYD:(D;;CC;;;S-1-5-21-1-2-3-1105)(A;;CCDCLCSWRP;;;BA)",
       u"O:BAG:SYD:(D;;CC;;;S-1-5-21-1-2-3-1105)(A;;CCDCLCSWRP;;;BA)"},
      // Parts in any order, SIDs as text, rights in hexadecimal.
      {u"D:(A;;0x1F;;;S-1-1-0)(A;;0x3;;;S-1-5-4)G:S-1-5-32-545", u"G:BUD:(A;;CCDCLCSWRP;;;WD)(A;;CCDC;;;IU)"},
      {u"O:S-1-5-18", u"O:SY"},
      {u"D:(A;;CC;;;S-1-5-10)", u"D:(A;;CC;;;PS)"},
      // Rights without a name for every bit stay a number.
      {u"D:(A;;0x1000001;;;AU)(D;;GAGR;;;NU)", u"D:(A;;0x1000001;;;AU)(D;;GAGR;;;NU)"},
      {u"D:(A;;RCSDWDWOGXGW;;;SU)(A;;0x0;;;LS)", u"D:(A;;SDRCWDWOGXGW;;;SU)(A;;0x0;;;LS)"},
      // An empty DACL lets no one in; a null one lets everyone in.
      {u"D:", u"D:"},
      {u"D:NO_ACCESS_CONTROL", u"D:NO_ACCESS_CONTROL"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    std::vector<BYTE> sd = Binary(c.text);
    ASSERT_FALSE(sd.empty());
    EXPECT_EQ(c.back, Text(sd.data()));
    // Both texts must give the same bytes, so the layout does not depend on the order of parts or
    // the spelling of rights.
    EXPECT_EQ(sd, Binary(c.back));
  }
}

TEST(Sddl, OnlyThePartsAskedForAreWritten) {
  std::vector<BYTE> sd = Binary(u"O:BAG:SYD:(A;;CC;;;IU)");
  EXPECT_EQ(u"D:(A;;CC;;;IU)", Text(sd.data(), DACL_SECURITY_INFORMATION));
  EXPECT_EQ(u"O:BAG:SY", Text(sd.data(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION));
  // A descriptor without a DACL has none to write.
  std::vector<BYTE> ownerOnly = Binary(u"O:BA");
  // Asks for all three parts; those the descriptor lacks are left out instead of failing.
  EXPECT_EQ(u"O:BA", Text(ownerOnly.data()));
}

TEST(Sddl, AnAbsoluteDescriptorIsWrittenToo) {
  std::vector<BYTE> admins = Binary(u"O:BA"), system = Binary(u"O:SY");
  // In a descriptor that holds an owner alone, the SID follows the 20-byte header. The pointers
  // lead into the two vectors, so these must stay alive.
  PSID adminsSid = admins.data() + 20, systemSid = system.data() + 20;
  // DWORD elements align the list. It needs 8 bytes of header, 20 for the SYSTEM entry and 24 for
  // the administrators, 52 of the 64.
  std::vector<DWORD> buffer(64 / 4);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_TRUE(InitializeAcl(acl, 64, ACL_REVISION));
  ASSERT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, 0x2, systemSid));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1, adminsSid));
  SECURITY_DESCRIPTOR absolute{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, adminsSid, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE));
  EXPECT_EQ(u"O:BAD:(D;;DC;;;SY)(A;;CC;;;BA)", Text(&absolute));
}

TEST(Sddl, WhatIsNoDescriptorIsRefused) {
  // A bad owner or group SID reports ERROR_INVALID_SID, but a bad SID inside an entry, like XX,
  // counts as a malformed entry and reports ERROR_INVALID_PARAMETER. 0x1FFFFFFFF needs 33 bits and
  // does not fit the 32-bit access mask.
  const struct {
    const char16_t* text;
    DWORD error;
  } cases[] = {
      {u"X:BA", ERROR_INVALID_PARAMETER},
      {u"O:BAO:SY", ERROR_INVALID_PARAMETER},
      {u"O:", ERROR_INVALID_SID},
      {u"O:XX", ERROR_INVALID_SID},
      {u"G:S-1-x", ERROR_INVALID_SID},
      {u"O:BAG", ERROR_INVALID_SID},
      {u"D:(A;;CC;;;SY", ERROR_INVALID_PARAMETER},
      {u"D:(A;;CC;;;SY)x", ERROR_INVALID_PARAMETER},
      {u"D:(Z;;CC;;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;CI;CC;;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;QQ;;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;;;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;0x1FFFFFFFF;;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;CC;;SY)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;CC;;;XX)", ERROR_INVALID_PARAMETER},
      {u"D:P(A;;CC;;;SY)", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Starts null so that the check after the call shows that a refusal hands out no descriptor.
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(c.error,
              LastErrorOf(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, SDDL_REVISION_1, &sd, nullptr)));
    EXPECT_EQ(nullptr, sd);
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_EQ(DWORD{ERROR_UNKNOWN_REVISION},
            LastErrorOf(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"O:BA", 2, &sd, nullptr)));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER},
            LastErrorOf(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &sd, nullptr)));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, LastErrorOf(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                                u"O:BA", SDDL_REVISION_1, nullptr, nullptr)));

  std::vector<BYTE> valid = Binary(u"O:BAD:(A;;CC;;;SY)");
  // Shared by the four refused calls below; it must still be null at the end.
  LPWSTR text = nullptr;
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, LastErrorOf(ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                                nullptr, SDDL_REVISION_1, kAll, &text, nullptr)));
  EXPECT_EQ(DWORD{ERROR_UNKNOWN_REVISION},
            LastErrorOf(ConvertSecurityDescriptorToStringSecurityDescriptorW(valid.data(), 2, kAll, &text, nullptr)));
  // Works on a copy, so that valid stays usable for the next case; byte 0 is the descriptor's
  // revision.
  std::vector<BYTE> badRevision = valid;
  badRevision[0] = 2;
  EXPECT_EQ(DWORD{ERROR_INVALID_SECURITY_DESCR}, LastErrorOf(ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                                     badRevision.data(), SDDL_REVISION_1, kAll, &text, nullptr)));
  // 20 header bytes, 16 for the owner SID and 8 for the list header lead to offset 44, the first
  // byte of the entry.
  std::vector<BYTE> otherEntry = valid;
  otherEntry[20 + 16 + 8] = 2;  // the entry's type: an audit entry
  EXPECT_EQ(DWORD{ERROR_NOT_SUPPORTED}, LastErrorOf(ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                            otherEntry.data(), SDDL_REVISION_1, kAll, &text, nullptr)));
  EXPECT_EQ(nullptr, text);
}

}  // namespace
