// The saved configuration in the test's own process: the tree a save writes,
// what a new control reads back, Volatile, the statistics in both modes and
// saves that fail.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CRefusingAttachmentProcessor.h"
#include "CTarvelControl.h"
#include "ConfigurationState.h"
#include "ImpersonationScope.h"
#include "InProcessServiceTest.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "SettingsTree.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

using namespace qn::service::testing;

// After Restart, m_control points at another object. List, server or statistics pointers that a
// test fetched earlier still belong to the old control and have to be fetched again.
class ConfigurationTest : public ControlServiceTest {
 protected:
  // A new control, made as the service makes it after a restart.
  void Restart() {
    // Every activation reaches one shared control for as long as its class object lives. The
    // reference is dropped and the class objects are replaced first; otherwise Create would hand
    // back the old instance and a test of loading would only see values still in memory.
    m_control.Release();
    RestartClassObjects();
    m_control = Create<ITarvelControl>(CLSID_TarvelControl);
    ASSERT_TRUE(m_control);
  }

  // Every save protects the password anew, so the trees of two saves differ
  // in its data; compare them with showProtected false.
  static std::vector<std::string> SavedLines(bool showProtected = true) {
    qn::RegTreeSnapshot tree;
    // EXPECT and not ASSERT, because a GoogleTest ASSERT can only stand in a function that returns
    // void.
    EXPECT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
    return TreeLines(tree, showProtected);
  }

  // The control decides which statistics object it hands out, so this gives the normal one only
  // while AnalysisMode is off. The tests here call it before switching the mode on or after
  // switching it off.
  CComPtr<ITVStatistics> NormalStatistics() {
    CComPtr<ITVStatistics> statistics;
    EXPECT_EQ(S_OK, m_control->get_Statistics(&statistics));
    return statistics;
  }
};

// A file that is absent or cannot be opened gives an empty string, not an error; the golden test
// relies on that for its "missing" message. Binary mode leaves the bytes unchanged, which the
// password search needs.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Compares the fixture's saved tree with a stored text. With QN_WRITE_EXPECTED set to exactly "1"
// the run writes that text from its own output and skips, so such a run checks nothing.
TEST_F(ConfigurationTest, TheSavedTreeIsTheGoldenTree) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  std::string actual;
  for (const std::string& line : TreeLines(tree)) actual += line + "\n";

  const std::string expectedPath = QN_GOLDEN_DIR "/SettingsTree.txt";
  if (const char* write = std::getenv("QN_WRITE_EXPECTED"); write && std::string(write) == "1") {
    std::ofstream(expectedPath, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << expectedPath;
  }
  const std::string expected = ReadFile(expectedPath);
  ASSERT_FALSE(expected.empty()) << "missing " << expectedPath;
  std::istringstream want(expected), got(actual);
  std::string wantLine, gotLine;
  for (int lineNumber = 1;; ++lineNumber) {
    const bool moreWant = static_cast<bool>(std::getline(want, wantLine));
    const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
    if (!moreWant && !moreGot) break;
    ASSERT_EQ(moreGot ? gotLine : "<end>", moreWant ? wantLine : "<end>") << "line " << lineNumber;
  }
}

// Neither as UTF-8 nor as UTF-16LE, neither in the value nor anywhere in the
// registry's files.
TEST_F(ConfigurationTest, ThePasswordIsKeptOnlyInItsProtectedForm) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  const std::string utf8 = kFixturePasswordUtf8;
  const std::u16string utf16 = kFixturePassword;
  // The raw memory of the UTF-16 string becomes the search pattern. The password's 18 characters
  // give 36 bytes here, but 20 in UTF-8, where "ä" and "ö" take two each, so neither pattern would
  // find the other form.
  const std::string utf16Bytes(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  const auto* value = tree.FindSubKey(u"Logging")->FindSubKey(u"Mailer")->FindValue(u"Password");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), value->type);
  // A std::string serves as a byte container: its search goes by length and does not stop at zero
  // bytes, which make up every second byte of the UTF-16 pattern.
  const std::string data(value->data.begin(), value->data.end());
  EXPECT_EQ(std::string::npos, data.find(utf8));
  EXPECT_EQ(std::string::npos, data.find(utf16Bytes));
  int files = 0;
  // The write-ahead log is searched as well, because a recent write may so far stand only there
  // and not in the database file.
  for (const char* name : {"registry.db", "registry.db-wal"}) {
    const std::filesystem::path path = qn::GetMachineRoot() / name;
    if (!std::filesystem::exists(path)) continue;
    ++files;
    const std::string bytes = ReadFile(path.string());
    EXPECT_EQ(std::string::npos, bytes.find(utf8)) << name;
    EXPECT_EQ(std::string::npos, bytes.find(utf16Bytes)) << name;
  }
  // Either file may be absent, so the count makes sure that at least one was searched; without it
  // the test could pass having looked at nothing.
  EXPECT_LT(0, files);
}

