// The service account's rights: the logon right through the LSA, and the
// launch permission of the service's AppID, rebuilt from the current one (or
// the machine's default) with the account's entry last.
#include <optional>
#include <string>
#include <vector>

#include "AccountRights.h"
#include "CAtlException.h"
#include "CRegKey.h"
#include "ComGuard.h"
#include "ConfigFixture.h"
#include "Directory.h"
#include "ImpersonationScope.h"
#include "NtSecApi.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"
#include "ThreadIdentity.h"

namespace qn {
// For the tables' comparisons.
static bool operator==(const AceSpec& a, const AceSpec& b) {
  // Compares type, mask and SID text, the three parts the tables state. It lives in namespace qn
  // so that comparing vectors of AceSpec finds it by argument lookup.
  return a.type == b.type && a.mask == b.mask && a.sid == b.sid;
}
}  // namespace qn

namespace {

constexpr char16_t kAppIdKey[] = u"AppId\\{574AF52F-55D5-4659-A256-AEB8D522CE4D}";
constexpr char16_t kOleKey[] = u"Software\\Microsoft\\Ole";
constexpr char16_t kAccount[] = u"S-1-5-21-1-2-3-1105";
constexpr char16_t kOther[] = u"S-1-5-21-1-2-3-1106";
constexpr char16_t kSystem[] = u"S-1-5-18";
constexpr char16_t kAdministrators[] = u"S-1-5-32-544";
constexpr char16_t kInteractive[] = u"S-1-5-4";

std::vector<BYTE> Sid(const char16_t* text) {
  std::vector<BYTE> sid;
  EXPECT_TRUE(qn::SidFromText(text, sid));
  return sid;
}

// The owner and group are fixed and differ from each other, so a rebuilt descriptor that mixes
// them up is noticed.
std::vector<BYTE> Descriptor(const std::vector<qn::AceSpec>& aces) {
  return qn::MakeSelfRelativeDescriptor(kAdministrators, kSystem, aces);
}

// Returns the bytes without their type, and nothing when the key or the value cannot be read.
std::optional<std::vector<BYTE>> Value(HKEY root, const char16_t* keyPath, const char16_t* name) {
  CRegKey key;
  if (key.Open(root, keyPath, KEY_READ) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size);
  RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  return data;
}

void Write(HKEY root, const char16_t* keyPath, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  CRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(root, keyPath));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())));
}

// The DACL's entries of a self-relative descriptor, with its owner and group.
struct Entries {
  std::u16string owner, group;
  std::vector<qn::AceSpec> aces;
};
// Takes a copy because the Windows calls want a pointer to writable data. The owner, group and
// list found below point into that copy, so they are turned into text before it goes.
Entries Read(std::vector<BYTE> sd) {
  Entries entries;
  EXPECT_TRUE(RtlValidRelativeSecurityDescriptor(sd.data(), static_cast<ULONG>(sd.size()), DACL_SECURITY_INFORMATION));
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted));
  EXPECT_TRUE(GetSecurityDescriptorGroup(sd.data(), &group, &defaulted));
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  entries.owner = qn::SidToText(static_cast<BYTE*>(owner));
  entries.group = qn::SidToText(static_cast<BYTE*>(group));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    // Allowed and denied entries have the same layout, a header, a mask and then the SID, so one
    // cast serves both; the header's type keeps them apart.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    entries.aces.push_back(
        {entry->Header.AceType, entry->Mask, qn::SidToText(reinterpret_cast<BYTE*>(&entry->SidStart))});
  }
  return entries;
}

using LaunchPermission = ConfigFixture;

