// .eml import: the MAPI properties Exchange would store for plain, HTML with
// an inline image, attached, signed, encrypted and non-ASCII mail.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "AdminError.h"
#include "AdminTestRoot.h"
#include "AdminTool.h"
#include "Directory.h"
#include "EmlImporter.h"
#include "MapiTags.h"
#include "OrganisationBuilder.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

// Gives a UTC time as a FILETIME, the count of 100-nanosecond steps since 1601. The added seconds
// are the span from 1601 to 1970, so 1970-01-01 00:00:00 gives 116444736000000000. timegm ignores
// the local time zone, so the expected values hold on any machine.
uint64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return (static_cast<uint64_t>(timegm(&t)) + 11'644'473'600ull) * 10'000'000ull;
}

std::string Utf8(const PropValue& v) { return Utf16ToUtf8(v.AsText()); }

class EmlImporterTest : public ::testing::Test {
 protected:
  // The server has to exist before a mailbox can be added to it, and the mailbox before its Inbox
  // can be asked for. The builder is needed only here; the tests work with the database and the
  // two ids.
  void SetUp() override {
    m_db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    m_directory = std::make_unique<Directory>(Directory::Open());
    OrganisationBuilder builder(m_db, *m_directory);
    builder.CreateOrganisation(u"Contoso", u"First Administrative Group", {u"EXCH1"});
    m_mailbox = builder.AddMailbox({u"EXCH1", u"Alice Archer", u"alice", {}, {}}, u"Pa55word!");
    m_inbox = m_db->DefaultFolder(m_mailbox, FolderRole::Inbox)->id;
  }

