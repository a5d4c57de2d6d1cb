// The sample generator: every category the engine looks at is present, the
// attachments are real files, the same seed gives the same sample, and the
// sample organisation is complete (mailboxes, public folders, sizes).
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "AdminTestRoot.h"
#include "AdminTool.h"
#include "Directory.h"
#include "MapiTags.h"
#include "OrganisationBuilder.h"
#include "SampleGenerator.h"
#include "StoreReport.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

// One day in the 100-nanosecond steps of a FILETIME: 864,000,000,000.
constexpr uint64_t kDay = 86'400ull * 10'000'000ull;
// The property sets of appointments and tasks. A named property is identified by its set together
// with a number, so both are needed for the lookups below.
constexpr GUID kPsetidAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPsetidTask = {0x00062003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Noon UTC of a day as a FILETIME; the added seconds are the span from 1601 to 1970.
uint64_t Utc(int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  return (static_cast<uint64_t>(timegm(&t)) + 11'644'473'600ull) * 10'000'000ull;
}

// A fixed present for the generator and the checks, so that ages and past or future dates do not
// change with the day the tests run.
const uint64_t kNow = Utc(2026, 12, 1);

// One stored message as the tests look at it.
struct Item {
  int64_t id = 0;
  std::u16string folder;
  PropMap props;
  std::vector<AttachmentRecord> attachments;
  // Runs parallel to attachments: data[n] has the bytes of attachments[n].
  std::vector<std::vector<uint8_t>> data;
  std::vector<PropMap> recipients;

  bool Has(ULONG tag) const { return props.count(PROP_ID(tag)) != 0; }
  // Throws when the property is absent, so a property that may be missing needs Has first.
  const PropValue& Get(ULONG tag) const { return props.at(PROP_ID(tag)); }
  std::u16string Class() const { return Get(PR_MESSAGE_CLASS_W).AsText(); }
  // A message without HTML gives an empty string, which lets a search in it simply fail.
  std::string Html() const {
    if (!Has(PR_HTML)) return {};
    const auto& b = Get(PR_HTML).AsBinary();
    return std::string(b.begin(), b.end());
  }
};

// Appends the messages of a folder and then those of its subfolders, depth first. The order is
// that of the database, which the comparison of two samples relies on.
void Walk(const OrgDatabase& db, int64_t folderId, std::vector<Item>& items) {
  auto folder = db.GetFolder(folderId);
  for (const TableRow& row : db.ContentsRows(folderId, {PR_MESSAGE_SIZE}, nullptr)) {
    // The values follow the order of the fields in Item. The empty braces are the data, filled in
    // below once the attachments are in place.
    Item item{row.key, folder->displayName,   db.MessageProps(row.key), db.Attachments(row.key),
              {},      db.Recipients(row.key)};
    for (const AttachmentRecord& a : item.attachments) {
      PropValue data = db.AttachmentProp(a.id, PROP_ID(PR_ATTACH_DATA_BIN));
      // An attachment without binary data still gets an entry, an empty one, so that the indexes
      // stay in step.
      item.data.push_back(data.IsMissing() ? std::vector<uint8_t>() : data.AsBinary());
    }
    items.push_back(std::move(item));
  }
  for (const FolderRecord& child : db.ChildFolders(folderId)) Walk(db, child.id, items);
}

// Reads four bytes, lowest first, so 4D 45 4C 41 gives 0x414C454D. The caller must make sure that
// at + 4 does not pass the end. The top byte is widened to unsigned first, because shifting a
// value of 0x80 or more into the sign bit of an int is to be avoided.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Whether the bytes are a well-formed file of the type its extension says.
bool IsValidFile(const std::u16string& extension, const std::vector<uint8_t>& b) {
  // The string is built from the range and keeps zero bytes, so the searches below see the whole
  // file.
  std::string text(b.begin(), b.end());
  // The two headers take 14 and 40 bytes, so a real image is longer than 54, and the size field at
  // offset 2 must equal the length of the file.
  if (extension == u".bmp") return b.size() > 54 && text.starts_with("BM") && Le32(b, 2) == b.size();
  if (extension == u".png")
    return text.starts_with("\x89PNG\r\n\x1A\n") && text.ends_with(std::string("IEND\xAE\x42\x60\x82", 8));
  if (extension == u".pdf")
    return text.starts_with("%PDF-1.") && text.ends_with("%%EOF\n") && text.find("xref") != std::string::npos;
  if (extension == u".docx")
    return text.starts_with("PK\x03\x04") && text.find("word/document.xml") != std::string::npos;
  // A zip file begins with a local file header and needs an end of central directory record, or
  // readers cannot open it.
  if (extension == u".zip") return text.starts_with("PK\x03\x04") && text.find("PK\x05\x06") != std::string::npos;
  if (extension == u".csv") return text.starts_with("Id,Date,Customer");
  if (extension == u".txt") return !text.empty() && text.find('\0') == std::string::npos;
  // An unknown extension fails, so a new kind of attachment must be given a check here.
  return false;
}

class SampleGeneratorTest : public ::testing::Test {
 protected:
  // The builder works on the directory and the database, so it is made last; as the last member it
  // is also destroyed first.
  void SetUp() override {
    m_db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    m_directory = std::make_unique<Directory>(Directory::Open());
    m_builder = std::make_unique<OrganisationBuilder>(m_db, *m_directory);
    m_builder->CreateOrganisation(u"Contoso", u"First Administrative Group", {u"EXCH1"});
  }

  SampleOptions Options(uint64_t seed) {
    SampleOptions o;
    o.seed = seed;
    o.now = kNow;
    return o;
  }

  testing::AdminTestRoot m_root;
  std::shared_ptr<OrgDatabase> m_db;
  std::unique_ptr<Directory> m_directory;
  std::unique_ptr<OrganisationBuilder> m_builder;
};

// Fills one mailbox and looks at the result twice: by the categories that the generator says it
// made, and by the stored properties, which do not take its word for it.
TEST_F(SampleGeneratorTest, AMailboxHoldsEveryCategoryTheEngineLooksAt) {
  int64_t mailbox = m_builder->AddMailbox({u"EXCH1", u"Alice Archer", u"alice", {}, {}}, u"Pa55word!");
  SampleGenerator generator(m_db, Options(7));
  generator.FillMailbox(mailbox, 400, 7);
  std::set<SampleCategory> categories(generator.LastCategories().begin(), generator.LastCategories().end());
  // The set drops repeats, so its size equals the Count enumerator only if each category was used
  // at least once.
  EXPECT_EQ(categories.size(), static_cast<size_t>(SampleCategory::Count));

  std::vector<Item> items;
  Walk(*m_db, m_db->GetMailbox(mailbox)->rootFolderId, items);
  ASSERT_EQ(items.size(), 400u);

  int64_t store = m_db->GetMailbox(mailbox)->storeId;
  // The ids of named properties are given out per store, so they cannot be constants here. An id
  // of 0 would leave the matchers below with nothing to look up.
  ULONG recurring = m_db->NamedPropId(store, {kPsetidAppointment, MNID_ID, 0x8223, {}}, false);
  ULONG percent = m_db->NamedPropId(store, {kPsetidTask, MNID_ID, 0x8102, {}}, false);
  ASSERT_NE(recurring, 0u);
  ASSERT_NE(percent, 0u);
  // The age in whole days, rounded down: 30 and a half days count as 30. A message without a
  // submit time gives the largest value, which the upper limits below exclude by themselves.
  auto submitAge = [](const Item& i) {
    return i.Has(PR_CLIENT_SUBMIT_TIME)
               ? (kNow - static_cast<uint64_t>(i.Get(PR_CLIENT_SUBMIT_TIME).AsInteger())) / kDay
               : ~0ull;
  };
  auto isNote = [](const Item& i) { return i.Class() == u"IPM.Note"; };
  // Ordinary notes in folders where mail from outside arrives; sent, deleted and draft items do
  // not count.
  auto received = [&](const Item& i) {
    return isNote(i) && (i.folder == u"Inbox" || i.folder == u"Projects" || i.folder == u"Junk E-mail");
  };
  auto inlineReferenced = [](const Item& i) {
    for (const AttachmentRecord& a : i.attachments) {
      auto cid = a.props.find(PROP_ID(PR_ATTACH_CONTENT_ID_W));
      // Having a content id is not enough: the HTML of the same message must refer to it.
      if (cid != a.props.end() && i.Html().find("cid:" + Utf16ToUtf8(cid->second.AsText())) != std::string::npos)
        return true;
    }
    return false;
  };
  // Checks the 16-byte header of PR_RTF_COMPRESSED in its uncompressed form. For 100 bytes of RTF
  // the value is 116 bytes long, the first field is 112, as it does not count itself, and the
  // second is 100. The text follows the header unpacked, so it can be compared directly.
  auto validRtf = [](const Item& i) {
    if (!i.Has(PR_RTF_COMPRESSED)) return false;
    const auto& b = i.Get(PR_RTF_COMPRESSED).AsBinary();
    return b.size() > 16 && Le32(b, 0) == b.size() - 4 && Le32(b, 4) == b.size() - 16 && Le32(b, 8) == 0x414C454D &&
           std::string(b.begin() + 16, b.begin() + 22) == "{\\rtf1";
  };

  struct Category {
    const char* name;
    std::function<bool(const Item&)> matches;
  };
  // One item may match several rows, and a row needs one match only. What matters is that no kind
  // is absent, not how often it occurs.
  const Category table[] = {
      {"plain received note",
       [&](const Item& i) { return received(i) && !i.Has(PR_HTML) && !i.Has(PR_RTF_COMPRESSED); }},
      {"HTML note with its MIME",
       [&](const Item& i) { return received(i) && i.Has(PR_HTML) && i.Has(PR_INTERNET_CONTENT); }},
      {"HTML note with an RTF twin",
       [&](const Item& i) { return received(i) && i.Has(PR_HTML) && validRtf(i) && !i.Has(PR_INTERNET_CONTENT); }},
      {"HTML note alone",
       [&](const Item& i) {
         return received(i) && i.Has(PR_HTML) && !i.Has(PR_RTF_COMPRESSED) && !i.Has(PR_INTERNET_CONTENT);
       }},
      {"sent HTML with an RTF twin",
       [&](const Item& i) { return i.folder == u"Sent Items" && i.Has(PR_HTML) && validRtf(i); }},
      {"RTF note (MELA)", [&](const Item& i) { return received(i) && validRtf(i); }},
      {"inline image referred to by cid", inlineReferenced},
      {"signed",
       [](const Item& i) { return i.Class() == u"IPM.Note.SMIME.MultipartSigned" && i.attachments.size() == 1; }},
      {"encrypted", [](const Item& i) { return i.Class() == u"IPM.Note.SMIME" && i.attachments.size() == 1; }},
      {"undated with delivery time",
       [](const Item& i) {
         return i.folder == u"Inbox" && !i.Has(PR_CLIENT_SUBMIT_TIME) && i.Has(PR_MESSAGE_DELIVERY_TIME);
       }},
      {"Internet headers on received mail",
       [&](const Item& i) { return received(i) && i.Has(PR_TRANSPORT_MESSAGE_HEADERS_W); }},
      {"subfolder mail", [](const Item& i) { return i.folder == u"Projects"; }},
      {"sent with attachments", [](const Item& i) { return i.folder == u"Sent Items" && !i.attachments.empty(); }},
      {"deleted", [](const Item& i) { return i.folder == u"Deleted Items"; }},
      {"junk", [](const Item& i) { return i.folder == u"Junk E-mail" && i.Has(PR_TRANSPORT_MESSAGE_HEADERS_W); }},
      {"draft",
       [](const Item& i) { return i.folder == u"Drafts" && (i.Get(PR_MESSAGE_FLAGS).AsInteger() & MSGFLAG_UNSENT); }},
      {"past appointment",
       [&](const Item& i) {
         // Past goes by the end and future by the start, so an appointment going on at kNow is
         // neither.
         return i.Class() == u"IPM.Appointment" && static_cast<uint64_t>(i.Get(PR_END_DATE).AsInteger()) < kNow;
       }},
      {"future appointment",
       [&](const Item& i) {
         return i.Class() == u"IPM.Appointment" && static_cast<uint64_t>(i.Get(PR_START_DATE).AsInteger()) > kNow;
       }},
      {"recurring appointment",
       [&](const Item& i) { return i.props.count(recurring) && i.props.at(recurring).AsInteger() == 1; }},
      {"completed task",
       [&](const Item& i) {
         return i.Class() == u"IPM.Task" && i.props.count(percent) && i.props.at(percent).AsDouble() == 1.0;
       }},
      {"open task",
       [&](const Item& i) {
         // A task that does not store its percentage counts as open, the same as one below 1.0.
         return i.Class() == u"IPM.Task" && (!i.props.count(percent) || i.props.at(percent).AsDouble() < 1.0);
       }},
      {"contact", [](const Item& i) { return i.folder == u"Contacts" && i.Class() == u"IPM.Contact"; }},
      {"younger than 30 days", [&](const Item& i) { return submitAge(i) < 30; }},
      {"30 to 180 days old", [&](const Item& i) { return submitAge(i) >= 30 && submitAge(i) < 180; }},
      {"over two years old", [&](const Item& i) { return submitAge(i) != ~0ull && submitAge(i) > 730; }},
  };
  for (const Category& c : table) {
    size_t count = std::count_if(items.begin(), items.end(), c.matches);
    // Does not stop at the first failure, so one run names all the categories that are absent.
    EXPECT_GT(count, 0u) << c.name;
  }
  // No sent item carries transport headers: they never crossed the Internet.
  // A name that is not ASCII is an encoded word outside quotes, where readers
  // decode it.
  size_t encodedSenders = 0;
  for (const Item& i : items) {
    if (i.folder == u"Sent Items") {
      EXPECT_FALSE(i.Has(PR_TRANSPORT_MESSAGE_HEADERS_W));
    } else if (i.Has(PR_TRANSPORT_MESSAGE_HEADERS_W)) {
      const std::string headers = Utf16ToUtf8(i.Get(PR_TRANSPORT_MESSAGE_HEADERS_W).AsText());
      // A quote directly before "=?" would mean an encoded word inside a quoted string, which
      // readers show undecoded.
      EXPECT_EQ(headers.find("\"=?"), std::string::npos) << headers;
      // The comparison gives 0 or 1, so this counts the messages whose sender name is encoded.
      encodedSenders += headers.find("\r\nFrom: =?utf-8?B?") != std::string::npos;
    }
  }
  // Without such a sender the check on quotes above would pass without having tested anything.
  EXPECT_GT(encodedSenders, 0u);

  // Attachments are real files of every type and of sizes up to beyond 1 MiB.
  std::set<std::u16string> extensions;
  size_t largest = 0;
  for (const Item& i : items) {
    for (size_t n = 0; n < i.attachments.size(); ++n) {
      const PropMap& a = i.attachments[n].props;
      // Attachments of other methods are not files, so the file checks do not apply to them.
      if (a.at(PROP_ID(PR_ATTACH_METHOD)).AsInteger() != ATTACH_BY_VALUE) continue;
      std::u16string ext = a.at(PROP_ID(PR_ATTACH_EXTENSION_W)).AsText();
      // The parts of signed and encrypted mail are not sample files; the table above has looked at
      // those messages.
      if (ext == u".p7m") continue;
      extensions.insert(ext);
      largest = std::max(largest, i.data[n].size());
      EXPECT_TRUE(IsValidFile(ext, i.data[n])) << Utf16ToUtf8(a.at(PROP_ID(PR_ATTACH_FILENAME_W)).AsText());
      // The size in the record must agree with the bytes actually stored, since readers may use it
      // without loading the data.
      EXPECT_EQ(i.attachments[n].dataSize, i.data[n].size());
    }
  }
  // Compares the whole set, so a type that is absent and one that is unexpected both fail.
  EXPECT_EQ(extensions, (std::set<std::u16string>{u".txt", u".csv", u".bmp", u".png", u".pdf", u".docx", u".zip"}));
  EXPECT_GT(largest, 1u << 20);
}

// Two organisations filled with one seed hold the same messages; another
// seed gives other messages.
TEST_F(SampleGeneratorTest, TheSameSeedGivesTheSameSample) {
  // Makes a separate database file per call and fills it with 120 messages. Group, server, store
  // and mailbox are added directly, without the builder, so no directory account is needed and the
  // same names can be used each time.
  auto fill = [&](const char* file, uint64_t seed) {
    auto db = OrgDatabase::Create(m_root.Path() / file);
    int64_t server = db->AddServer(db->AddGroup(u"G"), u"EXCH1", u"/o=O/ou=G/cn=Configuration/cn=Servers/cn=EXCH1");
    int64_t mailbox = db->AddMailbox(db->AddStore(server, false, u"Mailbox Store"), u"Alice", u"alice",
                                     u"alice@tarvel.local", u"/o=O/ou=G/cn=Recipients/cn=alice");
    SampleGenerator(db, Options(seed)).FillMailbox(mailbox, 120, seed);
    std::vector<Item> items;
    Walk(*db, db->GetMailbox(mailbox)->rootFolderId, items);
    return items;
  };
  // Compares messages by position and leaves out the row ids, which are no part of the content.
  // The number of attachments is checked before they are compared by index.
  auto same = [](const std::vector<Item>& a, const std::vector<Item>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].folder != b[i].folder || a[i].props != b[i].props || a[i].data != b[i].data ||
          a[i].recipients != b[i].recipients || a[i].attachments.size() != b[i].attachments.size())
        return false;
      for (size_t n = 0; n < a[i].attachments.size(); ++n)
        if (a[i].attachments[n].props != b[i].attachments[n].props) return false;
    }
    return true;
  };
  std::vector<Item> first = fill("a.db", 42);
  EXPECT_EQ(first.size(), 120u);
  EXPECT_TRUE(same(first, fill("b.db", 42)));
  // Shows that the seed is really used; a generator that ignored it would pass the check before
  // this one.
  EXPECT_FALSE(same(first, fill("c.db", 43)));
}

