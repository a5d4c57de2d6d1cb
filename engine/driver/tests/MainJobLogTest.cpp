// The product log of a processing pass with four workers over the default
// organisation, every step switched on: each finished transaction has its
// one line, the counters and the log agree, and each mailbox step names its
// mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CServiceStandIn.h"
#include "CWorkList.h"
#include "DeliverableRegistration.h"
#include "OrgDatabase.h"
#include "OrganisationSetup.h"
#include "ScopedMachineRoot.h"
#include "StoreText.h"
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
    // The manager reports the base interface, but the id is read through the second one, so a null
    // transaction or one without that interface is refused below.
    CComQIPtr<IQnTransaction2> transaction(pTransaction);
    ULONG id = 0;
    if (!transaction || FAILED(transaction->get_Id(&id))) return E_POINTER;
    std::scoped_lock lock(m_lock);
    // A transaction is reported on each change; emplace keeps the first entry for an id and
    // ignores the repeats. The held pointer still shows the final status later, because it refers
    // to the transaction itself.
    m_kept.emplace(id, transaction);
    return S_OK;
  }
  STDMETHOD(put_AddedTransaction)(IQnTransaction*) override { return S_OK; }
  STDMETHOD(put_RemovedTransaction)(IQnTransaction*) override { return S_OK; }

  // Answers a copy made under the lock, so the test can walk it without holding the lock; the
  // copied pointers keep the transactions alive.
  std::map<ULONG, CComPtr<IQnTransaction2>> Kept() {
    std::scoped_lock lock(m_lock);
    return m_kept;
  }

 private:
  std::mutex m_lock;
  std::map<ULONG, CComPtr<IQnTransaction2>> m_kept;
};

// A null BSTR is a valid empty string. The stored length is used, so embedded null characters do
// not cut the text short.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

struct Line {
  std::u16string type, mailbox, title;
};

std::vector<Line> ReadLog(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make one character; an odd byte at the end is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    // Steps over the line break. After a last line without one, start lies beyond the text and the
    // loop ends.
    start = end + 2;
    // "TYPE:\ttime,\tmailbox,\ttitle"
    const size_t colon = line.find(u":\t");
    // For "TRANSACTION:\t10:00,\tanna,\tDeleted item", colon is 11, first is 18 and second is 24.
    // The mailbox is then the 4 characters from 20, and the title starts at 26.
    const size_t first = line.find(u",\t");
    // Without a first separator the second counts as missing too, and the line is skipped below.
    const size_t second = first == std::u16string::npos ? first : line.find(u",\t", first + 2);
    if (colon == std::u16string::npos || second == std::u16string::npos) continue;
    const std::u16string type = line.substr(0, colon);
    if (type != u"TRANSACTION" && type != u"ERROR") continue;
    // The title takes the rest of the line, so separators inside it do no harm.
    lines.push_back({type, line.substr(first + 2, second - first - 2), line.substr(second + 2)});
  }
  return lines;
}

// An empty start matches every title, which the test uses to count all lines.
size_t Count(const std::vector<Line>& lines, std::u16string_view titleStart) {
  size_t n = 0;
  for (const Line& line : lines) n += line.title.starts_with(titleStart) ? 1 : 0;
  return n;
}

