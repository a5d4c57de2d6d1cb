// A generated sample mailbox through the mailbox processor with every rule
// switched on, first in analysis mode and then in processing mode: the
// transaction list and the counters of each run are compared with the
// checked-in expected text, analysis must leave the store as it was, and
// every attachment that processing rewrote must unzip to its original bytes.
//
// After an intended change of what the engine records, run the test with
// QN_WRITE_EXPECTED=1 to write the new expected text, and review its diff.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "MailboxProcessorFixture.h"
#include "SampleGenerator.h"
#include "UnzipSoleEntry.h"

namespace {

using namespace mailbox_run;
using Bytes = std::vector<uint8_t>;

// One attachment as the store holds it.
struct StoredAttachment {
  std::u16string name;
  Bytes data;
};
// Every message of a mailbox with its attachments, by message id.
using MailboxContents = std::map<int64_t, std::vector<StoredAttachment>>;

std::u16string BaseName(const std::u16string& name) {
  const size_t slash = name.find_last_of(u"/\\");
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

class MailboxProcessorGoldenTest : public MailboxRunTest {
 public:
  void SetUp() override {
    MailboxRunTest::SetUp();
    qn::store::admin::SampleOptions sample;
    sample.now = qn::FileTimeToU64(qn::engine::DateToUtcFileTime(kNow));
    sample.maxAgeDays = 400;
    qn::store::admin::SampleGenerator(org->db, sample).FillMailbox(org->alice, 60, 2026);

    ASSERT_EQ(zipOptions->put_ZipAttachments(VARIANT_TRUE), S_OK);
    ASSERT_EQ(zipOptions->put_AttachmentRetention(30), S_OK);
    ASSERT_EQ(zipOptions->put_ZipLargeAttachments(VARIANT_TRUE), S_OK);
    ASSERT_EQ(zipOptions->put_LargeAttachmentThreshold(100), S_OK);
    ASSERT_EQ(zipOptions->put_DeleteInternetHeaders(VARIANT_TRUE), S_OK);
    ASSERT_EQ(zipOptions->put_InternetHeaderRetention(60), S_OK);
    ASSERT_EQ(zipOptions->put_DeleteHTMLFormatting(VARIANT_TRUE), S_OK);
    ASSERT_EQ(zipOptions->put_HTMLFormattingRetention(90), S_OK);
    for (auto rule :
         {&ITVBestPractisesOptions::put_RemoveSentItems, &ITVBestPractisesOptions::put_RemoveDeletedItems,
          &ITVBestPractisesOptions::put_RemoveJunkEmail, &ITVBestPractisesOptions::put_RemoveOldAppointments,
          &ITVBestPractisesOptions::put_RemoveCompletedTasks, &ITVBestPractisesOptions::put_RemoveSentAttachments})
      ASSERT_EQ(((*houseOptions).*rule)(VARIANT_TRUE), S_OK);
    ASSERT_EQ(periods->put_SentItems(200), S_OK);
    ASSERT_EQ(periods->put_DeletedItems(30), S_OK);
    ASSERT_EQ(periods->put_Junk(14), S_OK);
    ASSERT_EQ(periods->put_OldAppointments(180), S_OK);
    ASSERT_EQ(periods->put_CompletedTasks(90), S_OK);
  }

  // Every message left in Alice's mailbox, every folder included.
  MailboxContents Contents() {
    MailboxContents out;
    std::vector<int64_t> folders{org->db->DefaultFolder(org->alice, qn::store::FolderRole::Root)->id};
    const std::vector<ULONG> tags{PR_SUBJECT_W};
    for (size_t i = 0; i < folders.size(); ++i) {
      for (const auto& child : org->db->ChildFolders(folders[i])) folders.push_back(child.id);
      for (const auto& row : org->db->ContentsRows(folders[i], tags, nullptr)) {
        auto& attachments = out[row.key];
        for (const auto& record : org->db->Attachments(row.key)) {
          StoredAttachment a;
          auto name = record.props.find(PROP_ID(PR_ATTACH_LONG_FILENAME_W));
          if (name != record.props.end()) a.name = name->second.AsText();
          a.data = org->db->AttachmentProp(record.id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary();
          attachments.push_back(std::move(a));
        }
      }
    }
    return out;
  }

  // The run's record: its result, its transactions and its counters.
  std::string Record(const char* mode, HRESULT result) {
    std::ostringstream out;
    out << "== " << mode << " ==\n";
    out << "result 0x" << std::hex << static_cast<unsigned>(result) << std::dec << "\n";
    for (const auto& line : TransactionList()) out << line << "\n";
    out << "-- counters --\n";
    for (const auto& line : Counters()) out << line << "\n";
    return out.str();
  }
};

TEST_F(MailboxProcessorGoldenTest, SampleMailboxInAnalysisThenProcessing) {
  const MailboxContents before = Contents();
  ASSERT_FALSE(before.empty());

  SetAnalysisMode(true);
  std::string actual = Record("analysis", Process());
  // Analysis changes nothing in the store.
  const MailboxContents afterAnalysis = Contents();
  ASSERT_EQ(afterAnalysis.size(), before.size());
  for (const auto& [id, attachments] : before) {
    ASSERT_EQ(afterAnalysis.at(id).size(), attachments.size()) << id;
    for (size_t i = 0; i < attachments.size(); ++i) {
      EXPECT_EQ(afterAnalysis.at(id)[i].name, attachments[i].name);
      EXPECT_EQ(afterAnalysis.at(id)[i].data, attachments[i].data);
    }
  }

  manager->m_started.clear();
  ASSERT_EQ(statistics->Clear(), S_OK);
  SetAnalysisMode(false);
  actual += Record("processing", Process());

  // Every attachment that became "<name>.zip" holds the original bytes
  // under the original's base name.
  int rewritten = 0;
  for (const auto& [id, attachments] : Contents()) {
    auto original = before.find(id);
    ASSERT_NE(original, before.end()) << "message " << id << " was not there before";
    for (const auto& a : attachments) {
      if (!a.name.ends_with(u".zip")) continue;
      const std::u16string source = a.name.substr(0, a.name.size() - 4);
      const StoredAttachment* was = nullptr;
      for (const auto& o : original->second)
        if (o.name == source) was = &o;
      if (!was) continue;  // an archive the sender attached
      SCOPED_TRACE(Narrow(a.name));
      ++rewritten;
      const auto [entry, bytes] = UnzipSoleEntry(a.data);
      EXPECT_EQ(entry, Narrow(BaseName(source)));
      EXPECT_EQ(bytes, was->data);
    }
  }
  EXPECT_GT(rewritten, 0);
  actual += "-- rewritten attachments --\n" + std::to_string(rewritten) + "\n";

  const std::string expectedPath = QN_GOLDEN_DIR "/MailboxProcessorGolden.txt";
  if (const char* write = std::getenv("QN_WRITE_EXPECTED"); write && std::string(write) == "1") {
    std::ofstream(expectedPath, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << expectedPath;
  }
  std::ifstream file(expectedPath, std::ios::binary);
  ASSERT_TRUE(file) << "missing " << expectedPath;
  std::stringstream expected;
  expected << file.rdbuf();
  // Line by line, so that a difference shows where it starts.
  std::istringstream want(expected.str()), got(actual);
  std::string wantLine, gotLine;
  int lineNumber = 0;
  while (true) {
    const bool moreWant = static_cast<bool>(std::getline(want, wantLine));
    const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
    ++lineNumber;
    if (!moreWant && !moreGot) break;
    ASSERT_EQ(moreGot ? gotLine : "<end>", moreWant ? wantLine : "<end>") << "line " << lineNumber;
  }
}

}  // namespace