// Odd keys included: a backslash, 300 characters, the empty key and two keys
// that only the registry takes for one.
TEST_F(ConfigurationTest, ASavedConfigurationComesBackWholeInANewControl) {
  SetFixtureConfiguration(m_control);
  // Taken from the control on which the values were set. The comparison after Restart therefore
  // covers writing and reading together, and a value lost in either step shows up by name.
  const auto saved = ConfigurationState(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  Restart();
  EXPECT_EQ("", StateDifference(saved, ConfigurationState(m_control)));
  // A second save of what was loaded writes the same tree.
  const auto lines = SavedLines(false);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  EXPECT_EQ(lines, SavedLines(false));
}

// The second save has to take the deleted mailbox and the cleared servers out of the registry. A
// save that merely wrote the entries it has would leave the old ones there, and the restarted
// control would load them again.
TEST_F(ConfigurationTest, EverySaveWritesTheTreeWhole) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  ASSERT_EQ(S_OK, mailboxes->Delete(Text(u"Bob Baker")));
  CComPtr<ITarvelServerList> servers;
  ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
  ASSERT_EQ(S_OK, servers->Clear());
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  const auto expected = ConfigurationState(m_control);
  Restart();
  EXPECT_EQ("", StateDifference(expected, ConfigurationState(m_control)));
  for (const std::string& line : SavedLines()) {
    EXPECT_EQ(std::string::npos, line.find("Bob Baker")) << line;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the line begins with the prefix. The backslash limits the check to keys below Servers;
    // a line for the Servers key itself may remain.
    EXPECT_NE(0u, line.rfind("Servers\\", 0)) << line;
  }
}

TEST_F(ConfigurationTest, AFirstStartWithoutSavedConfigurationReadsNothing) {
  qn::RegTreeSnapshot tree;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadSettingsTree(tree));
  // Holds the initial values of a control that found nothing to load. The explicit load further
  // down must succeed as well and leave them unchanged.
  const auto state = ConfigurationState(m_control);
  // Texts appear in the state with their quotation marks, so an empty name is two quote
  // characters. The "-1" below is VARIANT_TRUE as a number.
  EXPECT_EQ("\"\"", state.at("ProfileName"));
  EXPECT_EQ("-1", state.at("ZipAttachments"));
  EXPECT_EQ("5", state.at("CompressionLevel"));
  EXPECT_EQ(S_OK, m_control->LoadConfiguration());
  EXPECT_EQ("", StateDifference(state, ConfigurationState(m_control)));
}

