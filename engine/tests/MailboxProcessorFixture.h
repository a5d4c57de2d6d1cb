// The service's wiring for one worker, in a test: a mailbox processor given
// the shared attachment processor, housekeeping processor, statistics object
// and a recording transaction manager, with the host fixture as its sink and
// the zip component registered in the test's machine root. The transaction
// list and the counters can be read back as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CRecordingTransaction.h"
#include "CTestHost.h"
#include "MessageListCallbacks.h"
#include "MsFormat.h"
#include "OrgTestEnvironment.h"
#include "QnTarvelLib.h"
#include "ServerRegistration.h"
#include "WorkerRuns.h"

namespace mailbox_run {

constexpr DATE kNow = OrgTestEnvironment::kNow;
using worker_runs::kProfile;
using worker_runs::kStoreDN;

// The length comes from the BSTR itself, so embedded null characters are kept, and a null BSTR
// gives empty text.
inline std::u16string Text(BSTR value) { return value ? std::u16string(value, ::SysStringLen(value)) : u""; }

// Writes UTF-8, one UTF-16 unit at a time, so that names and titles outside ASCII stay readable in
// the text lists. Units below 0x80 take one byte and those below 0x800 take two: 0xE9 becomes C3
// A9.
inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // The rest take three bytes with 4, 6 and 6 bits of the unit: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The attachment and housekeeping processors, the statistics and the manager are shared: every
// mailbox processor from NewProcessor is given these same objects. A test sets options, calls
// Process and then compares TransactionList and Counters, which both add up over all runs in the
// test.
class MailboxRunTest : public OrgTestEnvironment {
 public:
  void SetUp() override {
    OrgTestEnvironment::SetUp();
    // A fatal failure in the base set-up only leaves the base method, so it has to be asked for
    // here before building on it.
    if (HasFatalFailure()) return;
    ASSERT_EQ(qn::test::RegisterServerLibrary(QN_ZIP_LIBRARY), S_OK);
    using qn::engine::CreateEngineObject;
    // The statistics and the manager come first because both processors below are handed them.
    ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    manager = CRecordingTransactionManager::Create();
    // As the service wires its shared processors.
    ASSERT_EQ(CreateEngineObject(CLSID_TVAttachmentProcessor, &attachments), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_TVBestPractises, &housekeeping), S_OK);
    ASSERT_EQ(attachments->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(attachments->put_BestPractises(housekeeping), S_OK);
    ASSERT_EQ(attachments->put_Statistics(statistics), S_OK);
    ASSERT_EQ(housekeeping->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(housekeeping->put_Statistics(statistics), S_OK);
    // These are the options of the shared processors, so a change made through them applies to
    // every mailbox processor using those.
    ASSERT_EQ(attachments->get_Options(&zipOptions), S_OK);
    ASSERT_EQ(housekeeping->get_Options(&houseOptions), S_OK);
    ASSERT_EQ(houseOptions->get_RetentionPeriods(&periods), S_OK);
    // As a worker wires its own mailbox processor.
    processor = NewProcessor();
    host = CTestHost::Create();
    // The connection number is needed again in TearDown to detach the host.
    ASSERT_EQ(processor->Advise(host, &connection), S_OK);
  }

  void TearDown() override {
    // SetUp may have stopped before a processor existed, hence the test for null. The host is
    // detached while both sides are still alive; the references then go from the users to the
    // objects they use.
    if (processor) processor->Unadvise(connection);
    processor.Release();
    host.Release();
    periods.Release();
    houseOptions.Release();
    zipOptions.Release();
    housekeeping.Release();
    attachments.Release();
    statistics.Release();
    manager.Release();
    OrgTestEnvironment::TearDown();
  }

  // Needs the shared objects, so it can be called only after they are wired. The new processor has
  // no sink; SetUp advises the host on its own one only. The result is null when creation fails.
  CComPtr<ITVMailboxProcessor> NewProcessor() {
    CComPtr<ITVMailboxProcessor> created;
    EXPECT_EQ(qn::engine::CreateEngineObject(CLSID_TVMailboxProcessor, &created), S_OK);
    if (!created) return created;
    EXPECT_EQ(created->put_AttachmentProcessor(attachments), S_OK);
    EXPECT_EQ(created->put_BestPractises(housekeeping), S_OK);
    EXPECT_EQ(created->put_Statistics(statistics), S_OK);
    EXPECT_EQ(created->put_TransactionManager(manager), S_OK);
    return created;
  }

  // Both shared processors are switched together, so that a run does not find them in different
  // modes.
  void SetAnalysisMode(bool on) {
    const VARIANT_BOOL mode = on ? VARIANT_TRUE : VARIANT_FALSE;
    ASSERT_EQ(attachments->put_AnalysisMode(mode), S_OK);
    ASSERT_EQ(housekeeping->put_AnalysisMode(mode), S_OK);
  }

  // Runs the fixture's own processor on the test profile and store. The processed flag is dropped,
  // so callers judge by the HRESULT and by the recorded transactions and counters.
  HRESULT Process(const char16_t* server = u"", const char16_t* account = u"") {
    VARIANT_BOOL processed = VARIANT_FALSE;
    return processor->ProcessMailbox(CComBSTR(kProfile), CComBSTR(server), CComBSTR(kStoreDN), CComBSTR(account),
                                     CComBSTR(u""), &processed);
  }

  // One line per transaction in start order: the title, the last status
  // and every property in name order.
  std::vector<std::string> TransactionList() {
    static const std::map<int, const char*> kStatus{
        {0, "Pending"}, {1, "Complete"}, {2, "Error"}, {3, "Warning"}, {4, "InProgress"}};
    std::vector<std::string> out;
    for (const auto& t : manager->m_started) {
      std::u16string title;
      // The loop does not stop at the first hit, so a title put several times shows its last
      // value. The 6 is the length of "Title=".
      for (const auto& done : t->m_steps)
        if (done.starts_with(u"Title=")) title = done.substr(6);
      auto status = kStatus.find(static_cast<int>(t->m_status));
      // A status outside the table shows as a question mark instead of failing. A finished line
      // looks like "Some title [Error] HRESULT=0x80070005".
      std::string line = Narrow(title) + " [" + (status != kStatus.end() ? status->second : "?") + "]";
      for (const auto& [name, value] : t->m_properties) line += " " + Narrow(name) + "=" + Describe(name, value);
      out.push_back(line);
    }
    return out;
  }

  // Every counter of the statistics object, one per line.
  std::vector<std::string> Counters() {
    using Getter = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);
    // The names and their order are part of the text that tests compare, so a change here changes
    // every expected list.
    static const std::pair<const char*, Getter> kCounters[] = {
        {"MessagesAnalysed", &ITVStatistics::get_MessagesAnalysed},
        {"AttachmentsAnalysed", &ITVStatistics::get_AttachmentsAnalysed},
        {"AttachmentsZipped", &ITVStatistics::get_AttachmentsZipped},
        {"AttachmentsZippedSS", &ITVStatistics::get_AttachmentsZippedSS},
        {"AttachmentsDeleted", &ITVStatistics::get_AttachmentsDeleted},
        {"AttachmentsDeletedSS", &ITVStatistics::get_AttachmentsDeletedSS},
        {"ItemsDeleted", &ITVStatistics::get_ItemsDeleted},
        {"ItemsDeletedSS", &ITVStatistics::get_ItemsDeletedSS},
        {"InternetHeadersRemoved", &ITVStatistics::get_InternetHeadersRemoved},
        {"InternetHeadersRemovedSS", &ITVStatistics::get_InternetHeadersRemovedSS},
        {"HTMLFormattingRemoved", &ITVStatistics::get_HTMLFormattingRemoved},
        {"HTMLFormattingRemovedSS", &ITVStatistics::get_HTMLFormattingRemovedSS},
        {"Errors", &ITVStatistics::get_Errors},
    };
    std::vector<std::string> out;
    for (const auto& [name, get] : kCounters) {
      ULONGLONG value = 0;
      // The member pointer is applied to the interface itself, which is why the smart pointer is
      // dereferenced first.
      EXPECT_EQ(((*statistics).*get)(&value), S_OK);
      out.push_back(std::string(name) + " " + std::to_string(value));
    }
    return out;
  }