  // The imported message with this subject, with its attachments and recipients.
  struct Imported {
    PropMap props;
    std::vector<AttachmentRecord> attachments;
    std::vector<PropMap> recipients;
  };
  // Looks messages up by subject so that most checks do not depend on the order of the import. If
  // none matches, the test is marked as failed and an empty result returned; a later at(0) on its
  // attachments then throws and does not read past the end.
  Imported BySubject(const std::vector<int64_t>& ids, std::u16string_view subject) {
    for (int64_t id : ids) {
      PropMap props = m_db->MessageProps(id);
      // The map is a local copy, so reading it with [] is harmless: a property that was not stored
      // appears as a missing value. The tests below use this to check for absence.
      if (props[PROP_ID(PR_SUBJECT_W)].AsText() == subject) return {props, m_db->Attachments(id), m_db->Recipients(id)};
    }
    ADD_FAILURE() << "no message " << Utf16ToUtf8(subject);
    return {};
  }
  // The bytes are fetched by attachment id, apart from the properties that the record carries.
  std::vector<uint8_t> Data(const AttachmentRecord& a) {
    return m_db->AttachmentProp(a.id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary();
  }

  // Declared first so that it is destroyed last, after the directory and the database that live
  // under it have been let go.
  testing::AdminTestRoot m_root;
  std::shared_ptr<OrgDatabase> m_db;
  std::unique_ptr<Directory> m_directory;
  int64_t m_mailbox = 0;
  int64_t m_inbox = 0;
};

// First compares the features common to the six messages by table, then looks closer at what is
// special to each kind.
TEST_F(EmlImporterTest, MapsEachKindOfMailToExchangeProperties) {
  EmlImporter importer(m_db);
  EmlImportResult result = importer.ImportDirectory(m_inbox, EML_FIXTURES);
  ASSERT_TRUE(result.failures.empty());
  ASSERT_EQ(result.messageIds.size(), 6u);  // README.txt is not a message
  EXPECT_EQ(m_db->ContentCount(m_inbox), 6);

  struct Expected {
    // One row of the table. An empty bodyStart means that PR_BODY must be absent, not merely
    // empty.
    std::u16string subject;
    std::u16string messageClass;
    std::u16string senderName;
    uint64_t submit;  // 0: none
    uint64_t delivery;
    std::string bodyStart;  // of PR_BODY
    bool html;
    size_t attachments;
  };
  // The times are in UTC. The first two rows have a delivery later than the submission, by 150 and
  // 5 seconds, so mixing up the two properties would be noticed.
  const Expected table[] = {
      {u"Quarterly figures", u"IPM.Note", u"Dana Whitfield", Utc(2024, 3, 5, 9, 15, 0), Utc(2024, 3, 5, 9, 17, 30),
       "Hello Alice,", false, 0},
      {u"Our new logo", u"IPM.Note", u"Marek Novak", Utc(2024, 3, 6, 8, 0, 0), Utc(2024, 3, 6, 8, 0, 5),
       "See the logo below.", true, 1},
      {u"Report for review", u"IPM.Note", u"Priya Raman", Utc(2024, 3, 7, 19, 30, 0), Utc(2024, 3, 7, 19, 30, 0),
       "The report is attached.", false, 1},
      {u"Signed contract", u"IPM.Note.SMIME.MultipartSigned", u"Sofia Lind", Utc(2024, 3, 8, 9, 0, 0),
       Utc(2024, 3, 8, 9, 0, 0), "I agree to the terms.", false, 1},
      {u"\u00DCberpr\u00FCfung der Zahlen \u2013 \u20AC", u"IPM.Note", u"J\u00FCrgen Wei\u00DF",
       Utc(2024, 3, 9, 12, 0, 0), Utc(2024, 3, 9, 12, 0, 0), "Un caf\xC3\xA9 au bureau ?", false, 0},
      {u"Confidential", u"IPM.Note.SMIME", u"Kenji Sato", Utc(2024, 3, 10, 12, 0, 0), Utc(2024, 3, 10, 12, 0, 0), "",
       false, 1},
  };
  for (const Expected& e : table) {
    // Adds the subject to failures inside the loop, which would otherwise show only the line.
    SCOPED_TRACE(Utf16ToUtf8(e.subject));
    Imported m = BySubject(result.messageIds, e.subject);
    EXPECT_EQ(m.props[PROP_ID(PR_MESSAGE_CLASS_W)].AsText(), e.messageClass);
    EXPECT_EQ(m.props[PROP_ID(PR_SENDER_NAME_W)].AsText(), e.senderName);
    // AsInteger gives a signed value; the cast avoids comparing signed with unsigned.
    EXPECT_EQ(m.props[PROP_ID(PR_CLIENT_SUBMIT_TIME)].AsInteger(), static_cast<int64_t>(e.submit));
    EXPECT_EQ(m.props[PROP_ID(PR_MESSAGE_DELIVERY_TIME)].AsInteger(), static_cast<int64_t>(e.delivery));
    if (e.bodyStart.empty())
      EXPECT_TRUE(m.props[PROP_ID(PR_BODY_W)].IsMissing());
    else
      EXPECT_EQ(Utf8(m.props[PROP_ID(PR_BODY_W)]).substr(0, e.bodyStart.size()), e.bodyStart);
    EXPECT_EQ(!m.props[PROP_ID(PR_HTML)].IsMissing(), e.html);
    EXPECT_EQ(m.attachments.size(), e.attachments);
    std::string headers = Utf8(m.props[PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W)]);
    // The header block is kept with the blank line that ends it.
    EXPECT_TRUE(headers.ends_with("\r\n\r\n"));
    // The line break before the name makes sure that this is a header of its own and not text
    // inside another one.
    EXPECT_NE(headers.find("\r\nDate: "), std::string::npos);
  }

