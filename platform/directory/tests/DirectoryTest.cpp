/*
 * Tests the directory itself: creating the domain, adding and finding accounts, checking passwords
 * and tying accounts to Unix users. Every test gets an empty root through TARVEL_ROOT, which has
 * to be set before Directory::Open or DefaultFile is used. Several tests open a second connection
 * to show that a change reached the file and not just the object that made it. Refusals are
 * compared by their error code.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Directory.h"
#include "DirectoryError.h"
#include "SecurityBase.h"
#include "ThreadIdentity.h"
#include "WideString.h"

using qn::Directory;
using qn::DirectoryAccount;
using qn::DirectoryError;

namespace {

// A fresh machine root per test: these tests change the directory.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a literal pointer, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/qn-directory-XXXXXX";
    m_root = mkdtemp(pattern);
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(m_root);
    unsetenv("TARVEL_ROOT");
  }

  // Runs the action and gives the code of the DirectoryError it throws, or ERROR_SUCCESS if it
  // throws nothing. Another type of exception passes through and fails the test.
  DWORD CodeOf(auto&& action) {
    try {
      action();
    } catch (const DirectoryError& e) {
      return e.Code();
    }
    return ERROR_SUCCESS;
  }

  std::filesystem::path m_root;
};

}  // namespace

TEST_F(DirectoryTest, AccountsAreCompletedStoredAndFoundWithoutCase) {
  Directory directory = Directory::Open();
  EXPECT_EQ(directory.Domain().dnsName, u"tarvel.local");  // the default until one is created
  directory.CreateDomain({u"corp.example", u"CORP", u"mailhost"});
  DirectoryAccount added =
      directory.AddAccount({.samAccountName = u"jdoe", .displayName = u"Doe, John", .mail = u"jd@corp.example"}, u"pw");
  // Names left out are derived: the principal name is the account name, @ and the DNS domain. The
  // distinguished name uses the display name, whose comma is escaped so that it does not end the
  // CN part.
  EXPECT_EQ(added.userPrincipalName, u"jdoe@corp.example");
  EXPECT_EQ(added.distinguishedName, u"CN=Doe\\, John,CN=Users,DC=corp,DC=example");
  EXPECT_EQ(qn::SidToText(added.objectSid.data()), qn::ThreadIdentity::SidForAccount(u"CORP\\jdoe"));
  // Her principal name is given and lies outside the domain, so it must be kept as it is. The
  // display name is left out and falls back to the account name, as checked below.
  directory.AddAccount({.samAccountName = u"Ann", .userPrincipalName = u"ann@example.org"}, u"pw2");

  // Another connection (as another process would have) sees the same.
  Directory again(Directory::DefaultFile());
  auto all = again.ListAccounts();
  ASSERT_EQ(all.size(), 2u);
  // Ann was added last but is listed first, so the list does not follow the order of insertion.
  EXPECT_EQ(all[0].samAccountName, u"Ann");
  EXPECT_EQ(all[0].displayName, u"Ann");
  EXPECT_EQ(all[1].mail, u"jd@corp.example");

  struct Case {
    std::u16string name;
    std::u16string expectedSam;  // empty: not found
  } cases[] = {{u"JDOE", u"jdoe"},
               {u"corp\\jdoe", u"jdoe"},
               {u"CORP.EXAMPLE\\ann", u"Ann"},
               {u"ANN@EXAMPLE.ORG", u"Ann"},
               {u"other\\jdoe", u""},
               {u"jdoe@corp.example", u"jdoe"},
               {u"nobody", u""},
               {u"ann@corp.example", u""}};
  for (const auto& c : cases) {
    auto found = again.FindByLogonName(c.name);
    EXPECT_EQ(found ? found->samAccountName : u"", c.expectedSam) << qn::ToUtf8(c.name);
  }
  ASSERT_TRUE(again.FindByDistinguishedName(u"cn=doe\\, john,cn=users,dc=corp,dc=example"));
  // The account name ignores case, the password does not.
  EXPECT_TRUE(again.CheckPassword(u"JDOE", u"pw"));
  EXPECT_FALSE(again.CheckPassword(u"jdoe", u"PW"));
  EXPECT_FALSE(again.CheckPassword(u"nobody", u"pw"));
}

// Each refusal is checked by its code, and the directory must be unchanged by the refused calls.
TEST_F(DirectoryTest, BadNamesAndDuplicatesAreRefused) {
  Directory directory = Directory::Open();
  EXPECT_EQ(CodeOf([&] { directory.CreateDomain({u"", u"CORP", u"host"}); }), ERROR_INVALID_DOMAINNAME);
  EXPECT_EQ(CodeOf([&] {
              // 16 characters, one more than a NetBIOS domain name may have.
              directory.CreateDomain({u"corp.example", u"SIXTEEN-CHARS-XX", u"host"});
            }),
            ERROR_INVALID_DOMAINNAME);
  directory.AddAccount({.samAccountName = u"jdoe"}, u"pw");  // names the domain with the defaults
  // The domain is fixed once an account exists, since its names are already part of that
  // account's.
  EXPECT_EQ(CodeOf([&] { directory.CreateDomain({u"corp.example", u"CORP", u"host"}); }), ERROR_DOMAIN_EXISTS);
  EXPECT_EQ(directory.Domain().netbiosName, u"TARVEL");

  // Covers separators used in logon names, a name of dots alone, a control character, and 21
  // characters where 20 are allowed.
  for (const char16_t* sam : {u"", u"a/b", u"a\\b", u"a@b", u"...", u"twenty-one-characters", u"a\u0001b"})
    EXPECT_EQ(CodeOf([&] { directory.AddAccount({.samAccountName = sam}, u"pw"); }), ERROR_INVALID_ACCOUNT_NAME);
  EXPECT_EQ(CodeOf([&] { directory.AddAccount({.samAccountName = u"JDoe"}, u"pw"); }), ERROR_USER_EXISTS);
  EXPECT_EQ(
      CodeOf([&] { directory.AddAccount({.samAccountName = u"x", .userPrincipalName = u"JDOE@tarvel.local"}, u"pw"); }),
      ERROR_USER_EXISTS);
  // Just jdoe is left: no refused account was stored in part.
  EXPECT_EQ(directory.ListAccounts().size(), 1u);
}

// Reads the table through SQLite directly, so the check does not depend on what the Directory
// class chooses to show.
TEST_F(DirectoryTest, TheDatabaseKeepsAVerifierNeverThePassword) {
  const std::u16string password = u"Correct-Horse-9";
  Directory::Open().AddAccount({.samAccountName = u"jdoe"}, password);
  Directory::Open().AddAccount({.samAccountName = u"ann"}, password);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Directory::DefaultFile().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM account", -1, &stmt, nullptr), SQLITE_OK);
  std::string utf8 = qn::ToUtf8(password);
  // The same password as raw UTF-16, 30 bytes for its 15 characters, in case it were stored
  // without conversion.
  std::string utf16(reinterpret_cast<const char*>(password.data()), password.size() * 2);
  std::vector<std::string> hashes;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Goes through all columns, so a column added later is searched as well.
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      std::string value = data ? std::string(data, sqlite3_column_bytes(stmt, i)) : std::string();
      EXPECT_EQ(value.find(utf8), std::string::npos) << sqlite3_column_name(stmt, i);
      EXPECT_EQ(value.find(utf16), std::string::npos) << sqlite3_column_name(stmt, i);
      if (std::string(sqlite3_column_name(stmt, i)) == "password_hash") hashes.push_back(value);
      if (std::string(sqlite3_column_name(stmt, i)) == "password_iterations") {
        // A lower bound rather than the exact count, which lets the count be raised without
        // changing the test.
        EXPECT_GE(sqlite3_column_int(stmt, i), 100000);
      }
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // Salted: one password, two different verifiers.
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].size(), 32u);
  EXPECT_NE(hashes[0], hashes[1]);
  // Nor is it anywhere in the file (a journal or free page included).
  std::ifstream file(Directory::DefaultFile(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(utf8), std::string::npos);
}

// Tries two kinds of bad file, junk content and a directory in its place; both must throw, and the
// first must give the path in its message.
TEST_F(DirectoryTest, AFileThatIsNoDatabaseIsNamedInTheError) {
  {
    // The inner block closes the stream, so the junk is on disk before the directory is opened.
    std::ofstream junk(Directory::DefaultFile());
    junk << std::string(4096, 'x');
  }
  try {
    Directory directory = Directory::Open();
    FAIL() << "opened a damaged directory";
  } catch (const DirectoryError& e) {
    EXPECT_EQ(e.Code(), ERROR_OPEN_FAILED);
    EXPECT_NE(std::string(e.what()).find(Directory::DefaultFile().string()), std::string::npos) << e.what();
  }
  // The junk file has to go first, as a directory cannot be created over it.
  std::filesystem::remove(Directory::DefaultFile());
  std::filesystem::create_directory(Directory::DefaultFile());  // a directory where the file belongs
  EXPECT_THROW(Directory::Open(), DirectoryError);
}

TEST_F(DirectoryTest, AnAccountNamesAUnixUserExactlyAndOnlyOneAccountNamesEach) {
  Directory directory = Directory::Open();
  directory.AddAccount({.samAccountName = u"operator"}, u"pw");
  directory.AddAccount({.samAccountName = u"daemon"}, u"pw");
  // An account of the login's own name is not the one that names it.
  EXPECT_FALSE(directory.FindByUnixUser(u"daemon"));
  // The account name is matched without case, but the Unix name below must match exactly: Daemon
  // finds nothing.
  directory.SetUnixUser(u"OPERATOR", u"daemon");
  // A new connection, so the tie must have been stored.
  const auto found = Directory(Directory::DefaultFile()).FindByUnixUser(u"daemon");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->samAccountName, u"operator");
  EXPECT_FALSE(directory.FindByUnixUser(u"Daemon"));

  EXPECT_EQ(CodeOf([&] { directory.SetUnixUser(u"nobody", u"bin"); }), ERROR_NO_SUCH_USER);
  // A refused change leaves the account's own tie as it was.
  directory.SetUnixUser(u"daemon", u"bin");
  // The login daemon already belongs to the account operator, so the account daemon cannot take it
  // and stays tied to bin.
  EXPECT_EQ(CodeOf([&] { directory.SetUnixUser(u"daemon", u"daemon"); }), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(directory.FindByUnixUser(u"bin")->samAccountName, u"daemon");
  EXPECT_EQ(directory.FindByUnixUser(u"daemon")->samAccountName, u"operator");

  directory.SetUnixUser(u"operator", u"");
  EXPECT_FALSE(directory.FindByUnixUser(u"daemon"));
}
