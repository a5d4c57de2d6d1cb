// The daily log of a processing pass of the real engine on four workers over
// ten generated mailboxes and the public folders, every step switched on:
// each finished transaction has its one line, the counters and the log
// agree, and each mailbox step names its mailbox.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AgeOptions.h"
#include "Directory.h"
#include "MachineRoot.h"
#include "OrganisationBuilder.h"
#include "ProcessingTest.h"
#include "RunFigures.h"
#include "SampleGenerator.h"
#include "OrganisationWalk.h"
#include "WideString.h"

namespace {

// Keeps every transaction whose status the manager reports, to read its end
// state once the pass is over.
class CKeepingObserver : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(CKeepingObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override {
    CComQIPtr<IQnTransaction2> transaction(pTransaction);
    ULONG id = 0;
    if (!transaction || FAILED(transaction->get_Id(&id))) return E_POINTER;
    std::scoped_lock lock(m_lock);
    m_kept.emplace(id, transaction);
    return S_OK;
  }
  STDMETHOD(put_AddedTransaction)(IQnTransaction*) override { return S_OK; }
  STDMETHOD(put_RemovedTransaction)(IQnTransaction*) override { return S_OK; }

  std::map<ULONG, CComPtr<IQnTransaction2>> Kept() {
    std::scoped_lock lock(m_lock);
    return m_kept;
  }

 private:
  std::mutex m_lock;
  std::map<ULONG, CComPtr<IQnTransaction2>> m_kept;
};

struct Line {
  std::u16string type, mailbox, title;
};

// The transaction and error lines of a log (UTF-16LE, "TYPE:\ttime,\tmailbox,\ttitle").
std::vector<Line> ReadLog(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(u":\t");
    const size_t first = line.find(u",\t");
    const size_t second = first == std::u16string::npos ? first : line.find(u",\t", first + 2);
    if (colon == std::u16string::npos || second == std::u16string::npos) continue;
    const std::u16string type = line.substr(0, colon);
    if (type != u"TRANSACTION" && type != u"ERROR") continue;
    lines.push_back({type, line.substr(first + 2, second - first - 2), line.substr(second + 2)});
  }
  return lines;
}

size_t Count(const std::vector<Line>& lines, std::u16string_view titleStart) {
  size_t n = 0;
  for (const Line& line : lines) n += line.title.starts_with(titleStart) ? 1 : 0;
  return n;
}

class ProcessingLogTest : public ProcessingTest {
 protected:
  static void SetUpTestSuite() {
    ProcessingTest::SetUpTestSuite();
    // Ten mailboxes of sixty generated items each beside the small
    // organisation's, and items in its public folders.
    static const bool made = [] {
      auto db = Organisation();
      qn::Directory directory = qn::Directory::Open();
      qn::store::admin::OrganisationBuilder builder(db, directory);
      qn::store::admin::SampleOptions options;
      options.mailboxes = 10;
      options.messagesPerMailbox = 60;
      options.publicItems = 40;
      qn::store::admin::SampleGenerator(db, options).Generate(builder, kServerName);
      return true;
    }();
    ASSERT_TRUE(made);
  }
};