  // Sender address, recipients by type and the display lists.
  Imported plain = BySubject(result.messageIds, u"Quarterly figures");
  EXPECT_EQ(plain.props[PROP_ID(PR_SENDER_EMAIL_ADDRESS_W)].AsText(), u"dana@example.org");
  // Names are joined with "; ", and a recipient without a name is shown by the address.
  EXPECT_EQ(plain.props[PROP_ID(PR_DISPLAY_TO_W)].AsText(), u"Alice Archer; bob@tarvel.local");
  EXPECT_EQ(plain.props[PROP_ID(PR_DISPLAY_CC_W)].AsText(), u"Carol Chen");
  EXPECT_EQ(plain.props[PROP_ID(PR_INTERNET_MESSAGE_ID_W)].AsText(), u"<plain-0001@example.org>");
  // Two To recipients and one Cc, stored in that order; the checks by index below rely on it.
  ASSERT_EQ(plain.recipients.size(), 3u);
  EXPECT_EQ(plain.recipients[1][PROP_ID(PR_EMAIL_ADDRESS_W)].AsText(), u"bob@tarvel.local");
  EXPECT_EQ(plain.recipients[2][PROP_ID(PR_RECIPIENT_TYPE)].AsInteger(), MAPI_CC);
  EXPECT_TRUE(
      Utf8(plain.props[PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W)]).starts_with("Received: from mail.example.org"));

  // The inline image: hidden, with its content id, referred to by the HTML.
  Imported html = BySubject(result.messageIds, u"Our new logo");
  const PropMap& logo = html.attachments.at(0).props;
  // The content id is stored without angle brackets, so it matches the "cid:" reference in the
  // HTML directly. The message id above keeps its brackets.
  EXPECT_EQ(logo.at(PROP_ID(PR_ATTACH_CONTENT_ID_W)).AsText(), u"logo@example.org");
  EXPECT_EQ(logo.at(PROP_ID(PR_ATTACH_FILENAME_W)).AsText(), u"logo.png");
  EXPECT_EQ(logo.at(PROP_ID(PR_ATTACH_MIME_TAG_W)).AsText(), u"image/png");
  EXPECT_TRUE(logo.at(PROP_ID(PR_ATTACHMENT_HIDDEN)).AsInteger());
  // The MIME content is the whole file, so its size must equal the size on disk. The plain message
  // has no such copy.
  EXPECT_EQ(html.props[PROP_ID(PR_INTERNET_CONTENT)].AsBinary().size(),
            std::filesystem::file_size(std::filesystem::path(EML_FIXTURES) / "02-html-inline.eml"));
  EXPECT_TRUE(plain.props[PROP_ID(PR_INTERNET_CONTENT)].IsMissing());
  // PR_HTML is binary, so it is turned into a string before it can be searched.
  std::vector<uint8_t> htmlBytes = html.props[PROP_ID(PR_HTML)].AsBinary();
  EXPECT_NE(std::string(htmlBytes.begin(), htmlBytes.end()).find("cid:logo@example.org"), std::string::npos);
  EXPECT_EQ(Data(html.attachments[0]).size(), 69u);

  // A file attachment: by value, name, extension, type, the decoded bytes.
  Imported report = BySubject(result.messageIds, u"Report for review");
  const AttachmentRecord& pdf = report.attachments.at(0);
  EXPECT_EQ(pdf.props.at(PROP_ID(PR_ATTACH_METHOD)).AsInteger(), ATTACH_BY_VALUE);
  EXPECT_EQ(pdf.props.at(PROP_ID(PR_ATTACH_LONG_FILENAME_W)).AsText(), u"report.pdf");
  EXPECT_EQ(pdf.props.at(PROP_ID(PR_ATTACH_EXTENSION_W)).AsText(), u".pdf");
  EXPECT_EQ(pdf.props.at(PROP_ID(PR_ATTACH_MIME_TAG_W)).AsText(), u"application/pdf");
  // An ordinary attachment must not have a content id, or a reader could take it for an inline
  // image.
  EXPECT_FALSE(pdf.props.count(PROP_ID(PR_ATTACH_CONTENT_ID_W)));
  // The bytes are compared in full, so a wrong transfer decoding or a changed line ending shows
  // up.
  std::string expectedPdf = "%PDF-1.4\n%test document\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  std::vector<uint8_t> pdfBytes = Data(pdf);
  EXPECT_EQ(std::string(pdfBytes.begin(), pdfBytes.end()), expectedPdf);
  EXPECT_EQ(pdf.dataSize, expectedPdf.size());
  // The flag is kept in the message record, so it is checked apart from the attachments
  // themselves.
  EXPECT_TRUE(m_db->GetMessage(result.messageIds[2])->hasAttach);

  // Signed mail keeps the whole signed entity as smime.p7m.
  Imported signedMail = BySubject(result.messageIds, u"Signed contract");
  const AttachmentRecord& p7m = signedMail.attachments.at(0);
  EXPECT_EQ(p7m.props.at(PROP_ID(PR_ATTACH_FILENAME_W)).AsText(), u"smime.p7m");
  EXPECT_EQ(p7m.props.at(PROP_ID(PR_ATTACH_MIME_TAG_W)).AsText(), u"multipart/signed");
  // Both the signed text and the signature part must be inside the one attachment, since the
  // signature can be verified only over the entity as it was sent.
  std::vector<uint8_t> entity = Data(p7m);
  std::string entityText(entity.begin(), entity.end());
  EXPECT_NE(entityText.find("I agree to the terms."), std::string::npos);
  EXPECT_NE(entityText.find("application/pkcs7-signature"), std::string::npos);
  Imported encrypted = BySubject(result.messageIds, u"Confidential");
  // The encrypted content is opaque, so only its decoded length is checked.
  EXPECT_EQ(Data(encrypted.attachments.at(0)).size(), 512u);
}

