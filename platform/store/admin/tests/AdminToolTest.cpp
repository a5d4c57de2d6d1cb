// The command tarvel-admin: building an organisation and showing it, and the
// answers to wrong command lines and failing operations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "AdminTestRoot.h"
#include "AdminTool.h"
#include "Directory.h"
#include "OrgDatabase.h"

namespace qn::store::admin {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunTool(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  AdminTool tool(in, out, err);
  int code = tool.Run(args);
  return {code, out.str(), err.str()};
}

class AdminToolTest : public ::testing::Test {
 protected:
  testing::AdminTestRoot root_;
};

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
  EXPECT_TRUE(directory.CheckPassword(u"alice", u"Pa55word!"));
  EXPECT_TRUE(directory.CheckPassword(u"bob", u"An0ther!"));
  EXPECT_TRUE(directory.CheckPassword(u"svc-tarvel", u"S3rvice!"));
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  auto alice = db->FindMailboxByAccount(u"alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->legacyDn, u"/o=Contoso/ou=First Administrative Group/cn=Recipients/cn=alice");
  EXPECT_EQ(db->FindProfile(u"TARVEL\\alice", u"Outlook"), alice->id);
  EXPECT_EQ(db->FindProfile(u"TARVEL\\bob", u"Work"), db->FindMailboxByAccount(u"bob")->id);
  EXPECT_FALSE(db->FindMailboxByAccount(u"svc-tarvel"));
  EXPECT_EQ(list.out.find("svc-tarvel"), std::string::npos);
}

TEST_F(AdminToolTest, WrongCommandLinesAndFailuresAreReported) {
  ASSERT_EQ(RunTool({"create-org", "Contoso", "First Administrative Group", "EXCH1"}).code, 0);
  ASSERT_EQ(RunTool({"add-mailbox", "EXCH1", "Alice Archer", "alice", "--password", "Pa55word!"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{}, "", 2, "no command given"},
      {{"frobnicate"}, "", 2, "unknown command \"frobnicate\""},
      {{"create-org", "Contoso"}, "", 2, "create-org needs"},
      {{"create-org", "Contoso", "Group", "EXCH1"}, "", 1, "server EXCH1 already exists (0x800700B7)"},
      {{"create-org", "Con/toso", "Group", "EXCH9"}, "", 1, "cannot contain '/'"},
      {{"add-mailbox", "EXCH1", "Bob"}, "", 2, "add-mailbox needs"},
      {{"add-mailbox", "EXCH9", "Bob", "bob"}, "", 1, "there is no server EXCH9 (0x8004010F)"},
      {{"add-mailbox", "EXCH1", "Bob", "bob"}, "", 1, "account bob is new and needs a password"},
      {{"add-mailbox", "EXCH1", "Alice again", "alice"}, "", 1, "account alice already has a mailbox"},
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
      {{"import-eml", "alice", "Inbox", (root_.Path() / "missing").string()}, "", 1, "no directory"},
      {{"default-org", "now"}, "", 2, "default-org takes no arguments"},
      {{"list", "everything"}, "", 2, "list takes no arguments"},
      {{"sizes", "-h"}, "", 2, "sizes takes no arguments"},
  };
  for (const Case& c : cases) {
    Outcome o = RunTool(c.args, c.input);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(o.code, c.code) << shown << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << shown << "\n" << o.err;
    if (c.code == 2) {
      EXPECT_NE(o.err.find("Usage:"), std::string::npos) << shown;
    }
  }
}

TEST_F(AdminToolTest, ListWithoutAnOrganisationFails) {
  Outcome o = RunTool({"list"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("(0x80040115)"), std::string::npos) << o.err;  // MAPI_E_NETWORK_ERROR
}

// The installed command: exit codes reach the shell, usage goes to stderr.
TEST_F(AdminToolTest, TheCommandExitsWithItsCode) {
  auto run = [&](const std::string& args) {
    std::string err = (root_.Path() / "err.txt").string();
    int status = std::system((std::string("\"") + TARVEL_ADMIN_PATH + "\" " + args + " >/dev/null 2>" + err).c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str());
  };
  auto [usage, usageText] = run("");
  EXPECT_EQ(usage, 2);
  EXPECT_NE(usageText.find("Usage:"), std::string::npos);
  EXPECT_EQ(run("create-org Contoso Group EXCH1").first, 0);
  auto [failed, failedText] = run("add-mailbox EXCH1 Bob bob </dev/null");
  EXPECT_EQ(failed, 1);
  EXPECT_NE(failedText.find("needs a password"), std::string::npos) << failedText;
}

}  // namespace
}  // namespace qn::store::admin
