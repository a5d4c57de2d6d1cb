// The command tarvel-admin: building an organisation and showing it, and the
// answers to wrong command lines and failing operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "AdminTestRoot.h"
#include "AdminTool.h"
#include "Directory.h"
#include "OrgDatabase.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

// What a caller of the command would see: the exit code and the two output streams, kept apart so
// that tests can tell results from complaints.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the tool in this process on string streams. Each call makes a new AdminTool, so one command
// can pass something on to the next only through what it stored under the machine root. The input
// stands for standard input; left empty, a command that wants a password finds the end of the
// stream.
Outcome RunTool(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  AdminTool tool(in, out, err);
  int code = tool.Run(args);
  return {code, out.str(), err.str()};
}

class AdminToolTest : public ::testing::Test {
 protected:
  // A new fixture object is made for each test, so this root exists before the body runs and no
  // organisation carries over from another test.
  testing::AdminTestRoot m_root;
};

// Takes both ways to give a password and both ways to give an address: Alice's password comes from
// the input and her address is made up by the tool, while Bob's are on the command line.
TEST_F(AdminToolTest, BuildsAnOrganisationThatListShows) {
  ASSERT_EQ(RunTool({"create-org", "Contoso", "First Administrative Group", "EXCH1", "EXCH2"}).code, 0);
  Outcome added = RunTool({"add-mailbox", "EXCH1", "Alice Archer", "alice"}, "Pa55word!\n");
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_EQ(RunTool({"add-mailbox", "EXCH2", "Bob Baker", "bob", "bob.baker@contoso.example", "--profile", "Work",
                     "--password", "An0ther!"})
                .code,
            0);
  ASSERT_EQ(RunTool({"add-account", "svc-tarvel", "Tarvel Service", "--password", "S3rvice!"}).code, 0);

  Outcome list = RunTool({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  // The order of these lines is not checked, except inside a string that spans two lines: "Top of
  // Information Store" must be directly followed by "Inbox", two spaces deeper.
  for (const char* expected : {
           "Server EXCH1 (organisation Contoso, administrative group First Administrative Group)\n",
           "Server EXCH2 (organisation Contoso, administrative group First Administrative Group)\n",
           "  System mailbox System Attendant\n",
           "  Mailbox Alice Archer (alice, alice@tarvel.local)\n",
           "  Mailbox Bob Baker (bob, bob.baker@contoso.example)\n",
           "    Top of Information Store: 0\n      Inbox: 0\n",
           "  Public folders\n    Public Folders: 0\n",
       })
    EXPECT_NE(list.out.find(expected), std::string::npos) << expected << "\nin\n" << list.out;

  // Each user got a directory account with the password given, and a profile
  // of that account that opens the mailbox; the service account has no mailbox.
  Directory directory = Directory::Open();
  // The password was piped with a newline after it, which must not become part of it.
  EXPECT_TRUE(directory.CheckPassword(u"alice", u"Pa55word!"));
  EXPECT_TRUE(directory.CheckPassword(u"bob", u"An0ther!"));
  EXPECT_TRUE(directory.CheckPassword(u"svc-tarvel", u"S3rvice!"));
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  auto alice = db->FindMailboxByAccount(u"alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->legacyDn, u"/o=Contoso/ou=First Administrative Group/cn=Recipients/cn=alice");
  // No profile was named for Alice, so hers gets the name Outlook; Bob's was named Work. Profiles
  // are looked up by the account with its domain, mailboxes by the bare account name.
  EXPECT_EQ(db->FindProfile(u"TARVEL\\alice", u"Outlook"), alice->id);
  EXPECT_EQ(db->FindProfile(u"TARVEL\\bob", u"Work"), db->FindMailboxByAccount(u"bob")->id);
  EXPECT_FALSE(db->FindMailboxByAccount(u"svc-tarvel"));
  EXPECT_EQ(list.out.find("svc-tarvel"), std::string::npos);
}

// Exit code 2 stands for a command line that cannot be understood and 1 for an operation that
// failed. The organisation and the mailbox made first give the failing operations something to
// collide with.
TEST_F(AdminToolTest, WrongCommandLinesAndFailuresAreReported) {
  ASSERT_EQ(RunTool({"create-org", "Contoso", "First Administrative Group", "EXCH1"}).code, 0);
  ASSERT_EQ(RunTool({"add-mailbox", "EXCH1", "Alice Archer", "alice", "--password", "Pa55word!"}).code, 0);
  // The message needs to be only a part of the error output, so a case can leave out the
  // surrounding text.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string message;
  };
  // The cases share one machine root and run in order, so a case that succeeded by mistake could
  // change the answer of a later one: "bob" has to stay unknown for the missing password to be
  // reported. Some cases also fix which error wins. With EXCH9 and a new account without a
  // password, the missing server is the one reported.
  const Case cases[] = {
      {{}, "", 2, "no command given"},
      {{"frobnicate"}, "", 2, "unknown command \"frobnicate\""},
      {{"create-org", "Contoso"}, "", 2, "create-org needs"},
      {{"create-org", "Fabrikam", "Group", "EXCH7"},
       "",
       1,
       "this machine root holds the organisation Contoso already, and a machine root holds one organisation"},
      {{"create-org", "Con/toso", "Group", "EXCH9"}, "", 1, "cannot contain '/'"},
      {{"add-mailbox", "EXCH1", "Bob"}, "", 2, "add-mailbox needs"},
      {{"add-mailbox", "EXCH9", "Bob", "bob"}, "", 1, "there is no server EXCH9 (0x8004010F)"},
      {{"add-mailbox", "EXCH1", "Bob", "bob"}, "", 1, "account bob is new and needs a password"},
      {{"add-mailbox", "EXCH1", "Alice again", "alice"}, "", 1, "account alice already has a mailbox"},
      {{"add-mailbox", "EXCH1", "Alice Archer", "carol", "--password", "x"},
       "",
       1,
       "the display name \"Alice Archer\" of the account \"carol\" is taken by the account \"alice\""},
      {{"add-mailbox", "EXCH1", "Bob", "bob", "--password"}, "", 2, "incomplete option \"--password\""},
      {{"add-account", "bad\"name", "--password", "x"},
       "",
       1,
       "tarvel-admin: the directory failed: \"bad\"name\" is not a valid account name (0x80070523)"},
      {{"generate-sample", "EXCH1", "--messages", "lots"}, "", 2, "--messages takes a number from 0 to 1000000"},
      {{"generate-sample", "EXCH1", "--messages", "-5"}, "", 2, "--messages takes a number"},
      {{"generate-sample", "EXCH1", "--colour", "red"}, "", 2, "invalid, repeated or incomplete option \"--colour\""},
      {{"generate-sample", "EXCH9", "--mailboxes", "1"}, "", 1, "there is no server EXCH9"},
      {{"import-eml", "alice", "Inbox"}, "", 2, "import-eml needs"},
      {{"import-eml", "nobody", "Inbox", "."}, "", 1, "there is no mailbox nobody"},
      {{"import-eml", "alice", "Nowhere", "."}, "", 1, "mailbox Alice Archer has no folder Nowhere"},
      {{"import-eml", "alice", "Inbox", (m_root.Path() / "missing").string()}, "", 1, "no directory"},
      {{"import-eml", "alice", "Inbox", std::string(EML_FIXTURES) + "/01-plain.eml"},
       "",
       1,
       "01-plain.eml is a file: give the directory that holds the .eml files"},
      {{"unix-user"}, "", 2, "unix-user needs an account"},
      {{"unix-user", "alice", "alice", "more"}, "", 2, "unix-user needs an account"},
      {{"unix-user", "nobody", "bob"}, "", 1, "there is no account nobody"},
      {{"default-org", "now"}, "", 2, "default-org takes no arguments"},
      {{"list", "everything"}, "", 2, "list takes no arguments"},
      {{"sizes", "-h"}, "", 2, "sizes takes no arguments"},
  };
  for (const Case& c : cases) {
    Outcome o = RunTool(c.args, c.input);
    std::string shown;
    // The arguments are joined for the failure text, since the loop would otherwise not tell which
    // case went wrong.
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(o.code, c.code) << shown << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << shown << "\n" << o.err;
    // The usage text is required for wrong command lines only; for failed operations its presence
    // is not looked at.
    if (c.code == 2) {
      EXPECT_NE(o.err.find("Usage:"), std::string::npos) << shown;
    }
  }
}

TEST_F(AdminToolTest, AnAccountIsTiedToAUnixUserAndUntied) {
  ASSERT_EQ(RunTool({"add-account", "alice", "--password", "Pa55word!"}).code, 0);
  // Bob has to exist, so that the second tie is refused because of the Unix user and not for want
  // of an account.
  ASSERT_EQ(RunTool({"add-account", "bob", "--password", "Pa55word!"}).code, 0);
  // The account is given with its domain and a capital letter, but the answer shows the name as
  // stored, so the lookup ignores case and accepts the domain prefix.
  Outcome tied = RunTool({"unix-user", "TARVEL\\Alice", "ann"});
  ASSERT_EQ(tied.code, 0) << tied.err;
  EXPECT_EQ(tied.out, "Account TARVEL\\alice is the Unix user ann.\n");
  // Opens the directory anew, to read what the command stored and not what an earlier object may
  // hold.
  EXPECT_EQ(qn::Directory::Open().FindByUnixUser(u"ann")->samAccountName, u"alice");
  // One account a Unix user.
  Outcome taken = RunTool({"unix-user", "bob", "ann"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_NE(taken.err.find("the Unix user ann is the account alice"), std::string::npos) << taken.err;
  // Leaving out the Unix user removes the tie; it is not an error and not a query.
  Outcome untied = RunTool({"unix-user", "alice"});
  ASSERT_EQ(untied.code, 0) << untied.err;
  EXPECT_EQ(untied.out, "Account TARVEL\\alice is tied to no Unix user.\n");
  EXPECT_FALSE(qn::Directory::Open().FindByUnixUser(u"ann"));
}

// The root folder may be named in a folder path: it is the root itself.
TEST_F(AdminToolTest, AFolderPathMayStartAtTheTopOfTheInformationStore) {
  ASSERT_EQ(RunTool({"create-org", "Contoso", "First Administrative Group", "EXCH1"}).code, 0);
  ASSERT_EQ(RunTool({"add-mailbox", "EXCH1", "Alice Archer", "alice", "--password", "Pa55word!"}).code, 0);
  // The first path is the root alone and the second goes on to a folder below it, in other letter
  // case. The root name must be taken as the starting point, not searched for among its own
  // children.
  for (const char* folder : {"Top of Information Store", "top of information store/Inbox"}) {
    Outcome o = RunTool({"import-eml", "alice", folder, EML_FIXTURES});
    EXPECT_EQ(o.code, 0) << folder << "\n" << o.err;
    // The text stops at the slash because the folder shown after it differs between the two paths.
    EXPECT_NE(o.out.find("Imported 6 message(s) into Alice Archer/"), std::string::npos) << o.out;
  }
}

// The default organisation is made once, with its four filled mailboxes; a
// second organisation in the same machine root is refused.
TEST_F(AdminToolTest, TheDefaultOrganisationIsMadeOnce) {
  // Few messages keep the test quick; only the mailboxes and the server are checked, not their
  // contents.
  Outcome made = RunTool({"default-org", "--messages", "20"});
  ASSERT_EQ(made.code, 0) << made.err;
  Outcome list = RunTool({"list"});
  ASSERT_EQ(list.code, 0);
  for (const char* name : {"alice", "bob", "carol", "david"})
    EXPECT_NE(list.out.find(std::string("(") + name + ", " + name + "@tarvel.local)"), std::string::npos) << name;
  EXPECT_NE(list.out.find("Server TARVEL-SRV (organisation Tarvel, administrative group First Administrative Group)"),
            std::string::npos)
      << list.out;
  Outcome again = RunTool({"default-org"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("holds the organisation Tarvel already"), std::string::npos) << again.err;
}

// A command that fails part way leaves the organisation and the directory as
// they were: no server, mailbox, item or account of it stays behind.
TEST_F(AdminToolTest, ACommandThatFailsPartWayChangesNothing) {
  // The fourth default user cannot get an account: its display name is taken.
  Directory directory = Directory::Open();
  // The account name dd is none of the four default ones, so the display name is the only thing
  // that clashes. The clash comes at the last user, when there is the most to undo.
  DirectoryAccount squatter;
  squatter.samAccountName = u"dd";
  squatter.displayName = u"David Dunn";
  directory.AddAccount(squatter, u"Pa55word!");
  Outcome failed = RunTool({"default-org", "--messages", "5"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("the display name \"David Dunn\""), std::string::npos) << failed.err;
  // The list command answers here with the text for no servers, whereas without any organisation
  // database it fails, as a later test shows.
  EXPECT_EQ(RunTool({"list"}).out, "The organisation has no servers.\n");
  for (const char16_t* account : {u"alice", u"bob", u"carol", u"david"})
    EXPECT_FALSE(directory.FindBySamAccountName(account)) << Utf16ToUtf8(account);

  // The second of three sample mailboxes exists already: the first is not made.
  ASSERT_EQ(RunTool({"create-org", "Contoso", "First Administrative Group", "EXCH1"}).code, 0);
  // Sample accounts are numbered from 001, so a run of three reaches this one second, after
  // sample001 would have been made.
  ASSERT_EQ(RunTool({"add-mailbox", "EXCH1", "Second", "sample002", "--password", "Pa55word!"}).code, 0);
  // The size table has the items and bytes of the ordinary mailboxes and public folders, so
  // comparing its text finds a leftover message or mailbox without naming it.
  const std::string before = RunTool({"sizes"}).out;
  failed = RunTool({"generate-sample", "EXCH1", "--mailboxes", "3", "--messages", "4"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("account sample002 already has a mailbox; sample mailboxes are named sample001, "
                            "sample002 ... (\"Sample User 001\" ...): give another --prefix"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(RunTool({"sizes"}).out, before);
  // The size table does not show accounts, so the directory is asked separately.
  EXPECT_FALSE(directory.FindBySamAccountName(u"sample001"));

  // With another prefix the same command works, and a second run says why it cannot.
  ASSERT_EQ(RunTool({"generate-sample", "EXCH1", "--mailboxes", "1", "--messages", "4", "--prefix", "extra"}).code, 0);
  // The first run with this prefix has taken its account names, so the same command now collides
  // with its own earlier result.
  failed = RunTool({"generate-sample", "EXCH1", "--mailboxes", "1", "--messages", "4", "--prefix", "extra"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("give another --prefix"), std::string::npos) << failed.err;
}

// Nothing is created first, so there is no organisation to open. This is a failure and not an
// empty listing.
TEST_F(AdminToolTest, ListWithoutAnOrganisationFails) {
  Outcome o = RunTool({"list"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("(0x80040115)"), std::string::npos) << o.err;  // MAPI_E_NETWORK_ERROR
}

// A password that comes through a pipe is read without a prompt (the
// command's prompt on a terminal: programs/tarvel-admin/tests).
TEST_F(AdminToolTest, APasswordFromAPipeIsReadWithoutAPrompt) {
  // The input ends with a newline, as a shell pipe would deliver it; the check at the end uses the
  // password without it.
  Outcome piped = RunTool({"add-account", "piper"}, "P1pedSecret\n");
  EXPECT_EQ(piped.code, 0) << piped.err;
  // An empty error stream shows that no prompt was written there, which would otherwise get into
  // the logs of scripts.
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(Directory::Open().CheckPassword(u"piper", u"P1pedSecret"));
}

}  // namespace
}  // namespace qn::store::admin