TEST_F(EmlImporterTest, BadFilesAreReportedAndTheRestImported) {
  std::filesystem::path dir = m_root.Path() / "mixed";
  std::filesystem::create_directories(dir);
  // The extension is in capitals on purpose: the file must still be taken for a message.
  std::filesystem::copy_file(std::filesystem::path(EML_FIXTURES) / "01-plain.eml", dir / "a.EML");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // import reads it.
  std::ofstream(dir / "b.eml") << "no header block here, only text\r\n";
  std::ofstream(dir / "c.eml");  // empty

  EmlImportResult result = EmlImporter(m_db).ImportDirectory(m_inbox, dir);
  EXPECT_EQ(result.messageIds.size(), 1u);
  ASSERT_EQ(result.failures.size(), 2u);
  // The failures come in the order of the file names, and the good file before them does not stop
  // the import or get undone.
  EXPECT_EQ(result.failures[0].first.filename(), "b.eml");
  EXPECT_EQ(result.failures[1].first.filename(), "c.eml");

  // The command reports the files it passed over and exits with 1.
  std::istringstream in;
  std::ostringstream out, err;
  // Runs over the same directory a second time, now through the command. One good file among bad
  // ones is still imported, yet the exit code is 1. The mailbox is named by its address here.
  EXPECT_EQ(AdminTool(in, out, err).Run({"import-eml", "alice@tarvel.local", "Inbox", dir.string()}), 1);
  EXPECT_NE(err.str().find("b.eml: not an Internet message"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("Imported 1 message(s) into Alice Archer/Inbox."), std::string::npos) << out.str();
  // One message from the direct import and one from the command: importing a file again adds a
  // second copy.
  EXPECT_EQ(m_db->ContentCount(m_inbox), 2);
}

// The mailbox is named by its display name, and the path "inbox/projects" finds Inbox and then
// Projects below it although the case differs.
TEST_F(EmlImporterTest, ImportsIntoASubfolderByPath) {
  int64_t projects = m_db->AddFolder(m_inbox, u"Projects", u"IPF.Note");
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(AdminTool(in, out, err).Run({"import-eml", "Alice Archer", "inbox/projects", EML_FIXTURES}), 0)
      << err.str();
  EXPECT_EQ(m_db->ContentCount(projects), 6);
  // The messages go into the last folder of the path only, not into the folders passed on the way.
  EXPECT_EQ(m_db->ContentCount(m_inbox), 0);
}

}  // namespace
}  // namespace qn::store::admin