// While Volatile is set nothing is written; clearing it puts the saved
// configuration back, the lists exactly as saved.
TEST_F(ConfigurationTest, VolatileChangesNeverReachTheTreeAndAreUndoneWhenItIsCleared) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  const auto saved = ConfigurationState(m_control);
  // The password's protected data is included on purpose. As each save protects it anew, equal
  // lines later prove that the save under Volatile wrote nothing, not just that it wrote equal
  // values.
  const auto savedLines = SavedLines();

  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_TRUE));
  // The trial run adds to, deletes from and alters the lists. A reload that only merged saved
  // entries into the live lists would bring Bob Baker back but leave the trial mailbox and folder
  // in place.
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  CComPtr<ITarvelMailbox> trial;
  ASSERT_EQ(S_OK, mailboxes->Add(Text(u"Trial Mailbox"), &trial));
  ASSERT_EQ(S_OK, mailboxes->Delete(Text(u"Bob Baker")));
  CComPtr<ITarvelFolderList> publicFolders;
  ASSERT_EQ(S_OK, m_control->get_PublicFolders(&publicFolders));
  CComPtr<ITarvelFolder> trialFolder;
  ASSERT_EQ(S_OK, publicFolders->Add(Text(u"00000001DDDD"), &trialFolder));
  CComPtr<ITarvelServerList> servers;
  ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
  CComPtr<ITarvelServer> server;
  ASSERT_EQ(S_OK, servers->get_Item(Text(u"EXCH2"), &server));
  ASSERT_EQ(S_OK, server->put_SelectedForProcessing(PSChecked));
  ASSERT_EQ(S_OK, m_control->put_ProfileName(Text(u"Trial profile")));
  // The save answers S_OK although it stores nothing, so its result does not tell a client that
  // Volatile held it back.
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  EXPECT_EQ(savedLines, SavedLines());
  // Shows that the trial changes did take effect in the control; otherwise the equality after
  // clearing Volatile would prove nothing.
  EXPECT_NE("", StateDifference(saved, ConfigurationState(m_control)));

  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_FALSE));
  EXPECT_EQ("", StateDifference(saved, ConfigurationState(m_control)));
  EXPECT_EQ(savedLines, SavedLines());
}

// The saved totals are always those of normal work: a save in analysis mode
// keeps them, and a load in analysis mode leaves the analysis counters alone.
TEST_F(ConfigurationTest, AnalysisModeNeitherLosesTheSavedTotalsNorOverwritesItsCounters) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  // Unlike a save under Volatile, the save in analysis mode does write, and so protects the
  // password anew; that data is left out. The statistics lines must be equal even though the
  // current counters hold 7 and 70 by then.
  const auto savedLines = SavedLines(false);
  const CComPtr<ITVStatistics> normal = NormalStatistics();

  ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_TRUE));
  CComPtr<ITVStatistics> analysis;
  ASSERT_EQ(S_OK, m_control->get_Statistics(&analysis));
  ASSERT_FALSE(analysis.IsEqualObject(normal));
  ASSERT_EQ(S_OK, analysis->BumpAttachmentsZipped(7));
  ASSERT_EQ(S_OK, analysis->BumpMessagesAnalysed(70));

  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  EXPECT_EQ(savedLines, SavedLines(false));
  ASSERT_EQ(S_OK, m_control->LoadConfiguration());
  ULONGLONG value = 0;
  EXPECT_EQ(S_OK, analysis->get_AttachmentsZipped(&value));
  EXPECT_EQ(7u, value);
  EXPECT_EQ(S_OK, analysis->get_MessagesAnalysed(&value));
  EXPECT_EQ(70u, value);
  EXPECT_EQ(S_OK, normal->get_AttachmentsZipped(&value));
  // The fixture's total, 4294967299. Had the analysis count of 7 been added it would be
  // 4294967306, and a total cut to 32 bits would be 3.
  EXPECT_EQ((1ULL << 32) + 3, value);

  // The end of a test run clears Volatile (a load) before AnalysisMode.
  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_FALSE));
  ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_FALSE));
  // The new control knows only what the registry holds, so the check after this reads the stored
  // total and not a counter that survived in memory.
  Restart();
  EXPECT_EQ(S_OK, NormalStatistics()->get_AttachmentsZipped(&value));
  EXPECT_EQ((1ULL << 32) + 3, value);
}