TEST(MainJobLog, FourWorkersLogEveryFinishedTransactionOnceWithItsMailbox) {
  qn::test::ScopedMachineRoot root("main-job-log");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The inner block releases all COM pointers before CoUninitialize is called.
    const std::u16string profile = PrepareOrganisation(60).profileName;
    std::string failure;
    // Has to come before the service is made, since its constructor creates the engine's objects
    // by CLSID.
    ASSERT_EQ(RegisterDeliverables(DeliverableFolder(), failure), S_OK) << failure;
    auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
    CWorkList work = CWorkList::FromOrganisation(*db);

    CServiceStandIn service;
    // An age of 30 days becomes 7 and one of 3 stays, so more of the mail counts as old.
    service.LowerAges(7);
    CComPtr<ITVAttachmentProcessorOptions> attachments;
    ASSERT_EQ(service.AttachmentProcessor()->get_Options(&attachments), S_OK);
    for (auto put :
         {&ITVAttachmentProcessorOptions::put_ZipAttachments, &ITVAttachmentProcessorOptions::put_ZipLargeAttachments,
          &ITVAttachmentProcessorOptions::put_DeleteInternetHeaders,
          &ITVAttachmentProcessorOptions::put_DeleteHTMLFormatting})
      ASSERT_EQ((attachments.p->*put)(VARIANT_TRUE), S_OK);
    CComPtr<ITVBestPractisesOptions> housekeeping;
    ASSERT_EQ(service.Housekeeping()->get_Options(&housekeeping), S_OK);
    for (auto put :
         {&ITVBestPractisesOptions::put_RemoveSentAttachments, &ITVBestPractisesOptions::put_RemoveSentItems,
          &ITVBestPractisesOptions::put_RemoveDeletedItems, &ITVBestPractisesOptions::put_RemoveJunkEmail,
          &ITVBestPractisesOptions::put_RemoveOldAppointments, &ITVBestPractisesOptions::put_RemoveCompletedTasks})
      ASSERT_EQ((housekeeping.p->*put)(VARIANT_TRUE), S_OK);

    // CreateInstance hands out the object with a reference count of zero; the smart pointer below
    // takes the first reference.
    CComObject<CKeepingObserver>* raw = nullptr;
    ASSERT_EQ(CComObject<CKeepingObserver>::CreateInstance(&raw), S_OK);
    CComPtr<CComObject<CKeepingObserver>> keeper(raw);
    CComPtr<IQnTransactionManager> given;
    // The constructor gave this processor the manager of the processing mode, and a pass with
    // analysis off sets the same one again, so the observer watches the right transactions.
    ASSERT_EQ(service.AttachmentProcessor()->get_TransactionManager(&given), S_OK);
    CComQIPtr<IQnTransactionManager2> manager(given);
    ASSERT_TRUE(manager);
    ULONG connection = 0;
    // Observing begins before the pass, so that no status change is missed.
    ASSERT_EQ(manager->Observe(keeper, &connection), S_OK);
    service.StartLoggers(u"C:\\Logs\\");
    ASSERT_EQ(service.RunPass(false, work, 4, profile, nullptr), 0u);
    // Stopping writes the lines still queued, so the file must not be read before this.
    service.StopLoggers();
    ASSERT_EQ(manager->Unobserve(connection), S_OK);
    const CServiceStandIn::Figures figures = service.Read(false);
    const std::vector<Line> lines = ReadLog(service.LogFile());

    // Every step that ended completed (or stayed in progress) has its line.
    size_t finished = 0;
    size_t withoutMailbox = 0;
    for (const auto& [id, transaction] : keeper->Kept()) {
      TransactionStatus status = TSPending;
      ASSERT_EQ(transaction->get_Status(&status), S_OK);
      finished += status == TSComplete || status == TSInProgress ? 1 : 0;
      CComVariant mailbox;
      ASSERT_EQ(transaction->get_Property(CComBSTR(u"Mailbox"), &mailbox), S_OK);
      // A step with a mailbox name needs no further look; those without one are counted to match
      // the empty columns of the log.
      if (mailbox.vt == VT_BSTR && SysStringLen(mailbox.bstrVal)) continue;
      ++withoutMailbox;
      CComBSTR title;
      transaction->get_Title(&title);
      // Only the public folders' steps belong to no mailbox.
      EXPECT_NE(qn::ToUtf8(Text(title)).find("ublic folders"), std::string::npos) << qn::ToUtf8(Text(title));
    }
    EXPECT_EQ(figures.errors, 0u);
    EXPECT_GT(finished, 500u);
    // Compares totals: a missing line or a doubled one would make them differ.
    EXPECT_EQ(Count(lines, u""), finished);
    size_t emptyColumns = 0;
    for (const Line& line : lines) emptyColumns += line.mailbox.empty() ? 1 : 0;
    EXPECT_EQ(emptyColumns, withoutMailbox);

    // What the counters say was done, the log says too.
    EXPECT_GT(figures.headersRemoved, 0u);
    EXPECT_GT(figures.formattingRemoved, 0u);
    EXPECT_GT(figures.itemsDeleted, 0u);
    // Each counter is compared with the lines whose title starts with the matching words; the
    // checks above make sure that this is not merely zero against zero.
    EXPECT_EQ(Count(lines, u"Removed Internet headers from item"), figures.headersRemoved);
    EXPECT_EQ(Count(lines, u"Removed HTML formatting from item"), figures.formattingRemoved);
    EXPECT_EQ(Count(lines, u"Deleted item"), figures.itemsDeleted);
    db.reset();
  }
  CoUninitialize();
}

}  // namespace