// In the third case the account's two entries, one allowing and one denying, both go, and a single
// allowing entry with 0x1F is put at the end. The other entries keep their order. A mask of
// exactly 0x1 is widened to 0x1F, as for kOther, while 0xB stays as it is.
TEST_F(LaunchPermission, TheAccountsEntryReplacesItsOthersAtTheEnd) {
  const std::vector<qn::AceSpec> defaults = {{ACCESS_ALLOWED_ACE_TYPE, 0x1F, kSystem},
                                             {ACCESS_ALLOWED_ACE_TYPE, 0x1F, kAdministrators},
                                             {ACCESS_ALLOWED_ACE_TYPE, 0x1F, kInteractive}};
  const struct {
    const char* what;
    // No value means that the AppID has no permission at all; an empty vector means a descriptor
    // whose list has no entries. The first falls back to the machine default, the second does not.
    std::optional<std::vector<qn::AceSpec>> own;  // the AppID's, REG_BINARY
    DWORD ownType;
    std::vector<qn::AceSpec> expected;
  } cases[] = {
      {"no own permission: the machine default",
       std::nullopt,
       REG_BINARY,
       {defaults[0], defaults[1], defaults[2], {ACCESS_ALLOWED_ACE_TYPE, 0x1F, kAccount}}},
      {"an own permission of another type: the machine default",
       std::vector<qn::AceSpec>{},
       REG_SZ,
       {defaults[0], defaults[1], defaults[2], {ACCESS_ALLOWED_ACE_TYPE, 0x1F, kAccount}}},
      {"the account listed twice, masks and kinds kept, execute only widened",
       std::vector<qn::AceSpec>{{ACCESS_ALLOWED_ACE_TYPE, 0x3, kAccount},
                                {ACCESS_DENIED_ACE_TYPE, 0x1, kOther},
                                {ACCESS_DENIED_ACE_TYPE, 0x1F, kAccount},
                                {ACCESS_ALLOWED_ACE_TYPE, 0xB, kSystem}},
       REG_BINARY,
       {{ACCESS_DENIED_ACE_TYPE, 0x1F, kOther},
        {ACCESS_ALLOWED_ACE_TYPE, 0xB, kSystem},
        {ACCESS_ALLOWED_ACE_TYPE, 0x1F, kAccount}}},
      {"an empty list", std::vector<qn::AceSpec>{}, REG_BINARY, {{ACCESS_ALLOWED_ACE_TYPE, 0x1F, kAccount}}},
  };
  const std::optional<std::vector<BYTE>> machineDefault =
      Value(HKEY_LOCAL_MACHINE, kOleKey, u"DefaultLaunchPermission");
  ASSERT_TRUE(machineDefault.has_value());
  // The expected lists are built from these defaults, so the cases mean nothing unless the
  // machine's real default matches them.
  ASSERT_EQ(defaults, Read(*machineDefault).aces);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRegKey classes;
    ASSERT_EQ(ERROR_SUCCESS, classes.Open(HKEY_CLASSES_ROOT, u"AppId"));
    // Clears what the case before wrote, so that the first kind of case really starts without a
    // permission. The result is not checked, since the key may not exist.
    classes.RecurseDeleteKey(u"{574AF52F-55D5-4659-A256-AEB8D522CE4D}");
    if (c.own) {
      const std::vector<BYTE> own = Descriptor(*c.own);
      Write(HKEY_CLASSES_ROOT, kAppIdKey, u"LaunchPermission", c.ownType, own);
    }
    AddLaunchPermission(Sid(kAccount));
    const std::optional<std::vector<BYTE>> first = Value(HKEY_CLASSES_ROOT, kAppIdKey, u"LaunchPermission");
    ASSERT_TRUE(first.has_value());
    const Entries entries = Read(*first);
    // Picks the descriptor the new one must be based on: the AppID's own if it was stored as
    // REG_BINARY, otherwise the machine default. Owner and group have to be carried over from it.
    const Entries source = Read(c.own && c.ownType == REG_BINARY ? Descriptor(*c.own) : *machineDefault);
    EXPECT_EQ(c.expected, entries.aces);
    EXPECT_EQ(source.owner, entries.owner);
    EXPECT_EQ(source.group, entries.group);
    // Adding the account again replaces its entry with an equal one at the same place, so the
    // stored bytes must not change.
    AddLaunchPermission(Sid(kAccount));
    EXPECT_EQ(first, Value(HKEY_CLASSES_ROOT, kAppIdKey, u"LaunchPermission"));
  }
  // The machine default serves as a source only; writing to it would change the permission of
  // other applications.
  EXPECT_EQ(machineDefault, Value(HKEY_LOCAL_MACHINE, kOleKey, u"DefaultLaunchPermission"));
}

