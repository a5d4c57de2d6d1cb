// The load rules of the saved configuration: each row a small hand-made
// "Settings" tree and what a load of it gives, starting from a control whose
// configuration was first moved away from its initial values.
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "CSettingsKey.h"
#include "CTarvelControl.h"
#include "DpApi.h"
#include "FormatMessage.h"
#include "ConfigurationState.h"
#include "InProcessServiceTest.h"
#include "Registry.h"
#include "ScopedMachineRoot.h"
#include "SettingsTree.h"
#include "WideString.h"

namespace {

using namespace qn::service::testing;
using Tree = qn::RegTreeSnapshot;

constexpr const char* kNone = "<none>";

// One row of the table. A null build writes nothing, while a build that does nothing still writes
// an empty tree, and the two give different results. The state lists only the entries a row cares
// about; whatever it leaves out is not checked.
struct LoadCase {
  const char* name;
  std::function<void(Tree&)> build;  // null: no "Settings" key at all
  HRESULT expected;
  std::map<std::string, std::string> state;  // kNone: the entry does not exist
};

// Gives the raw bytes of a registry text. The vector starts zero-filled, so the terminating null
// is simply the last two bytes that the copy leaves alone: "clear" gives 12 bytes, or 10 when not
// terminated. The length comes from the view, so a null inside the text is kept.
std::vector<BYTE> Utf16(std::u16string_view text, bool terminated = true) {
  std::vector<BYTE> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text as the machine's data protection gives it back; from another
// machine when otherMachine is set.
std::vector<BYTE> ProtectedText(std::u16string_view text, bool otherMachine) {
  // Declared outside the if so that it lives through the protect call below. It is gone again when
  // the function returns, which is before the row's tree is written and loaded.
  std::optional<qn::test::ScopedMachineRoot> other;
  if (otherMachine) other.emplace("other-machine");
  // The blob wants a pointer to writable bytes, which the view cannot give.
  std::u16string copy(text);
  // The size counts bytes and leaves out a terminating null, so the 8 characters of the first
  // password row are protected as 16 bytes. A reader has to take the length from the unprotected
  // blob.
  DATA_BLOB in{static_cast<DWORD>(copy.size() * 2), reinterpret_cast<BYTE*>(copy.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    return {};
  // The output buffer was allocated by the call and is the caller's to free, so the bytes are
  // copied out first.
  std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

// A "Mailer" with that password value, made when the row runs, and a user,
// which shows that the load went on after it.
std::function<void(qn::RegTreeSnapshot&)> MailerWithPassword(DWORD type, std::function<std::vector<BYTE>()> data) {
  // Captured by value, because the returned function is kept in the table long after this call has
  // ended.
  return [type, data](qn::RegTreeSnapshot& t) {
    auto& mailer = t.SubKeyAt(u"Logging").SubKeyAt(u"Mailer");
    mailer.SetValue(u"Password", type, data());
    mailer.SetString(u"User", u"after");
  };
}

// What every row starts from.
void MoveAwayFromInitialValues(ITarvelControl* control) {
  // Each value set here differs from what a fresh control has, so a row can tell a property that
  // was kept from one that was reset. A failed step throws, and the test then stops before loading
  // anything.
  CComPtr<ITarvelServerList> servers;
  qn::Check(control->get_Servers(&servers));
  CComPtr<ITarvelServer> server;
  qn::Check(servers->Add(CComBSTR(u"LIVE"), &server));
  CComPtr<ITarvelMailboxList> mailboxes;
  qn::Check(control->get_Mailboxes(&mailboxes));
  CComPtr<ITarvelMailbox> mailbox;
  qn::Check(mailboxes->Add(CComBSTR(u"Live Mailbox"), &mailbox));
  qn::Check(control->put_ProfileName(CComBSTR(u"Before")));
  CComPtr<ITVAttachmentProcessor> processor;
  CComPtr<ITVAttachmentProcessorOptions> options;
  qn::Check(control->get_AttachmentProcessor(&processor));
  qn::Check(processor->get_Options(&options));
  qn::Check(options->put_CompressionLevel(9));
  CComPtr<ITVLogging> logging;
  CComPtr<ITVLoggingOptions> loggingOptions;
  CComPtr<ITVMailer> mailer;
  CComPtr<ITVMailerOptions> mailerOptions;
  qn::Check(control->get_Logging(&logging));
  qn::Check(logging->get_Options(&loggingOptions));
  qn::Check(loggingOptions->put_LogErrors(VARIANT_FALSE));
  qn::Check(loggingOptions->put_MailRecipient(CComBSTR(u"before@example.com")));
  qn::Check(logging->get_Mailer(&mailer));
  qn::Check(mailer->get_Options(&mailerOptions));
  qn::Check(mailerOptions->put_Server(CComBSTR(u"before.example.com")));
  qn::Check(mailerOptions->put_User(CComBSTR(u"before")));
  qn::Check(mailerOptions->put_Password(CComBSTR(u"before-secret")));
  CComPtr<ITVStatistics> statistics;
  qn::Check(control->get_Statistics(&statistics));
  // A tree without a "Statistics" key leaves this 5 standing; a tree with one brings it to 0
  // unless it stores a total of its own.
  qn::Check(statistics->BumpAttachmentsZipped(5));
}

// Booleans appear as -1 and 0, the numbers of VARIANT_TRUE and VARIANT_FALSE. In the rows that
// expect E_INVALIDARG, the state shows how far the load came: what was read before the refused
// value is applied, the rest keeps its earlier value.
const LoadCase kCases[] = {
    {"NoSavedConfiguration",
     nullptr,
     S_OK,
     {{"ProfileName", Quoted("Before")}, {"Server LIVE", "0"}, {"CompressionLevel", "9"}, {"AttachmentsZipped", "5"}}},
    {"SettingsWithoutProfileNameOrSections",
     [](Tree&) {},
     S_OK,
     {{"ProfileName", Quoted("Quenmar TV")},
      {"Server LIVE", "0"},
      {"CompressionLevel", "9"},
      {"AttachmentsZipped", "5"}}},
    {"ServerEntriesReplaceTheListAndKeepAnyStatus",
     [](Tree& t) {
       // The key's presence replaces the whole list, so LIVE goes. EXCH2 has no status and gets 0,
       // and the 7 of EXCH3 is taken as it stands. There is no "Mailboxes" key here, so the live
       // mailbox stays.
       auto& servers = t.SubKeyAt(u"Servers");
       servers.SubKeyAt(u"EXCH1").SetDword(u"SelectedForProcessing", 2);
       servers.SubKeyAt(u"EXCH2");
       servers.SubKeyAt(u"EXCH3").SetDword(u"SelectedForProcessing", 7);
       t.SetString(u"ProfileName", u"Saved profile");
     },
     S_OK,
     {{"Server LIVE", kNone},
      {"Server EXCH1", "2"},
      {"Server EXCH2", "0"},
      {"Server EXCH3", "7"},
      {"Mailbox Live Mailbox Status", "0"},
      {"ProfileName", Quoted("Saved profile")}}},
    {"MailboxEntries",
     [](Tree& t) {
       auto& mailboxes = t.SubKeyAt(u"Mailboxes");
       mailboxes.SetDword(u"ProcessMyMailbox", 0xFFFFFFFF);
       auto& alice = mailboxes.SubKeyAt(u"Alice");
       alice.SetDword(u"SelectedForProcessing", 1);
       alice.SetString(u"Server", u"EXCH1");
       // The name of the folder's key does not show in the result; only the three values below it
       // do.
       auto& folder = alice.SubKeyAt(u"Excluded Folders").SubKeyAt(u"Folder9");
       folder.SetString(u"EntryID", u"E1");
       folder.SetString(u"DisplayName", u"Inbox");
       folder.SetDword(u"SelectedForProcessing", 1);
       mailboxes.SubKeyAt(u"Bob");
       // A backslash separates keys in a registry path and cannot be part of a key's name. The
       // text in "Key" therefore names the mailbox, and no mailbox called #7 appears.
       mailboxes.SubKeyAt(u"#7").SetString(u"Key", u"Sales\\Europe");
       // A "Key" that is not text is passed over, and the mailbox takes the name of its registry
       // key, Carol.
       mailboxes.SubKeyAt(u"Carol").SetValue(u"Key", REG_DWORD, {1, 0, 0, 0});
     },
     S_OK,
     {{"MyMailboxSelectedForProcessing", "-1"},
      {"Mailbox Live Mailbox Status", kNone},
      {"Mailbox Alice Status", "1"},
      {"Mailbox Alice Server", Quoted("EXCH1")},
      {"Mailbox Alice Excluded", "[\"E1\" \"Inbox\" 1]"},
      {"Mailbox Bob Server", Quoted("")},
      {"Mailbox Bob Excluded", ""},
      {"Mailbox Sales\\Europe Status", "0"},
      {"Mailbox #7 Status", kNone},
      {"Mailbox Carol Status", "0"},
      {"Server LIVE", "0"}}},
    {"PublicFoldersAnyNumberAndMissingValues",
     [](Tree& t) {
       auto& folders = t.SubKeyAt(u"Public Folders");
       folders.SetDword(u"SelectedForProcessing", 7);
       auto& seventh = folders.SubKeyAt(u"Folder7");
       seventh.SetString(u"EntryID", u"P7");
       seventh.SetString(u"DisplayName", u"Projects");
       seventh.SetDword(u"SelectedForProcessing", 2);
       // A folder without values still gives an entry, with empty texts and status 0. It is the
       // first one in the expected text.
       folders.SubKeyAt(u"Folder8");
     },
     S_OK,
     {{"PublicFoldersSelectedForProcessing", "7"}, {"PublicFolders", "[\"\" \"\" 0][\"P7\" \"Projects\" 2]"}}},
    {"MissingValuesKeepTheirProperties",
     [](Tree& t) {
       // Each of these three sections holds a single value. The properties next to it keep what
       // they had: CompressionLevel its 9, LogErrors its 0 and, with no "Mailer" key, Server its
       // earlier text.
       t.SubKeyAt(u"Attachment Processor").SetDword(u"ZipAttachments", 0);
       t.SubKeyAt(u"Logging").SetDword(u"LogWarnings", 0);
       t.SubKeyAt(u"Best Practises").SetDword(u"RemoveJunkEmail", 0xFFFFFFFF);
     },
     S_OK,
     {{"ZipAttachments", "0"},
      {"CompressionLevel", "9"},
      {"LogWarnings", "0"},
      {"LogErrors", "0"},
      {"Server", Quoted("before.example.com")},
      {"RemoveJunkEmail", "-1"},
      {"Junk", "1"}}},
    {"TextRules",
     [](Tree& t) {
       auto& logging = t.SubKeyAt(u"Logging");
       // The variable is not expanded by the load, and the location comes back with a backslash
       // added at its end.
       logging.SetValue(u"Location", REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\Logs"));
       // The longest text that is taken: 2047 characters and the null make 2048 units. The server
       // name below is one character longer and is refused, so the earlier server stays.
       logging.SetValue(u"MailRecipient", REG_SZ, Utf16(std::u16string(2047, u'r')));
       auto& mailer = logging.SubKeyAt(u"Mailer");
       mailer.SetValue(u"Server", REG_SZ, Utf16(std::u16string(2048, u's')));
       // The explicit length 7 carries the inner null into the stored bytes. The loaded text ends
       // there, giving "cut".
       mailer.SetValue(u"User", REG_SZ, Utf16(std::u16string(u"cut\0off", 7)));
     },
     S_OK,
     {{"Location", Quoted("%SystemRoot%\\Logs\\")},
      {"MailRecipient", Quoted(std::string(2047, 'r'))},
      {"Server", Quoted("before.example.com")},
      {"User", Quoted("cut")}}},
    {"ProtectedPassword",
     MailerWithPassword(REG_BINARY, [] { return ProtectedText(u"Geheim \u00e9", false); }),
     S_OK,
     {{"Password", Quoted("Geheim \u00e9")}, {"User", Quoted("after")}}},
    {"PasswordAsText",
     MailerWithPassword(REG_SZ, [] { return Utf16(u"clear"); }),
     S_OK,
     {{"Password", Quoted("before-secret")}, {"User", Quoted("after")}}},
    {"PasswordOfAnotherMachine",
     MailerWithPassword(REG_BINARY, [] { return ProtectedText(u"elsewhere", true); }),
     S_OK,
     {{"Password", Quoted("before-secret")}, {"User", Quoted("after")}}},
    {"PasswordDamaged",
     MailerWithPassword(REG_BINARY, [] { return std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}; }),
     S_OK,
     {{"Password", Quoted("before-secret")}, {"User", Quoted("after")}}},
    {"TextOfAnotherType",
     [](Tree& t) {
       auto& logging = t.SubKeyAt(u"Logging");
       logging.SetValue(u"MailRecipient", REG_MULTI_SZ, Utf16(u"multi"));
       logging.SubKeyAt(u"Mailer").SetDword(u"Server", 5);
     },
     S_OK,
     {{"MailRecipient", Quoted("before@example.com")}, {"Server", Quoted("before.example.com")}}},
    {"NumbersOfAnotherTypeOrSize",
     [](Tree& t) {
       // Each value here would change its property if it were accepted: CompressionLevel would go
       // from 9 to 3, ZipAttachments from -1 to 0. A wrong type or size counts as a missing value
       // and does not stop the load.
       auto& attachments = t.SubKeyAt(u"Attachment Processor");
       attachments.SetString(u"CompressionLevel", u"3");
       attachments.SetQword(u"AttachmentRetention", 3);
       attachments.SetValue(u"ZipAttachments", REG_BINARY, {0, 0, 0, 0});
       attachments.SetValue(u"DeleteInternetHeaders", REG_QWORD, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
       // Totals are stored as 64-bit numbers, so this 32-bit one is ignored. The section's
       // presence still clears the counters, which takes AttachmentsZipped from 5 to 0.
       t.SubKeyAt(u"Statistics").SetDword(u"ItemsDeleted", 3);
     },
     S_OK,
     {{"CompressionLevel", "9"},
      {"AttachmentRetention", "30"},
      {"ZipAttachments", "-1"},
      {"DeleteInternetHeaders", "0"},
      {"ItemsDeleted", "0"},
      {"AttachmentsZipped", "0"}}},
    {"NumbersAtTheEndsOfTheirOptionsRanges",
     [](Tree& t) {
       auto& mailer = t.SubKeyAt(u"Logging").SubKeyAt(u"Mailer");
       mailer.SetDword(u"Port", 65535);
       mailer.SetDword(u"AuthenticationMethod", 2);
       mailer.SetDword(u"Timeout", 300);
       t.SubKeyAt(u"Best Practises").SubKeyAt(u"Retention Periods").SetDword(u"Junk", 0);
       t.SubKeyAt(u"Attachment Processor").SetDword(u"CompressionLevel", 1);
     },
     S_OK,
     {{"Port", "65535"},
      {"AuthenticationMethod", "2"},
      {"Timeout", "300"},
      {"Junk", "0"},
      {"SentItems", "30"},
      {"CompressionLevel", "1"}}},
    // A port is not cut to its 16 bits: 0x10019 would load as 25.
    {"ANumberOutOfItsOptionsRangeStopsTheLoadAfterTheValuesBeforeIt",
     [](Tree& t) {
       // The order of reading is fixed by the load, not by this tree: Junk first, then
       // AuthenticationMethod, Port and Timeout. The port is 25 both before the load and if cut to
       // 16 bits, so it is the result code and the untouched Timeout that show the refusal.
       auto& mailer = t.SubKeyAt(u"Logging").SubKeyAt(u"Mailer");
       mailer.SetDword(u"AuthenticationMethod", 2);
       mailer.SetDword(u"Port", 0x10019);
       mailer.SetDword(u"Timeout", 300);
       t.SubKeyAt(u"Best Practises").SubKeyAt(u"Retention Periods").SetDword(u"Junk", 0);
     },
     E_INVALIDARG,
     {{"Junk", "0"}, {"AuthenticationMethod", "2"}, {"Port", "25"}, {"Timeout", "30"}}},
    {"StatisticsAreClearedAndTheStoredTotalsAdded",
     [](Tree& t) {
       auto& statistics = t.SubKeyAt(u"Statistics");
       // 2 to the power of 40 does not fit in 32 bits, so a total cut short on the way would show
       // up as 0.
       statistics.SetQword(u"ItemsDeleted", 1ULL << 40);
       statistics.SetQword(u"HTMLFormattingRemovedSS", 12);
       statistics.SetQword(u"Errors", 99);
     },
     S_OK,
     {{"ItemsDeleted", "1099511627776"}, {"HTMLFormattingRemovedSS", "12"}, {"AttachmentsZipped", "0"}}},
    {"UnknownValuesAndKeysAreIgnored",
     [](Tree& t) {
       t.SetDword(u"Unknown", 1);
       // A boolean of 1 is refused where it is read, so S_OK also shows that this one was never
       // looked at.
       t.SubKeyAt(u"Unknown Section").SetDword(u"ZipAttachments", 1);
       t.SubKeyAt(u"Attachment Processor").SetString(u"Unknown", u"x");
       t.SubKeyAt(u"Servers").SubKeyAt(u"EXCH1").SetDword(u"Unknown", 1);
     },
     S_OK,
     {{"Server EXCH1", "0"}, {"ZipAttachments", "-1"}}},
    {"ABooleanStoredAs1StopsTheLoadAfterTheSectionsBeforeIt",
     [](Tree& t) {
       // Servers are read before the attachment section, so EXCH1 is in place when the load stops.
       // ZipAttachments is read ahead of AttachmentRetention, which therefore stays 30 instead of
       // 45, and neither "Logging" nor the profile name is reached.
       t.SubKeyAt(u"Servers").SubKeyAt(u"EXCH1").SetDword(u"SelectedForProcessing", 2);
       auto& attachments = t.SubKeyAt(u"Attachment Processor");
       attachments.SetDword(u"AttachmentRetention", 45);
       attachments.SetDword(u"ZipAttachments", 1);
       t.SubKeyAt(u"Logging").SetDword(u"LogErrors", 0xFFFFFFFF);
       t.SetString(u"ProfileName", u"Not reached");
     },
     E_INVALIDARG,
     {{"Server EXCH1", "2"},
      {"Server LIVE", kNone},
      {"ZipAttachments", "-1"},
      {"AttachmentRetention", "30"},
      {"LogErrors", "0"},
      {"ProfileName", Quoted("Before")}}},
    {"ProcessMyMailboxStoredAs1",
     [](Tree& t) {
       // The server list is already replaced when ProcessMyMailbox is refused, but the mailbox
       // list is not yet touched: the live mailbox is still there and Alice was not added.
       t.SubKeyAt(u"Servers").SubKeyAt(u"EXCH1");
       auto& mailboxes = t.SubKeyAt(u"Mailboxes");
       mailboxes.SetDword(u"ProcessMyMailbox", 1);
       mailboxes.SubKeyAt(u"Alice");
     },
     E_INVALIDARG,
     {{"Server EXCH1", "0"}, {"Mailbox Live Mailbox Status", "0"}, {"Mailbox Alice Status", kNone}}},
    {"HousekeepingSwitchesAreReadSentItemsFirst",
     [](Tree& t) {
       // The first switch is applied, the second is refused for its 1, and the third keeps its 0
       // although the tree holds a valid value for it.
       auto& housekeeping = t.SubKeyAt(u"Best Practises");
       housekeeping.SetDword(u"RemoveSentItems", 0xFFFFFFFF);
       housekeeping.SetDword(u"RemoveSentAttachments", 1);
       housekeeping.SetDword(u"RemoveDeletedItems", 0xFFFFFFFF);
     },
     E_INVALIDARG,
     {{"RemoveSentItems", "-1"}, {"RemoveSentAttachments", "0"}, {"RemoveDeletedItems", "0"}}},
    {"OnlyTheLow16BitsOfABooleanCount",
     [](Tree& t) { t.SubKeyAt(u"Attachment Processor").SetDword(u"ZipLargeAttachments", 0x0001FFFF); },
     S_OK,
     {{"ZipLargeAttachments", "-1"}}},
};

class SettingsLoadTest : public ControlServiceTest, public ::testing::WithParamInterface<LoadCase> {};

// The control exists before the tree is written, so the row tests a load into a control already in
// use, not the one made at construction.
TEST_P(SettingsLoadTest, LoadsAsTheRulesSay) {
  const LoadCase& row = GetParam();
  ASSERT_NO_THROW(MoveAwayFromInitialValues(m_control));
  if (row.build) {
    Tree tree;
    row.build(tree);
    ASSERT_EQ(ERROR_SUCCESS, WriteSettingsTree(tree));
  }
  EXPECT_EQ(row.expected, m_control->LoadConfiguration());
  // Read after a refused load as well, since those rows check what was applied before the stop.
  const auto state = ConfigurationState(m_control);
  for (const auto& [name, value] : row.state) {
    const auto found = state.find(name);
    // An entry that is not there compares as kNone, which lets a row ask for its absence.
    EXPECT_EQ(value, found == state.end() ? kNone : found->second) << name;
  }
}

// What the registry itself never hands back (it stores every text with its
// terminating null), read from a tree made in memory.
TEST(SettingsKeyTest, ValueReadersTakeTheDefaultForEverythingThatDoesNotFit) {
  Tree tree;
  // With its null the text has 8 bytes; the extra one makes 9, which is no whole number of UTF-16
  // units.
  auto odd = Utf16(u"odd");
  odd.push_back('x');
  tree.SetValue(u"Odd", REG_SZ, odd);
  tree.SetValue(u"Unterminated", REG_SZ, Utf16(u"open", false));
  // No bytes at all, not even a null: this reads as the default and not as an empty text.
  tree.SetValue(u"Empty", REG_SZ, {});
  tree.SetValue(u"Expand", REG_EXPAND_SZ, Utf16(u"%TEMP%"));
  tree.SetValue(u"Long", REG_SZ, Utf16(std::u16string(2048, u'x')));
  tree.SetValue(u"Longest", REG_SZ, Utf16(std::u16string(2047, u'x')));
  tree.SetValue(u"ShortDword", REG_DWORD, {1, 2});
  tree.SetValue(u"LongDword", REG_DWORD, {1, 2, 3, 4, 5});
  tree.SetValue(u"ShortQword", REG_QWORD, {1, 2, 3, 4});
  // Four bytes, the right size for a DWORD, so only the type can be the reason for refusing it.
  tree.SetValue(u"BinaryDword", REG_BINARY, {1, 0, 0, 0});
  tree.SetDword(u"True", 0xFFFFFFFF);
  const CSettingsKey key(tree);
  EXPECT_EQ(u"default", key.ReadRegString(u"Odd", u"default"));
  EXPECT_EQ(u"default", key.ReadRegString(u"Unterminated", u"default"));
  EXPECT_EQ(u"default", key.ReadRegString(u"Empty", u"default"));
  EXPECT_EQ(u"%TEMP%", key.ReadRegString(u"Expand", u"default"));
  EXPECT_EQ(u"default", key.ReadRegString(u"Long", u"default"));
  EXPECT_EQ(std::u16string(2047, u'x'), key.ReadRegString(u"Longest", u"default"));
  EXPECT_EQ(u"default", key.ReadRegString(u"Missing", u"default"));
  // The default 3 is neither VARIANT_TRUE nor VARIANT_FALSE, so getting it back shows that a
  // default is passed through unchanged.
  for (const char16_t* name : {u"ShortDword", u"LongDword", u"BinaryDword", u"Missing"}) {
    EXPECT_EQ(7u, key.ReadRegDword(name, 7)) << qn::ToUtf8(name);
    EXPECT_EQ(3, key.ReadRegBool(name, 3)) << qn::ToUtf8(name);
  }
  EXPECT_EQ(9u, key.ReadRegQword(u"ShortQword", 9));
  // A DWORD is not widened to a QWORD; the types have to match exactly.
  EXPECT_EQ(9u, key.ReadRegQword(u"True", 9));
  EXPECT_EQ(VARIANT_TRUE, key.ReadRegBool(u"True", VARIANT_FALSE));
  EXPECT_FALSE(key.ReadRegBinary(u"True"));
  EXPECT_EQ(std::vector<BYTE>({1, 0, 0, 0}), key.ReadRegBinary(u"BinaryDword"));
}

// The row's name becomes the last part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Trees, SettingsLoadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// At construction a refused value keeps the control from being made, so the
// service does not start until the value is corrected.
class RefusedLoadTest : public InProcessServiceTest {};

// Uses the fixture without a ready control, because the tree has to be in place before the control
// is made.
TEST_F(RefusedLoadTest, AStoredBooleanOf1KeepsTheControlFromBeingMade) {
  Tree tree;
  tree.SubKeyAt(u"Logging").SetDword(u"MailErrors", 1);
  ASSERT_EQ(ERROR_SUCCESS, WriteSettingsTree(tree));
  CComPtr<ITarvelControl> control;
  EXPECT_EQ(E_INVALIDARG, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl,
                                           reinterpret_cast<void**>(&control)));
  // Replaces the 1 in the same tree by a valid true, so the second activation differs from the
  // first only in this value. The failed attempt left the pointer null, which makes it fit to
  // receive the new control.
  tree.SubKeyAt(u"Logging").SetDword(u"MailErrors", 0xFFFFFFFF);
  ASSERT_EQ(ERROR_SUCCESS, WriteSettingsTree(tree));
  RestartClassObjects();
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&control)));
}

}  // namespace