TEST_F(SampleGeneratorTest, GenerateMakesMailboxesPublicFoldersAndSizesAddUp) {
  SampleOptions options = Options(3);
  options.mailboxes = 2;
  options.messagesPerMailbox = 30;
  options.publicItems = 25;
  SampleGenerator generator(m_db, options);
  SampleSummary summary = generator.Generate(*m_builder, u"EXCH1");
  EXPECT_EQ(summary.mailboxIds.size(), 2u);
  // Two mailboxes of 30 messages and 25 public items.
  EXPECT_EQ(summary.messages, 85);
  EXPECT_TRUE(m_directory->FindBySamAccountName(u"sample001"));
  EXPECT_EQ(m_db->GetMailbox(summary.mailboxIds[1])->displayName, u"Sample User 002");

  ServerIds ids = m_builder->FindServer(u"EXCH1");
  std::vector<Item> publicItems;
  Walk(*m_db, m_db->GetStore(ids.publicStore)->rootFolderId, publicItems);
  EXPECT_EQ(publicItems.size(), 25u);
  std::set<std::u16string> folders, classes;
  for (const Item& i : publicItems) folders.insert(i.folder), classes.insert(i.Class());
  // Only folders that hold items get into the set, so this says where the public items went and
  // that the root itself has none.
  EXPECT_EQ(folders, (std::set<std::u16string>{u"Company News", u"Projects", u"Archive", u"Team Calendar"}));
  EXPECT_TRUE(classes.count(u"IPM.Post") && classes.count(u"IPM.Appointment"));

  // `sizes` adds up the stored sizes of every message.
  int64_t expected = 0;
  // The expected sum comes from the message records, a different way from the contents rows that
  // StoreReport reads, so the two check each other.
  for (const Item& i : publicItems) expected += m_db->GetMessage(i.id)->size;
  for (int64_t mailbox : summary.mailboxIds) {
    std::vector<Item> items;
    Walk(*m_db, m_db->GetMailbox(mailbox)->rootFolderId, items);
    EXPECT_EQ(items.size(), 30u);
    for (const Item& i : items) expected += m_db->GetMessage(i.id)->size;
  }
  auto report = StoreReport(m_db).Collect();
  int64_t total = 0;
  for (const ServerReport& s : report)
    for (const MailboxReport& m : s.mailboxes) total += m.bytes;
  EXPECT_EQ(total, expected);
  // Two sums of zero would also be equal, so the total must be more than nothing.
  EXPECT_GT(total, 0);
  std::string sizes = StoreReport::FormatSizes(report);
  char last[128];
  // Repeats the column widths of the size table: 48 for the label, 10 for the items and 14 for the
  // bytes. A change to that layout has to be made here as well.
  snprintf(last, sizeof last, "%-48s %10d %14lld\n", "Organisation total", 85, static_cast<long long>(total));
  EXPECT_TRUE(sizes.ends_with(last)) << sizes;
}

}  // namespace
}  // namespace qn::store::admin