// Malformed descriptors or SIDs are refused with nothing written.
TEST_F(LaunchPermission, MalformedDescriptorsAndSidsAreRefused) {
  const std::vector<BYTE> sound = Descriptor({{ACCESS_ALLOWED_ACE_TYPE, 0x1F, kSystem}});
  // The offset of the list in the descriptor. The owner S-1-5-32-544 has two sub-authorities and
  // takes 8 + 2 * 4 = 16 bytes, the group S-1-5-18 has one and takes 12, so the list starts at 48.
  constexpr size_t kAcl = 20 + 16 + 12;  // header, owner, group
  // Overwrites bytes in place and leaves the length alone, so each case damages a single field of
  // an otherwise sound descriptor.
  auto with = [&](size_t at, std::vector<BYTE> bytes) {
    std::vector<BYTE> sd = sound;
    std::copy(bytes.begin(), bytes.end(), sd.begin() + at);
    return sd;
  };
  std::vector<BYTE> truncated = sound;
  // The list claims 28 bytes, 8 for its header and 20 for one entry, but only 24 are left after
  // the cut.
  truncated.resize(sound.size() - 4);
  std::vector<BYTE> noDacl = sound;
  // The control word is stored low byte first, so these two bytes give 0x8000. The flag that says
  // a DACL is present is cleared, while the offset and the list itself stay.
  noDacl[2] = 0;  // control: self-relative only
  noDacl[3] = 0x80;
  // Offset 16 holds the list's position. Within the list, +4 is the entry count and +8 the first
  // entry; in that entry, +2 is its size and +9 the number of sub-authorities in its SID. So 0x40
  // claims 64 bytes for an entry of 20, and a count of 16 exceeds the 15 a SID may have.
  const struct {
    const char* what;
    std::vector<BYTE> descriptor;
    std::vector<BYTE> sid;
    HRESULT expected;
  } cases[] = {
      {"shorter than its list", truncated, Sid(kAccount), HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"list offset outside", with(16, {0xF0, 0, 0, 0}), Sid(kAccount),
       HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"entry larger than the list", with(kAcl + 8 + 2, {0x40, 0}), Sid(kAccount),
       HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"more entries than it holds", with(kAcl + 4, {2, 0}), Sid(kAccount),
       HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"an entry's SID with 15+ parts", with(kAcl + 8 + 9, {16}), Sid(kAccount),
       HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"a header that is not one", {1, 0, 4, 0x80}, Sid(kAccount), HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
      {"no DACL", noDacl, Sid(kAccount), HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
      {"an invalid SID", sound, {1, 16, 0, 0, 0, 0, 0, 5}, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(HKEY_CLASSES_ROOT, kAppIdKey, u"LaunchPermission", REG_BINARY, c.descriptor);
    // ComGuard turns the thrown error into a result that can be compared.
    EXPECT_EQ(c.expected, qn::ComGuard([&] { AddLaunchPermission(c.sid); }));
    // The refusal has to come before any write, so the stored value is still the malformed one,
    // byte for byte.
    EXPECT_EQ(c.descriptor, Value(HKEY_CLASSES_ROOT, kAppIdKey, u"LaunchPermission"));
  }
}

TEST_F(LaunchPermission, TheLogonRightIsReadWhateverItsCaseAndGrantedByAnAdministrator) {
  const std::vector<BYTE> none = Sid(u"S-1-5-21-1-2-3-2001");
  const std::vector<BYTE> other = Sid(u"S-1-5-21-1-2-3-2002");
  const std::vector<BYTE> lowerCase = Sid(u"S-1-5-21-1-2-3-2003");
  // Writes a right straight into the LSA, bypassing the functions under test, so that its spelling
  // can be chosen freely. The text is taken by value because the LSA structure wants a writable
  // buffer.
  auto add = [](const std::vector<BYTE>& sid, std::u16string right) {
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy));
    // Lengths are in bytes, the first without the closing NUL and the second with it: the 17
    // characters of SeBatchLogonRight give 34 and 36.
    LSA_UNICODE_STRING text{static_cast<USHORT>(right.size() * 2), static_cast<USHORT>(right.size() * 2 + 2),
                            right.data()};
    ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, const_cast<BYTE*>(sid.data()), &text, 1));
    LsaClose(policy);
  };
  add(other, u"SeBatchLogonRight");
  add(lowerCase, u"seservicelogonright");
  EXPECT_FALSE(HasServiceLogonRight(none));
  // Holding some other logon right must not count as holding the service one.
  EXPECT_FALSE(HasServiceLogonRight(other));
  EXPECT_TRUE(HasServiceLogonRight(lowerCase));
  GrantServiceLogonRight(none);
  EXPECT_TRUE(HasServiceLogonRight(none));
  // The account is created before the impersonation below, while the thread still acts as the
  // administrator.
  qn::Directory::Open().AddAccount({.samAccountName = u"plain-user"}, u"Plain-Password-1");
  // From here to the end of the test the thread acts as the plain user, so anything that needs the
  // administrator has to come earlier.
  qn::ImpersonationScope asUser(qn::ThreadIdentity::FromAccount(u"TARVEL\\plain-user"));
  EXPECT_EQ(E_ACCESSDENIED, qn::ComGuard([&] { GrantServiceLogonRight(other); }));
}

}  // namespace