  ULONGLONG Errors() {
    ULONGLONG value = 0;
    EXPECT_EQ(statistics->get_Errors(&value), S_OK);
    return value;
  }

  // The transactions whose titles start with prefix.
  std::vector<std::string> Matching(const std::string& prefix) {
    // Each line begins with the title, so comparing the start of the line compares the title. The
    // list is built anew at each call and includes transactions started since the last one.
    std::vector<std::string> out;
    for (const auto& line : TransactionList())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

  CComPtr<ITVStatistics> statistics;
  CComPtr<CComObject<CRecordingTransactionManager>> manager;
  CComPtr<ITVAttachmentProcessor> attachments;
  CComPtr<ITVBestPractises> housekeeping;
  CComPtr<ITVAttachmentProcessorOptions> zipOptions;
  CComPtr<ITVBestPractisesOptions> houseOptions;
  CComPtr<ITVRetentionPeriods> periods;
  CComPtr<ITVMailboxProcessor> processor;
  CComPtr<CComObject<CTestHost>> host;
  ULONG connection = 0;

 private:
  // Turns a property into stable text for comparison. Only an HRESULT stored as a 32-bit integer
  // is shown in hex; stored in another type it takes the general path. Other values are converted
  // to a string and quoted, so the integer 5 reads '5', and a value that cannot be converted reads
  // as a question mark.
  static std::string Describe(const std::u16string& name, const CComVariant& value) {
    if (name == u"HRESULT" && value.vt == VT_I4)
      return Narrow(qn::MsFormat(u"0x%08X", static_cast<unsigned>(value.lVal)));
    // The cast drops the fraction, so 1536.9 reads 1536, without quotes.
    if (value.vt == VT_R8) return std::to_string(static_cast<unsigned long long>(value.dblVal));
    CComVariant text;
    if (FAILED(text.ChangeType(VT_BSTR, &value))) return "?";
    return "'" + Narrow(Text(text.bstrVal)) + "'";
  }
};

}  // namespace mailbox_run
