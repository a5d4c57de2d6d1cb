// The service's MAPI profile through the control: made, named, saved and
// deleted in the service account's profiles whoever calls, and the mail
// sessions and processor snapshots the control hands out.
#include <regex>
#include <string>

#include "CTarvelControl.h"
#include "ImpersonationScope.h"
#include "MapiCode.h"
#include "ServiceOrganisationTest.h"
#include "SettingsTree.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

using qn::service::testing::ReadSettingsTree;

// The tests compare three views of a profile: the name the control holds, the name in the saved
// settings, and the profiles the organisation keeps for each account.
class ProfileTest : public ServiceOrganisationTest {
 protected:
  std::u16string ProfileName() {
    CComBSTR name;
    EXPECT_EQ(S_OK, m_control->get_ProfileName(&name));
    return std::u16string(name.View());
  }
  // Reads the settings directly, past the control, so that a name merely held in memory is not
  // taken for a saved one. The bracketed results make a failed comparison tell whether the tree or
  // the value was missing.
  static std::u16string SavedProfileName() {
    qn::RegTreeSnapshot tree;
    if (ReadSettingsTree(tree) != ERROR_SUCCESS) return u"<no tree>";
    const auto* value = tree.FindValue(u"ProfileName");
    if (!value) return u"<none>";
    // The size is in bytes and includes the terminating null: "Saved" takes 12 bytes, and 12 / 2 -
    // 1 gives its 5 characters.
    return std::u16string(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2 - 1);
  }
  static bool HasProfile(const char16_t* account, const std::u16string& name) {
    return Organisation()->FindProfile(account, name).has_value();
  }
};

TEST_F(ProfileTest, CreateProfileMakesANewProfileOfTheServiceAccountWhoeverCalls) {
  std::u16string first, second;
  {
    // The impersonation ends with this block, so the checks below run under the test's own
    // identity again.
    qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(kAdministrator));
    ASSERT_EQ(S_OK, m_control->CreateProfile());
    first = ProfileName();
    ASSERT_EQ(S_OK, m_control->CreateProfile());
    second = ProfileName();
  }
  const std::regex pattern("Quenmar TV \\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(qn::ToUtf8(first), pattern)) << qn::ToUtf8(first);
  EXPECT_TRUE(std::regex_match(qn::ToUtf8(second), pattern)) << qn::ToUtf8(second);
  EXPECT_NE(first, second);
  // Both stay, in the service account's profiles only; the last is saved.
  for (const auto& name : {first, second}) {
    EXPECT_TRUE(HasProfile(kServiceAccount, name));
    EXPECT_FALSE(HasProfile(kAdministrator, name));
  }
  EXPECT_EQ(second, SavedProfileName());
}

TEST_F(ProfileTest, WhileVolatileCreateProfileSavesNothing) {
  // A known name is saved first, so that "nothing saved" can be told from "a new name saved".
  ASSERT_EQ(S_OK, m_control->put_ProfileName(Text(u"Saved profile")));
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_TRUE));
  ASSERT_EQ(S_OK, m_control->CreateProfile());
  const std::u16string created = ProfileName();
  EXPECT_NE(u"Saved profile", created);
  EXPECT_TRUE(HasProfile(kServiceAccount, created));
  EXPECT_EQ(u"Saved profile", SavedProfileName());
  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_FALSE));
  // Leaving volatile mode brings back the saved name in place of the created one.
  EXPECT_EQ(u"Saved profile", ProfileName());
}

TEST_F(ProfileTest, ASessionOpensTheServiceAccountsMailboxUntilTheProfileIsDeleted) {
  ASSERT_EQ(S_OK, m_control->CreateProfile());
  const std::u16string name = ProfileName();
  {
    // The session is asked for as administrator, yet the mailbox it opens must be the service
    // account's.
    qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(kAdministrator));
    CComPtr<IFennickMailSession2> session;
    ASSERT_EQ(S_OK, m_control->get_MailSession(&session));
    CComPtr<IFennickMailStore> store;
    ASSERT_EQ(S_OK, session->get_MailStore(&store));
    CComQIPtr<IFennickMailStore2> store2(store);
    ASSERT_TRUE(store2);
    CComBSTR mailbox;
    ASSERT_EQ(S_OK, store2->get_MailboxName(&mailbox));
    EXPECT_EQ(kServiceMailbox, mailbox.View());
  }
  ASSERT_EQ(S_OK, m_control->DeleteProfile());
  // Deleting removes the profile but not the name the control holds, so the logon below fails for
  // a name that is still set.
  EXPECT_EQ(name, ProfileName());
  EXPECT_FALSE(HasProfile(kServiceAccount, name));
  CComPtr<IFennickMailSession2> session;
  EXPECT_EQ(MAPI_E_LOGON_FAILED, m_control->get_MailSession(&session));
  EXPECT_EQ(nullptr, session.p);
  // Deleting it again is the library's failure, passed on.
  EXPECT_EQ(MAPI_E_NOT_FOUND, m_control->DeleteProfile());
}

TEST_F(ProfileTest, ANullProfileNameIsTheEmptyName) {
  ASSERT_EQ(S_OK, m_control->put_ProfileName(Text(u"Something")));
  ASSERT_EQ(S_OK, m_control->put_ProfileName(nullptr));
  EXPECT_EQ(u"", ProfileName());
  CComBSTR name;
  ASSERT_EQ(S_OK, m_control->get_ProfileName(&name));
  // A null BSTR also counts as an empty string, so the pointer is checked to show that callers
  // receive a real, empty one.
  EXPECT_NE(nullptr, name.m_str);
}

TEST_F(ProfileTest, WithoutWorkersTheProcessorsAreAnEmptyEnumeration) {
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(S_OK, m_control->get_MailboxProcessors(&unknown));
  CComQIPtr<IEnumVARIANT> processors(unknown);
  ASSERT_TRUE(processors);
  CComVariant element;
  // Starting at 7 shows that Next writes the count even when it has no element to give.
  ULONG fetched = 7;
  EXPECT_EQ(S_FALSE, processors->Next(1, &element, &fetched));
  EXPECT_EQ(0u, fetched);
}

}  // namespace