TEST_F(ProcessingLogTest, FourWorkersLogEveryFinishedTransactionOnceWithItsMailbox) {
  // Ten mailboxes or more selected: as many workers as processors (three
  // here) and one.
  std::filesystem::create_directories(qn::GetMachineRoot() / "machine");
  std::ofstream(qn::GetMachineRoot() / "machine" / "processors") << "3\n";
  // The server with every mailbox, and every public folder listed and
  // checked.
  CComPtr<ITarvelServerList> servers;
  ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
  CComPtr<ITarvelServer> server;
  ASSERT_EQ(S_OK, servers->Add(Text(kServerName), &server));
  ASSERT_EQ(S_OK, server->put_SelectedForProcessing(PSChecked));
  CComPtr<ITarvelFolderList> publicFolders;
  ASSERT_EQ(S_OK, m_control->get_PublicFolders(&publicFolders));
  for (const qn::ctl::OrganisationFolder& folder : qn::ctl::OrganisationWalk(m_control).PublicFolders()) {
    CComPtr<ITarvelFolder> entry;
    ASSERT_EQ(S_OK, publicFolders->Add(Text(folder.entryId), &entry));
    ASSERT_EQ(S_OK, entry->put_SelectedForProcessing(PSChecked));
  }
  ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(PSChecked));

  CComPtr<ITVAttachmentProcessor> attachmentProcessor;
  CComPtr<ITVBestPractises> bestPractises;
  ASSERT_EQ(S_OK, m_control->get_AttachmentProcessor(&attachmentProcessor));
  ASSERT_EQ(S_OK, m_control->get_BestPractises(&bestPractises));
  qn::LowerAges(attachmentProcessor, bestPractises, 7);
  CComPtr<ITVAttachmentProcessorOptions> attachments;
  ASSERT_EQ(S_OK, attachmentProcessor->get_Options(&attachments));
  for (auto put :
       {&ITVAttachmentProcessorOptions::put_ZipAttachments, &ITVAttachmentProcessorOptions::put_ZipLargeAttachments,
        &ITVAttachmentProcessorOptions::put_DeleteInternetHeaders,
        &ITVAttachmentProcessorOptions::put_DeleteHTMLFormatting})
    ASSERT_EQ((attachments.p->*put)(VARIANT_TRUE), S_OK);
  CComPtr<ITVBestPractisesOptions> housekeeping;
  ASSERT_EQ(S_OK, bestPractises->get_Options(&housekeeping));
  for (auto put :
       {&ITVBestPractisesOptions::put_RemoveSentAttachments, &ITVBestPractisesOptions::put_RemoveSentItems,
        &ITVBestPractisesOptions::put_RemoveDeletedItems, &ITVBestPractisesOptions::put_RemoveJunkEmail,
        &ITVBestPractisesOptions::put_RemoveOldAppointments, &ITVBestPractisesOptions::put_RemoveCompletedTasks})
    ASSERT_EQ((housekeeping.p->*put)(VARIANT_TRUE), S_OK);

  // The daily log's folder, which the logger does not make.
  CComPtr<ITVLogging> logging;
  ASSERT_EQ(S_OK, m_control->get_Logging(&logging));
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(S_OK, logging->get_TransactionLogger(&logger));
  CComBSTR fileName;
  ASSERT_EQ(S_OK, logger->get_FileName(&fileName));
  const std::filesystem::path log = qn::MapWindowsPath(fileName.View());
  std::filesystem::create_directories(log.parent_path());

  CComObject<CKeepingObserver>* raw = nullptr;
  ASSERT_EQ(CComObject<CKeepingObserver>::CreateInstance(&raw), S_OK);
  CComPtr<CComObject<CKeepingObserver>> keeper(raw);
  CComPtr<IQnTransactionManager> given;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&given));
  CComQIPtr<IQnTransactionManager2> manager(given);
  ASSERT_TRUE(manager);
  ULONG connection = 0;
  ASSERT_EQ(S_OK, manager->Observe(keeper, &connection));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  m_recorder->WaitForCompletes(1);
  ASSERT_EQ(S_OK, SwitchOff());
  ASSERT_EQ(S_OK, manager->Unobserve(connection));
  CComPtr<ITVStatistics> statistics;
  ASSERT_EQ(S_OK, m_control->get_Statistics(&statistics));
  qn::RunFigures figures;
  ASSERT_EQ(S_OK, qn::ReadFigures(statistics, figures));
  // The control's last release stops its logger, which writes what it still
  // holds, as the service's stop does.
  logger.Release();
  logging.Release();
  attachments.Release();
  housekeeping.Release();
  attachmentProcessor.Release();
  bestPractises.Release();
  statistics.Release();
  given.Release();
  manager.Release();
  publicFolders.Release();
  server.Release();
  servers.Release();
  m_control->Unobserve(m_connection);
  m_recorder.Release();
  m_progress.Release();
  m_control.Release();
  RestartClassObjects();
  const std::vector<Line> lines = ReadLog(log);

  // Every step that ended completed (or stayed in progress) has its line.
  size_t finished = 0;
  size_t withoutMailbox = 0;
  for (const auto& [id, transaction] : keeper->Kept()) {
    TransactionStatus status = TSPending;
    ASSERT_EQ(transaction->get_Status(&status), S_OK);
    finished += status == TSComplete || status == TSInProgress ? 1 : 0;
    CComVariant mailbox;
    ASSERT_EQ(transaction->get_Property(CComBSTR(u"Mailbox"), &mailbox), S_OK);
    if (mailbox.vt == VT_BSTR && SysStringLen(mailbox.bstrVal)) continue;
    ++withoutMailbox;
    CComBSTR title;
    transaction->get_Title(&title);
    // Only the public folders' steps and the service's own steps of the
    // pass belong to no mailbox.
    const std::string text = qn::ToUtf8(title.View());
    EXPECT_TRUE(text.find("ublic folders") != std::string::npos || text == "Activating service" ||
                text == "De-activating service" || text.starts_with("Scanning mailbox list"))
        << text;
  }
  EXPECT_EQ(figures.errors, 0u);
  EXPECT_GT(finished, 500u);
  EXPECT_EQ(Count(lines, u""), finished);
  size_t emptyColumns = 0;
  for (const Line& line : lines) emptyColumns += line.mailbox.empty() ? 1 : 0;
  EXPECT_EQ(emptyColumns, withoutMailbox);

  // What the counters say was done, the log says too.
  EXPECT_GT(figures.headersRemoved, 0u);
  EXPECT_GT(figures.formattingRemoved, 0u);
  EXPECT_GT(figures.itemsDeleted, 0u);
  EXPECT_EQ(Count(lines, u"Removed Internet headers from item"), figures.headersRemoved);
  EXPECT_EQ(Count(lines, u"Removed HTML formatting from item"), figures.formattingRemoved);
  EXPECT_EQ(Count(lines, u"Deleted item"), figures.itemsDeleted);
}

// The line on why predicted and saved figures differ names each count that
// differs by design, and nothing when none does.
TEST(DesignDifferencesTest, NamesEveryCountThatDiffers) {
  qn::RunFigures predicted;
  predicted.messagesAnalysed = 10;
  predicted.attachmentsAnalysed = 4;
  const struct {
    ULONGLONG messages, attachments;
    const char* names;  // empty: no line
  } cases[] = {
      {10, 4, ""},
      {10, 6, "(attachments analysed)"},
      {9, 4, "(messages analysed)"},
      {9, 6, "(messages analysed, attachments analysed)"},
  };
  for (const auto& c : cases) {
    qn::RunFigures saved = predicted;
    saved.messagesAnalysed = c.messages;
    saved.attachmentsAnalysed = c.attachments;
    const std::string line = qn::DesignDifferences(predicted, saved);
    if (!*c.names)
      EXPECT_EQ("", line);
    else
      EXPECT_NE(std::string::npos, line.find(std::string("differ by design ") + c.names)) << line;
  }
}

}  // namespace