TEST_F(ConfigurationTest, TheStatisticsSaveRewritesOnlyTheTotalsAndSwallowsItsFailures) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  // SaveStatisticsNow is called on the class, not through the interface. The cast holds only
  // because the control lives in the test's own process, where m_control is the object itself and
  // not a proxy.
  auto* control = static_cast<CTarvelControl*>(m_control.p);
  ASSERT_EQ(S_OK, NormalStatistics()->BumpItemsDeleted(10));
  ASSERT_EQ(S_OK, m_control->put_ProfileName(Text(u"Not saved by the statistics save")));
  // The protected data is included, so equality also shows that the password was not written
  // again. The new profile name must not appear, since only a full save stores it.
  auto expected = SavedLines();
  // The expected number is 2^32 + 15: the fixture's 2^32 + 5 and the bump of 10.
  for (std::string& line : expected)
    if (line.rfind("Statistics|ItemsDeleted|", 0) == 0) line = "Statistics|ItemsDeleted|REG_QWORD|4294967311";
  control->SaveStatisticsNow();
  EXPECT_EQ(expected, SavedLines());

  // Unwritable: the worker is told nothing and the tree stays.
  const qn::ThreadIdentity service = qn::ThreadIdentity::FromAccount(u"TARVEL\\svc-tarvel");
  // The refusal applies to one account. It takes effect while the thread runs as that account, and
  // the tree is read back after the scope has ended.
  ASSERT_EQ(ERROR_SUCCESS, qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey,
                                                  service.Account().c_str(), qn::kRegDenyWrite));
  // Raises the counter in memory to 2^32 + 25, while the stored line has to stay at 2^32 + 15.
  ASSERT_EQ(S_OK, NormalStatistics()->BumpItemsDeleted(10));
  {
    qn::ImpersonationScope asService(service);
    control->SaveStatisticsNow();
  }
  EXPECT_EQ(expected, SavedLines());
}

// Refused part way (an engine object that answers no options): the tree
// that was there stays, byte for byte.
class RefusedSaveTest : public InProcessServiceTest {};

TEST_F(RefusedSaveTest, ASaveThatFailsPartWayLeavesThePreviousTree) {
  // The old tree is written directly, with a server and a total that the control's own save would
  // not produce. Clearing it too early or replacing part of it would therefore show.
  qn::RegTreeSnapshot previous;
  previous.SubKeyAt(u"Servers").SubKeyAt(u"OLDSERVER").SetDword(u"SelectedForProcessing", 2);
  previous.SetString(u"ProfileName", u"Old profile");
  previous.SubKeyAt(u"Statistics").SetQword(u"ItemsDeleted", 99);
  ASSERT_EQ(ERROR_SUCCESS, WriteSettingsTree(previous));
  // Registered before the control is created, so that the control receives this object as its
  // attachment processor.
  const DWORD cookie = CRefusingAttachmentProcessor::Register();
  ASSERT_NE(0u, cookie);
  {
    CComPtr<ITarvelControl> control = Create<ITarvelControl>(CLSID_TarvelControl);
    ASSERT_TRUE(control);
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(S_OK, control->get_Servers(&servers));
    ASSERT_EQ(S_OK, servers->Clear());
    EXPECT_EQ(E_NOTIMPL, control->SaveConfiguration());
  }
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  EXPECT_EQ(TreeLines(previous, true), TreeLines(tree, true));
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
}

// At service stop there is no client to retry as: both passes are refused.
TEST_F(ConfigurationTest, ARefusedSaveWithoutACallingClientIsAccessDeniedAndChangesNothing) {
  SetFixtureConfiguration(m_control);
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  const auto savedLines = SavedLines();
  const qn::ThreadIdentity service = qn::ThreadIdentity::FromAccount(u"TARVEL\\svc-tarvel");
  ASSERT_EQ(ERROR_SUCCESS, qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey,
                                                  service.Account().c_str(), qn::kRegDenyWrite));
  CComPtr<ITarvelServerList> servers;
  ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
  // Makes the configuration in memory differ from the stored one; if the refused save had changed
  // the server entries, the comparison at the end would show it.
  ASSERT_EQ(S_OK, servers->Clear());
  {
    qn::ImpersonationScope asService(service);
    EXPECT_EQ(E_ACCESSDENIED, m_control->SaveConfiguration());
    // Whatever identities the save tries, it must leave the thread under the one it was called
    // with.
    EXPECT_EQ(service, qn::ThreadIdentity::Current());
  }
  EXPECT_EQ(savedLines, SavedLines());
}

}  // namespace
