// Security descriptors and ACLs in Windows' layout: built absolute, made
// self-relative, read back; the errors Windows gives for what does not fit.
#include <gtest/gtest.h>

#include <vector>

#include "LastError.h"
#include "LastErrorOf.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"

namespace {

// A text that does not parse is recorded as a failure without stopping the test, and the vector
// comes back as SidFromText left it.
std::vector<BYTE> Sid(const char16_t* text) {
  std::vector<BYTE> sid;
  EXPECT_TRUE(qn::SidFromText(text, sid));
  return sid;
}

TEST(SecurityDescriptor, AnAbsoluteDescriptorBecomesSelfRelativeWithItsPartsInOrder) {
  // A binary SID takes 8 bytes and 4 for each sub-authority, so these are 12, 16 and 28 bytes
  // long. The sizes below build on that.
  std::vector<BYTE> system = Sid(u"S-1-5-18"), admins = Sid(u"S-1-5-32-544"), user = Sid(u"S-1-5-21-1-2-3-1105");
  // DWORD elements keep the list aligned to four bytes, which a plain byte array would not
  // promise.
  std::vector<DWORD> buffer(80 / 4);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_TRUE(InitializeAcl(acl, 80, ACL_REVISION));
  // An entry is a 4-byte header, a 4-byte mask and the SID: 8 + 28 = 36 bytes here and 8 + 16 = 24
  // for the next one. Entries are appended, so the order of the calls is the order read back
  // below.
  EXPECT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, 0x1, user.data()));
  EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1F, admins.data()));
  // 8 + 36 + 24 in use: an entry of 20 more bytes does not fit.
  EXPECT_EQ(DWORD{ERROR_ALLOTTED_SPACE_EXCEEDED},
            LastErrorOf(AddAccessAllowedAce(acl, ACL_REVISION, 1, system.data())));
  // The missing SID is what gets reported, although only 12 bytes are left in the list.
  EXPECT_EQ(DWORD{ERROR_INVALID_SID}, LastErrorOf(AddAccessAllowedAce(acl, ACL_REVISION, 1, nullptr)));
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(acl, &size, sizeof size, AclSizeInformation));
  EXPECT_EQ(2u, size.AceCount);
  EXPECT_EQ(8u + 36u + 24u, size.AclBytesInUse);
  EXPECT_EQ(80u - size.AclBytesInUse, size.AclBytesFree);

  SECURITY_DESCRIPTOR absolute{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  // TRUE marks the owner as defaulted. The group gets FALSE, so the header check and the getters
  // below can tell the two flags apart.
  ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, admins.data(), TRUE));
  ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute, system.data(), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE));
  EXPECT_TRUE(IsValidSecurityDescriptor(&absolute));
  DWORD length = 0;
  // A first call without a buffer only asks for the size, which it leaves in length for the
  // allocation that follows.
  EXPECT_EQ(DWORD{ERROR_INSUFFICIENT_BUFFER}, LastErrorOf(MakeSelfRelativeSD(&absolute, nullptr, &length)));
  // The list counts with its full 80 bytes, not the 68 in use. With the 20-byte header and the two
  // SIDs that makes 128.
  EXPECT_EQ(20u + 80u + 16u + 12u, length);
  std::vector<BYTE> relative(length);
  ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
  EXPECT_EQ(length, GetSecurityDescriptorLength(relative.data()));
  EXPECT_TRUE(RtlValidRelativeSecurityDescriptor(relative.data(), length, DACL_SECURITY_INFORMATION));
  // The group's SID fills bytes 116 to 127, so a length of 127 cuts off its last byte.
  EXPECT_FALSE(RtlValidRelativeSecurityDescriptor(relative.data(), length - 1, 0));
  // Header: revision 1, self-relative with its DACL and a defaulted owner;
  // the DACL, then the owner, then the group.
  const std::vector<BYTE> header = {1, 0, 0x05, 0x80, 100, 0, 0, 0, 116, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  // The control word 0x8005 is 0x8000 (self-relative), 0x4 (DACL present) and 0x1 (owner
  // defaulted), low byte first. The offsets follow in the order owner, group, SACL, DACL: the DACL
  // starts at 20, the owner at 20 + 80 = 100, the group at 100 + 16 = 116, and 0 means no SACL.
  EXPECT_EQ(header, std::vector<BYTE>(relative.begin(), relative.begin() + 20));

  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(relative.data(), &owner, &defaulted));
  EXPECT_TRUE(defaulted);
  EXPECT_TRUE(EqualSid(owner, admins.data()));
  ASSERT_TRUE(GetSecurityDescriptorGroup(relative.data(), &group, &defaulted));
  EXPECT_FALSE(defaulted);
  EXPECT_TRUE(EqualSid(group, system.data()));
  ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  const struct {
    BYTE type;
    DWORD mask;
    const std::vector<BYTE>* sid;
  } expected[] = {{ACCESS_DENIED_ACE_TYPE, 0x1, &user}, {ACCESS_ALLOWED_ACE_TYPE, 0x1F, &admins}};
  for (DWORD i = 0; i < 2; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    // Allowed and denied entries share one layout, so a single cast reads both kinds.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(expected[i].type, ace->Header.AceType);
    EXPECT_EQ(expected[i].mask, ace->Mask);
    EXPECT_TRUE(EqualSid(&ace->SidStart, const_cast<BYTE*>(expected[i].sid->data())));
  }
  void* none = nullptr;
  // Indexes count from 0, so 2 is the first one past the two entries.
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, LastErrorOf(GetAce(dacl, 2, &none)));
  // A self-relative descriptor is not changed in place.
  EXPECT_EQ(DWORD{ERROR_INVALID_SECURITY_DESCR},
            LastErrorOf(SetSecurityDescriptorDacl(relative.data(), FALSE, nullptr, 0)));
}

TEST(SecurityDescriptor, MalformedListsAreInvalid) {
  const struct {
    const char* what;
    // Bytes 2 and 3 hold the list's size and bytes 4 and 5 its entry count, low byte first. An
    // entry starts at byte 8 with its type, its flags and a two-byte size.
    std::vector<BYTE> acl;
    bool valid;
  } cases[] = {
      {"empty", {2, 0, 8, 0, 0, 0, 0, 0}, true},
      {"revision 1", {1, 0, 8, 0, 0, 0, 0, 0}, false},
      {"an entry it does not hold", {2, 0, 8, 0, 1, 0, 0, 0}, false},
      {"an entry of size 0", {2, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"an entry of another kind", {2, 0, 12, 0, 1, 0, 0, 0, 9, 0, 4, 0}, true},
      {"an access entry without its SID", {2, 0, 16, 0, 1, 0, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0}, false},
      {"smaller than its header", {2, 0, 4, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // IsValidAcl takes a non-const pointer, so it gets a copy of the const case.
    std::vector<BYTE> acl = c.acl;
    EXPECT_EQ(c.valid, IsValidAcl(reinterpret_cast<PACL>(acl.data())) != FALSE);
  }
  EXPECT_EQ(12u, GetSidLengthRequired(1));
  ACL acl{};
  EXPECT_EQ(DWORD{ERROR_INSUFFICIENT_BUFFER}, LastErrorOf(InitializeAcl(&acl, 4, ACL_REVISION)));
  // Eight bytes are enough for the header, so the refusal here can only come from the revision.
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, LastErrorOf(InitializeAcl(&acl, 8, 1)));
  SECURITY_DESCRIPTOR sd{};
  EXPECT_EQ(DWORD{ERROR_UNKNOWN_REVISION}, LastErrorOf(InitializeSecurityDescriptor(&sd, 2)));
}

}  // namespace
