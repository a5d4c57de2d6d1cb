/*
 * Tests the account rights calls of the LSA policy API: adding, listing and removing rights, the
 * mode of the stored file, refused calls and the access a caller needs. The helpers carry data
 * into and out of the API's shapes: Sid turns an account name into binary form, Right wraps a
 * string, Open yields a policy handle and Rights copies the enumerated names out. The tests work
 * inside the fixture's scoped machine root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ImpersonationScope.h"
#include "NtSecApi.h"
#include "ScopedMachineRoot.h"
#include "ThreadIdentity.h"

namespace {

// Goes from the account name to SID text and from there to bytes, so the result matches the text
// that AccountHasRight is given below.
std::vector<BYTE> Sid(std::u16string_view account) {
  std::vector<BYTE> sid;
  EXPECT_TRUE(qn::SidFromText(qn::ThreadIdentity::SidForAccount(account), sid));
  return sid;
}

// Lengths count bytes and MaximumLength includes the NUL: the 19 characters of SeServiceLogonRight
// give 38 and 40. Buffer points into name, which must outlive the result.
LSA_UNICODE_STRING Right(std::u16string& name) {
  return LSA_UNICODE_STRING{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2 + 2),
                            name.data()};
}

LSA_HANDLE Open(ACCESS_MASK access, NTSTATUS expected = STATUS_SUCCESS) {
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE handle = nullptr;
  EXPECT_EQ(expected, LsaOpenPolicy(nullptr, &attributes, access, &handle));
  return handle;
}

// The account's rights, or the status that said there are none.
std::vector<std::u16string> Rights(LSA_HANDLE policy, std::vector<BYTE>& sid, NTSTATUS* status = nullptr) {
  PLSA_UNICODE_STRING rights = nullptr;
  ULONG count = 0;
  const NTSTATUS result = LsaEnumerateAccountRights(policy, sid.data(), &rights, &count);
  if (status) *status = result;
  std::vector<std::u16string> names;
  // Length is in bytes, hence the division. The names are copied before the buffer is freed.
  for (ULONG i = 0; i < count; ++i) names.emplace_back(rights[i].Buffer, rights[i].Length / 2);
  if (rights) LsaFreeMemory(rights);
  return names;
}

class LsaPolicyTest : public ::testing::Test {
 protected:
  qn::test::ScopedMachineRoot m_root{"lsa"};
};

TEST_F(LsaPolicyTest, AnAdministratorAddsEnumeratesAndRemovesRights) {
  LSA_HANDLE policy = Open(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT);
  std::vector<BYTE> svc = Sid(u"TARVEL\\svc");
  NTSTATUS status = 0;
  EXPECT_TRUE(Rights(policy, svc, &status).empty());
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, status);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, LsaNtStatusToWinError(status));

  // The lower-case name is accepted and comes back as SeBatchLogonRight, ahead of the right listed
  // first in the call.
  std::u16string logon = u"SeServiceLogonRight", batch = u"sebatchlogonright";
  LSA_UNICODE_STRING both[] = {Right(logon), Right(batch)};
  ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, svc.data(), both, 2));
  ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, svc.data(), both, 1));  // again: no change
  EXPECT_EQ((std::vector<std::u16string>{u"SeBatchLogonRight", u"SeServiceLogonRight"}), Rights(policy, svc));
  EXPECT_TRUE(qn::AccountHasRight(qn::ThreadIdentity::SidForAccount(u"TARVEL\\svc"), u"SeServiceLogonRight"));

  LSA_UNICODE_STRING batchOnly[] = {Right(batch)};
  ASSERT_EQ(STATUS_SUCCESS, LsaRemoveAccountRights(policy, svc.data(), FALSE, batchOnly, 1));
  EXPECT_EQ((std::vector<std::u16string>{u"SeServiceLogonRight"}), Rights(policy, svc));
  // Puts the second right back so that the removal of all rights has two to remove. That call
  // passes TRUE and needs no list.
  ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, svc.data(), batchOnly, 1));
  ASSERT_EQ(STATUS_SUCCESS, LsaRemoveAccountRights(policy, svc.data(), TRUE, nullptr, 0));
  EXPECT_TRUE(Rights(policy, svc, &status).empty());
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, status);
  EXPECT_FALSE(qn::AccountHasRight(qn::ThreadIdentity::SidForAccount(u"TARVEL\\svc"), u"SeServiceLogonRight"));
  EXPECT_EQ(STATUS_SUCCESS, LsaClose(policy));
}

TEST_F(LsaPolicyTest, OnlyTheRootsOwnUserMayWriteTheRightsWhateverTheUmask) {
  LSA_HANDLE policy = Open(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT);
  std::vector<BYTE> svc = Sid(u"TARVEL\\svc");
  std::u16string logon = u"SeServiceLogonRight";
  LSA_UNICODE_STRING right[] = {Right(logon)};
  // With no mask the file shows the mode the code itself gives it, expected to be 0644. umask is
  // process-wide, so it is restored before the assertion, which would leave the test early on
  // failure.
  const mode_t before = umask(0);
  const NTSTATUS added = LsaAddAccountRights(policy, svc.data(), right, 1);
  umask(before);
  ASSERT_EQ(STATUS_SUCCESS, added);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            fs::status(m_root.Path() / "security" / "rights").permissions());
  EXPECT_EQ(STATUS_SUCCESS, LsaClose(policy));
}

TEST_F(LsaPolicyTest, BadCallsChangeNothing) {
  LSA_HANDLE policy = Open(POLICY_ALL_ACCESS);
  std::vector<BYTE> svc = Sid(u"TARVEL\\svc");
  // Laid out correctly for one sub-authority, 12 bytes long, except for revision 9 in place of 1.
  std::vector<BYTE> invalid = {9, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0};
  std::u16string logon = u"SeServiceLogonRight", unknown = u"SeFlyingRight";
  // One known and one unknown name: a count of 2 takes both, a count of 1 the known one alone, and
  // mixed + 1 starts at the unknown one.
  LSA_UNICODE_STRING mixed[] = {Right(logon), Right(unknown)};
  struct Case {
    const char* name;
    NTSTATUS status;
    NTSTATUS expected;
  };
  // The calls run here, in order, while the array is filled; the loop just compares. The empty
  // rights list afterwards shows that the known right in the mixed call was not stored either.
  const Case cases[] = {
      {"unknown right", LsaAddAccountRights(policy, svc.data(), mixed, 2), STATUS_NO_SUCH_PRIVILEGE},
      {"no rights", LsaAddAccountRights(policy, svc.data(), mixed, 0), STATUS_INVALID_PARAMETER},
      {"invalid SID", LsaAddAccountRights(policy, invalid.data(), mixed, 1), STATUS_INVALID_PARAMETER},
      {"null SID", LsaAddAccountRights(policy, nullptr, mixed, 1), STATUS_INVALID_PARAMETER},
      {"bad handle", LsaAddAccountRights(reinterpret_cast<LSA_HANDLE>(8), svc.data(), mixed, 1), STATUS_INVALID_HANDLE},
      {"remove unknown", LsaRemoveAccountRights(policy, svc.data(), FALSE, mixed + 1, 1), STATUS_NO_SUCH_PRIVILEGE},
      {"another computer",
       [] {
         std::u16string other = u"OTHER";
         LSA_UNICODE_STRING name = Right(other);
         LSA_OBJECT_ATTRIBUTES attributes{};
         LSA_HANDLE handle = nullptr;
         return LsaOpenPolicy(&name, &attributes, POLICY_LOOKUP_NAMES, &handle);
       }(),
       STATUS_RPC_SERVER_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.status);
  }
  EXPECT_TRUE(Rights(policy, svc).empty());
  EXPECT_EQ(ERROR_NO_SUCH_PRIVILEGE, LsaNtStatusToWinError(STATUS_NO_SUCH_PRIVILEGE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, LsaNtStatusToWinError(STATUS_ACCESS_DENIED));
  EXPECT_EQ(STATUS_SUCCESS, LsaClose(policy));
  EXPECT_EQ(STATUS_INVALID_HANDLE, LsaClose(policy));
}

TEST_F(LsaPolicyTest, OnlyAdministratorsChangeRights) {
  std::vector<BYTE> svc = Sid(u"TARVEL\\svc");
  std::u16string logon = u"SeServiceLogonRight";
  LSA_UNICODE_STRING rights[] = {Right(logon)};
  LSA_HANDLE admin = Open(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT);
  ASSERT_EQ(STATUS_SUCCESS, LsaAddAccountRights(admin, svc.data(), rights, 1));

  // Lasts to the end of the test, so everything below runs as this user. Opening for writing is
  // refused at once; a lookup handle is granted but its changes are refused, and the listing shows
  // the right still in place.
  const qn::ImpersonationScope asMallory(qn::ThreadIdentity::FromAccount(u"TARVEL\\mallory"));
  EXPECT_EQ(nullptr, Open(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, STATUS_ACCESS_DENIED));
  LSA_HANDLE reader = Open(POLICY_LOOKUP_NAMES);
  EXPECT_EQ(STATUS_ACCESS_DENIED, LsaAddAccountRights(reader, svc.data(), rights, 1));
  EXPECT_EQ(STATUS_ACCESS_DENIED, LsaRemoveAccountRights(reader, svc.data(), TRUE, nullptr, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"SeServiceLogonRight"}), Rights(reader, svc));
  LsaClose(reader);
  LsaClose(admin);
}

}  // namespace
