// The mailbox processor over the test organisation: which questions it asks
// and relays, which steps it records for a mailbox and for the public
// folders, how it runs the two sub-processors, and what a failure at each
// step leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CRecordingTransaction.h"
#include "CTestHost.h"
#include "IDispatchImpl.h"
#include "MessageListCallbacks.h"
#include "MsFormat.h"
#include "OrgTestEnvironment.h"
#include "QnTarvelLib.h"
#include "WorkerRuns.h"

// The processor creates its sessions by CLSID: the test process offers the
// mail-object library's session class beside the engine's classes.
OBJECT_ENTRY_AUTO(CLSID_FennickMailSession, CFennickMailSession)

namespace {

using namespace qn::engine;
using qn::store::FaultInjector;
using qn::store::FolderRole;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::testing::TestOrg;
using Question = CTestHost::Question;

using worker_runs::kProfile;
using worker_runs::kStoreDN;
using worker_runs::RunTogether;
using worker_runs::WorkerRun;

template <class T>
CComPtr<CComObject<T>> Make() {
  CComObject<T>* object = nullptr;
  EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
  return CComPtr<CComObject<T>>(object);
}

// "Property HRESULT=3:<decimal>" as the recording transaction writes it.
std::u16string HrStep(HRESULT hr) { return qn::MsFormat(u"Property HRESULT=3:%d", static_cast<int>(hr)); }

// A sink with one fixed behaviour for every question: its result, and the
// answer it writes (none when it writes nothing).
class CScriptedSink : public CComObjectRootEx<CComMultiThreadModel>, public ITVMailboxProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CScriptedSink)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
  END_COM_MAP()

  HRESULT result = S_OK;
  bool writes = true;
  VARIANT_BOOL answer = VARIANT_TRUE;
  int calls = 0;

  STDMETHODIMP QueryContinue(VARIANT_BOOL* p) override { return Reply(p); }
  STDMETHODIMP QueryProcessMailbox(IFennickMailStore*, VARIANT_BOOL* p) override { return Reply(p); }
  STDMETHODIMP QueryProcessFolder(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL* p) override {
    return Reply(p);
  }
  STDMETHODIMP QueryProcessUser(BSTR, BSTR, VARIANT_BOOL* p) override { return Reply(p); }
  STDMETHODIMP QueryProcessSubFolders(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL* p) override {
    return Reply(p);
  }

 private:
  HRESULT Reply(VARIANT_BOOL* p) {
    ++calls;
    if (writes) *p = answer;
    return result;
  }
};

// Stands in for the attachment processor where a test needs to see how the
// mailbox processor drives it: it records its calls and, during a run, asks
// its sinks whether to go on.
class CFakeAttachmentProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IDispatchImpl<ITVAttachmentProcessor> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CFakeAttachmentProcessor)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT adviseResult = S_OK;
  HRESULT runResult = S_OK;
  std::vector<std::u16string> calls;

  STDMETHODIMP get_Options(ITVAttachmentProcessorOptions**) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(ITVAttachmentProcessorAdvise* pAdvise, ULONG* pulConnection) override {
    calls.push_back(u"Advise");
    if (FAILED(adviseResult)) return adviseResult;
    m_sink = pAdvise;
    *pulConnection = 7;
    return S_OK;
  }
  STDMETHODIMP Unadvise(ULONG ulConnection) override {
    calls.push_back(qn::MsFormat(u"Unadvise %u", static_cast<unsigned>(ulConnection)));
    m_sink.Release();
    return S_OK;
  }
  STDMETHODIMP ProcessMailbox(IFennickMailSession2* pSession) override { return Run(u"ProcessMailbox", pSession); }
  STDMETHODIMP ProcessPublicFolders(IFennickMailSession2* pSession) override {
    return Run(u"ProcessPublicFolders", pSession);
  }
  STDMETHODIMP get_TransactionManager(IQnTransactionManager**) override { return E_NOTIMPL; }
  STDMETHODIMP put_TransactionManager(IQnTransactionManager*) override { return E_NOTIMPL; }
  STDMETHODIMP get_AnalysisMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_AnalysisMode(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_Statistics(ITVStatistics**) override { return E_NOTIMPL; }
  STDMETHODIMP put_Statistics(ITVStatistics*) override { return E_NOTIMPL; }
  STDMETHODIMP get_EstimateZipSaving(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_EstimateZipSaving(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_BestPractises(ITVBestPractises**) override { return E_NOTIMPL; }
  STDMETHODIMP put_BestPractises(ITVBestPractises*) override { return E_NOTIMPL; }

 private:
  HRESULT Run(const std::u16string& call, IFennickMailSession2* pSession) {
    CComPtr<IFennickMailStore> store;
    const bool live = pSession && SUCCEEDED(pSession->get_MailStore(&store)) && store;
    calls.push_back(call + (live ? u" live" : u" dead"));
    VARIANT_BOOL go = 5;
    if (m_sink) calls.push_back(qn::MsFormat(u"Continue %d/%d", m_sink->QueryAttachmentProcessorContinue(&go), go));
    return runResult;
  }
  CComPtr<ITVAttachmentProcessorAdvise> m_sink;
};

// A mail session that offers only the first session interface.
class CPlainSession : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMailSession> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CPlainSession)
    COM_INTERFACE_ENTRY(IFennickMailSession)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  int logoffs = 0;
  STDMETHODIMP Logoff() override {
    ++logoffs;
    return S_OK;
  }
  STDMETHODIMP get_MailStore(IFennickMailStore**) override { return E_NOTIMPL; }
  STDMETHODIMP get_PublicFolderStore(IFennickMailStore**) override { return E_NOTIMPL; }
};

class MailboxProcessorTest : public OrgTestEnvironment {
 public:
  void SetUp() override {
    OrgTestEnvironment::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateEngineObject(CLSID_TVMailboxProcessor, &processor), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    manager = CRecordingTransactionManager::Create();
    host = CTestHost::Create();
    ASSERT_EQ(processor->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(processor->put_Statistics(statistics), S_OK);
    ASSERT_EQ(processor->Advise(host, &connection), S_OK);
  }
  void TearDown() override {
    if (processor) processor->Unadvise(connection);
    processor.Release();
    housekeeping.Release();
    host.Release();
    statistics.Release();
    manager.Release();
    OrgTestEnvironment::TearDown();
  }

  HRESULT Process(const char16_t* server, const char16_t* account, VARIANT_BOOL* processed,
                  const char16_t* profile = kProfile) {
    return processor->ProcessMailbox(CComBSTR(profile), CComBSTR(server), CComBSTR(kStoreDN), CComBSTR(account),
                                     CComBSTR(u""), processed);
  }

  // Each started transaction as what was done to it, in order, joined by '|'.
  std::vector<std::u16string> Steps() {
    std::vector<std::u16string> out;
    for (const auto& t : manager->m_started) {
      std::u16string line;
      for (const auto& done : t->m_steps) line += (line.empty() ? u"" : u"|") + done;
      out.push_back(line);
    }
    return out;
  }

  ULONGLONG Errors() {
    ULONGLONG value = 0;
    EXPECT_EQ(statistics->get_Errors(&value), S_OK);
    return value;
  }

  // The housekeeping processor with Deleted Items cleared of items older than 5 days.
  void UseHousekeeping() {
    ASSERT_EQ(CreateEngineObject(CLSID_TVBestPractises, &housekeeping), S_OK);
    ASSERT_EQ(housekeeping->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(housekeeping->put_Statistics(statistics), S_OK);
    CComPtr<ITVBestPractisesOptions> options;
    CComPtr<ITVRetentionPeriods> periods;
    ASSERT_EQ(housekeeping->get_Options(&options), S_OK);
    ASSERT_EQ(options->get_RetentionPeriods(&periods), S_OK);
    ASSERT_EQ(periods->put_DeletedItems(5), S_OK);
    ASSERT_EQ(options->put_RemoveDeletedItems(VARIANT_TRUE), S_OK);
    ASSERT_EQ(processor->put_BestPractises(housekeeping), S_OK);
  }

  void AddOld(int64_t mailbox, const std::u16string& subject) {
    const int64_t folder = org->db->DefaultFolder(mailbox, FolderRole::DeletedItems)->id;
    PropMap props{
        {PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
        {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")},
        {PROP_ID(PR_CLIENT_SUBMIT_TIME), PropValue::SysTime(qn::FileTimeToU64(DateToUtcFileTime(kNow - 10)))}};
    org->db->CreateMessage(folder, props, {});
  }

  size_t DeletedItemsLeft(int64_t mailbox) {
    const int64_t folder = org->db->DefaultFolder(mailbox, FolderRole::DeletedItems)->id;
    const std::vector<ULONG> tags{PR_SUBJECT_W};
    return org->db->ContentsRows(folder, tags, nullptr).size();
  }

  CComPtr<ITVMailboxProcessor> processor;
  CComPtr<ITVBestPractises> housekeeping;
  CComPtr<ITVStatistics> statistics;
  CComPtr<CComObject<CRecordingTransactionManager>> manager;
  CComPtr<CComObject<CTestHost>> host;
  ULONG connection = 0;
};

TEST_F(MailboxProcessorTest, PropertiesInterfacesAndConnectionIds) {
  CComPtr<ITVMailboxProcessorOptions> options;
  EXPECT_EQ(processor->get_Options(&options), S_OK);
  EXPECT_TRUE(options);
  EXPECT_TRUE(CComQIPtr<ITVAttachmentProcessorAdvise>(processor));
  EXPECT_TRUE(CComQIPtr<ITVBestPractisesAdvise>(processor));
  EXPECT_TRUE(CComQIPtr<IDispatch>(processor));

  // Each settable pointer: unset is null, the put one comes back, null clears.
  CComPtr<ITVStatistics> got;
  EXPECT_EQ(processor->get_Statistics(&got), S_OK);
  EXPECT_EQ(got, statistics);
  EXPECT_EQ(processor->put_Statistics(nullptr), S_OK);
  got.Release();
  EXPECT_EQ(processor->get_Statistics(&got), S_OK);
  EXPECT_FALSE(got);
  CComPtr<IFennickMailSession> given;
  EXPECT_EQ(processor->get_MailSession(&given), S_OK);
  EXPECT_FALSE(given);
  auto fake = Make<CFakeAttachmentProcessor>();
  EXPECT_EQ(processor->put_AttachmentProcessor(fake), S_OK);
  EXPECT_EQ(processor->put_AttachmentProcessor(fake), S_OK);
  CComPtr<ITVAttachmentProcessor> attachments;
  EXPECT_EQ(processor->get_AttachmentProcessor(&attachments), S_OK);
  EXPECT_EQ(attachments, fake);
  CComPtr<ITVBestPractises> none;
  EXPECT_EQ(processor->get_BestPractises(&none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(processor->get_BestPractises(nullptr), E_POINTER);

  // The host took id 0; ids go on 1, 2 and are never handed out again.
  EXPECT_EQ(connection, 0u);
  ULONG id = 99;
  EXPECT_EQ(processor->Advise(host, &id), S_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(processor->Advise(host, &id), S_OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(processor->Unadvise(2), S_OK);
  EXPECT_EQ(processor->Unadvise(2), E_INVALIDARG);
  EXPECT_EQ(processor->Unadvise(5), E_INVALIDARG);
  EXPECT_EQ(processor->Unadvise(1), S_OK);
}

// The answer to one question from a row of sinks, asked in connection order.
TEST_F(MailboxProcessorTest, SinksAnswerInConnectionOrder) {
  struct Behaviour {
    HRESULT result;
    bool writes;
    VARIANT_BOOL answer;
  };
  const Behaviour yes{S_OK, true, VARIANT_TRUE}, no{S_OK, true, VARIANT_FALSE}, silent{S_OK, false, 0},
      odd{S_OK, true, 5}, failing{E_FAIL, true, VARIANT_FALSE};
  struct Case {
    const char* name;
    std::vector<Behaviour> sinks;
    VARIANT_BOOL expected;
    std::vector<int> calls;
  };
  const Case cases[] = {
      {"no sinks", {}, VARIANT_TRUE, {}},
      {"any non-zero answer is yes", {odd}, VARIANT_TRUE, {1}},
      {"a sink that writes nothing says no", {silent, yes}, VARIANT_FALSE, {1, 0}},
      {"the first no ends the question", {no, yes}, VARIANT_FALSE, {1, 0}},
      {"a failing sink is skipped: yes", {failing, yes}, VARIANT_TRUE, {1, 1}},
      {"a failing sink is skipped: no", {failing, no}, VARIANT_FALSE, {1, 1}},
  };
  ASSERT_EQ(processor->Unadvise(connection), S_OK);
  CComQIPtr<ITVAttachmentProcessorAdvise> relay(processor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CComPtr<CComObject<CScriptedSink>>> sinks;
    std::vector<ULONG> ids;
    for (const Behaviour& b : c.sinks) {
      auto sink = Make<CScriptedSink>();
      sink->result = b.result;
      sink->writes = b.writes;
      sink->answer = b.answer;
      ULONG id = 0;
      ASSERT_EQ(processor->Advise(sink, &id), S_OK);
      sinks.push_back(sink);
      ids.push_back(id);
    }
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(relay->QueryAttachmentProcessorContinue(&answer), S_OK);
    EXPECT_EQ(answer, c.expected);
    for (size_t i = 0; i < sinks.size(); ++i) EXPECT_EQ(sinks[i]->calls, c.calls[i]) << "sink " << i;
    for (ULONG id : ids) EXPECT_EQ(processor->Unadvise(id), S_OK);
  }
  EXPECT_EQ(relay->QueryAttachmentProcessorContinue(nullptr), E_POINTER);
}

// Each relayed question reaches the host as the matching question.
TEST_F(MailboxProcessorTest, RelaysAskTheMatchingQuestion) {
  CComPtr<IFennickMailStore> store;
  ASSERT_EQ(session->get_MailStore(&store), S_OK);
  CComPtr<IFennickMailFolder> inbox;
  ASSERT_EQ(store->get_InboxFolder(&inbox), S_OK);
  host->AnswerFolder(u"Inbox", VARIANT_FALSE, VARIANT_TRUE);
  CComQIPtr<ITVAttachmentProcessorAdvise> attachments(processor);
  CComQIPtr<ITVBestPractisesAdvise> housekeeping(processor);
  struct Case {
    std::function<HRESULT(VARIANT_BOOL*)> ask;
    std::u16string logged;
    VARIANT_BOOL expected;
  };
  const Case cases[] = {
      {[&](VARIANT_BOOL* a) { return attachments->QueryAttachmentProcessorContinue(a); }, u"Continue", VARIANT_TRUE},
      {[&](VARIANT_BOOL* a) { return attachments->QueryAttachmentProcessorProcessMailbox(store, a); },
       u"Mailbox Alice Archer", VARIANT_TRUE},
      {[&](VARIANT_BOOL* a) { return attachments->QueryAttachmentProcessorProcessFolder(store, inbox, a); },
       u"Folder Inbox", VARIANT_FALSE},
      {[&](VARIANT_BOOL* a) { return attachments->QueryAttachmentProcessorProcessSubFolders(store, inbox, a); },
       u"SubFolders Inbox", VARIANT_TRUE},
      {[&](VARIANT_BOOL* a) { return housekeeping->QueryBestPractisesContinue(a); }, u"Continue", VARIANT_TRUE},
      {[&](VARIANT_BOOL* a) { return housekeeping->QueryBestPractisesProcessMailbox(store, a); },
       u"Mailbox Alice Archer", VARIANT_TRUE},
      {[&](VARIANT_BOOL* a) { return housekeeping->QueryBestPractisesProcessFolder(store, inbox, a); }, u"Folder Inbox",
       VARIANT_FALSE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    VARIANT_BOOL answer = 3;
    EXPECT_EQ(cases[i].ask(&answer), S_OK);
    EXPECT_EQ(answer, cases[i].expected);
    ASSERT_EQ(host->Log().size(), i + 1);
    EXPECT_EQ(host->Log().back(), cases[i].logged);
  }

  // A question that fails at the host is skipped like any failing sink; the
  // user question is never relayed.
  host->FailOn(Question::ProcessFolder, E_ACCESSDENIED);
  VARIANT_BOOL answer = 3;
  EXPECT_EQ(attachments->QueryAttachmentProcessorProcessFolder(store, inbox, &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  EXPECT_EQ(host->Count(Question::ProcessUser), 0);
}

// One mailbox from the user question to the logoff: the steps recorded, the
// answer, the result and the errors counted.
TEST_F(MailboxProcessorTest, MailboxStepsAndFailures) {
  const std::u16string opening = u"Title=Opening mailbox|Property Mailbox=8:";
  const std::u16string closing = u"Title=Closing mailbox|Property Mailbox=8:";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char16_t* profile;
    const char16_t* account;
    HRESULT result;
    VARIANT_BOOL processed;
    std::vector<std::u16string> steps;
    ULONGLONG errors;
  };
  const Case cases[] = {
      {"mailbox processed",
       [] {},
       kProfile,
       u"bob",
       S_OK,
       VARIANT_TRUE,
       {opening + u"bob|Status=4|Status=1", closing + u"bob|Status=4|Status=1"},
       0},
      {"unknown profile",
       [] {},
       u"No Such Profile",
       u"bob",
       MAPI_E_LOGON_FAILED,
       VARIANT_TRUE,
       {opening + u"bob|Status=4|" + HrStep(MAPI_E_LOGON_FAILED) + u"|Status=2"},
       1},
      {"unknown mailbox",
       [] {},
       kProfile,
       u"nobody",
       MAPI_E_NOT_FOUND,
       VARIANT_TRUE,
       {opening + u"nobody|Status=4|" + HrStep(MAPI_E_NOT_FOUND) + u"|Status=2"},
       1},
      {"store cannot be had",
       [] { FaultInjector::Instance().FailCall("IFennickMailSession::get_MailStore", 1, MAPI_E_CALL_FAILED); },
       kProfile,
       u"bob",
       MAPI_E_CALL_FAILED,
       VARIANT_TRUE,
       {opening + u"bob|Status=4|" + HrStep(MAPI_E_CALL_FAILED) + u"|Status=2"},
       1},
      {"logoff fails: recorded on the closing step only",
       [] { FaultInjector::Instance().FailCall("IFennickMailSession::Logoff", 1, MAPI_E_END_OF_SESSION); },
       kProfile,
       u"bob",
       S_OK,
       VARIANT_TRUE,
       {opening + u"bob|Status=4|Status=1", closing + u"bob|Status=4|" + HrStep(MAPI_E_END_OF_SESSION) + u"|Status=2"},
       0},
      // Last: the host's answer stays.
      {"user refused", [&] { host->AnswerUser(u"BOB", VARIANT_FALSE); }, kProfile, u"bob", S_OK, VARIANT_FALSE, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->m_started.clear();
    ASSERT_EQ(statistics->Clear(), S_OK);
    FaultInjector::Instance().Reset();
    c.arrange();
    VARIANT_BOOL processed = 3;
    EXPECT_EQ(Process(u"EXCH1", c.account, &processed, c.profile), c.result);
    EXPECT_EQ(processed, c.processed);
    EXPECT_EQ(Steps(), c.steps);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(host->Log().back(), std::u16string(u"User ") + c.account + u" EXCH1");
  }
  EXPECT_EQ(processor->ProcessMailbox(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// Without a manager or statistics nothing is started and the call fails.
TEST_F(MailboxProcessorTest, MissingManagerOrStatisticsStartsNothing) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    ASSERT_EQ(processor->put_TransactionManager(which == 0 ? nullptr : manager.p), S_OK);
    ASSERT_EQ(processor->put_Statistics(which == 1 ? nullptr : statistics.p), S_OK);
    VARIANT_BOOL processed = 3;
    EXPECT_EQ(Process(u"EXCH1", u"bob", &processed), E_POINTER);
    EXPECT_EQ(processed, VARIANT_FALSE);
    EXPECT_EQ(processor->ProcessPublicFolders(CComBSTR(kProfile)), E_POINTER);
    EXPECT_TRUE(manager->m_started.empty());
  }
}

// The server name decides the mailbox: given, the named one is opened;
// empty (the service account's own item), the profile's mailbox is worked on.
TEST_F(MailboxProcessorTest, ServerNameChoosesTheMailbox) {
  UseHousekeeping();
  AddOld(org->alice, u"a");
  AddOld(org->bob, u"b");
  struct Case {
    const char16_t* server;
    const char16_t* account;
    int64_t TestOrg::*mailbox;
    std::u16string mailboxName;
  };
  const Case cases[] = {{u"EXCH1", u"bob", &TestOrg::bob, u"Bob Baker"}, {u"", u"", &TestOrg::alice, u"Alice Archer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mailboxName.begin(), c.mailboxName.end()));
    manager->m_started.clear();
    VARIANT_BOOL processed = VARIANT_FALSE;
    EXPECT_EQ(Process(c.server, c.account, &processed), S_OK);
    EXPECT_EQ(processed, VARIANT_TRUE);
    EXPECT_EQ(DeletedItemsLeft((*org).*c.mailbox), 0u);
    const auto& started = manager->m_started;
    ASSERT_GE(started.size(), 3u);  // opening, the housekeeping rule and its items, closing
    EXPECT_EQ(started.front()->m_steps.front(), u"Title=Opening mailbox");
    const CComVariant& mailbox = started[1]->m_properties[u"Mailbox"];
    ASSERT_EQ(mailbox.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(mailbox.bstrVal), c.mailboxName);
    EXPECT_EQ(started.back()->m_steps.front(), u"Title=Closing mailbox");
  }
  EXPECT_EQ(Errors(), 0u);
}

// Housekeeping first, then the attachment processor, each with this object
// as its sink for the run; a failure of one never stops the other or the logoff.
TEST_F(MailboxProcessorTest, SubProcessorsRunInTurnWhateverTheyAnswer) {
  UseHousekeeping();
  auto fake = Make<CFakeAttachmentProcessor>();
  ASSERT_EQ(processor->put_AttachmentProcessor(fake), S_OK);
  struct Case {
    const char* name;
    bool storesWithoutStore2;  // makes the housekeeping run fail with E_POINTER
    HRESULT advise, run;
    std::vector<std::u16string> calls;
  };
  const Case cases[] = {
      {"both succeed", false, S_OK, S_OK, {u"Advise", u"ProcessMailbox live", u"Continue 0/-1", u"Unadvise 7"}},
      {"housekeeping fails", true, S_OK, S_OK, {u"Advise", u"ProcessMailbox live", u"Continue 0/-1", u"Unadvise 7"}},
      {"attachment run fails",
       false,
       S_OK,
       E_FAIL,
       {u"Advise", u"ProcessMailbox live", u"Continue 0/-1", u"Unadvise 7"}},
      {"attachment advise fails", false, E_UNEXPECTED, S_OK, {u"Advise"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->m_started.clear();
    fake->calls.clear();
    fake->adviseResult = c.advise;
    fake->runResult = c.run;
    FaultInjector::Instance().SetStoresWithoutStore2(c.storesWithoutStore2);
    const size_t asked = host->Log().size();
    VARIANT_BOOL processed = VARIANT_FALSE;
    EXPECT_EQ(Process(u"EXCH1", u"bob", &processed), S_OK);
    EXPECT_EQ(fake->calls, c.calls);
    // The housekeeping processor asked about the mailbox before the
    // attachment processor asked to go on.
    const auto log = host->Log();
    ASSERT_GE(log.size(), asked + 2);
    EXPECT_EQ(log[asked], u"User bob EXCH1");
    EXPECT_TRUE(log[asked + 1].starts_with(u"Mailbox")) << std::string(log[asked + 1].begin(), log[asked + 1].end());
    EXPECT_EQ(manager->m_started.back()->m_steps.back(), u"Status=1");  // the closing step completed
    EXPECT_EQ(Errors(), 0u);
  }
}

// The public folders: their own opening and closing steps, the attachment
// processor's public-folder run, no user question and no housekeeping.
TEST_F(MailboxProcessorTest, PublicFolders) {
  UseHousekeeping();
  auto fake = Make<CFakeAttachmentProcessor>();
  ASSERT_EQ(processor->put_AttachmentProcessor(fake), S_OK);
  EXPECT_EQ(processor->ProcessPublicFolders(CComBSTR(kProfile)), S_OK);
  EXPECT_EQ(fake->calls,
            (std::vector<std::u16string>{u"Advise", u"ProcessPublicFolders live", u"Continue 0/-1", u"Unadvise 7"}));
  EXPECT_EQ(Steps(), (std::vector<std::u16string>{u"Title=Opening public folders|Status=4|Status=1",
                                                  u"Title=Closing public folders|Status=4|Status=1"}));
  EXPECT_EQ(host->Log(), std::vector<std::u16string>{u"Continue"});

  manager->m_started.clear();
  EXPECT_EQ(processor->ProcessPublicFolders(CComBSTR(u"No Such Profile")), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(Steps(), (std::vector<std::u16string>{u"Title=Opening public folders|Status=4|" +
                                                  HrStep(MAPI_E_LOGON_FAILED) + u"|Status=2"}));
  EXPECT_EQ(Errors(), 1u);
}

// A session given from outside is used instead of a new one and logged off
// at the end, but stays in the property. One without the second session
// interface fails the opening step instead of being worked on as no session.
TEST_F(MailboxProcessorTest, GivenSession) {
  UseHousekeeping();
  AddOld(org->alice, u"a");
  AddOld(org->bob, u"b");
  ASSERT_EQ(processor->put_MailSession(session), S_OK);
  VARIANT_BOOL processed = VARIANT_FALSE;
  EXPECT_EQ(Process(u"EXCH1", u"bob", &processed), S_OK);
  EXPECT_EQ(DeletedItemsLeft(org->alice), 0u);  // the session's mailbox, not Bob's
  EXPECT_EQ(DeletedItemsLeft(org->bob), 1u);
  CComPtr<IFennickMailStore> store;
  EXPECT_EQ(session->get_MailStore(&store), MAPI_E_END_OF_SESSION);
  CComPtr<IFennickMailSession> kept;
  EXPECT_EQ(processor->get_MailSession(&kept), S_OK);
  EXPECT_EQ(kept, session);

  auto plain = Make<CPlainSession>();
  ASSERT_EQ(processor->put_MailSession(plain), S_OK);
  auto fake = Make<CFakeAttachmentProcessor>();
  ASSERT_EQ(processor->put_AttachmentProcessor(fake), S_OK);
  manager->m_started.clear();
  EXPECT_EQ(Process(u"EXCH1", u"bob", &processed), E_NOINTERFACE);
  EXPECT_EQ(processed, VARIANT_TRUE);
  EXPECT_EQ(Steps(), (std::vector<std::u16string>{u"Title=Opening mailbox|Property Mailbox=8:bob|Status=4|" +
                                                  HrStep(E_NOINTERFACE) + u"|Status=2"}));
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(plain->logoffs, 0);
  EXPECT_EQ(Errors(), 1u);
}

// Two workers, each with its own mailbox processor and host, on two
// mailboxes at once through the one housekeeping processor, statistics
// object and transaction manager.
TEST_F(MailboxProcessorTest, TwoWorkersOnTwoMailboxes) {
  UseHousekeeping();
  for (int i = 0; i < 30; ++i) {
    AddOld(org->alice, u"a");
    AddOld(org->bob, u"b");
  }
  WorkerRun workers[] = {{u"", u""}, {u"EXCH1", u"bob"}};
  RunTogether(workers, [&] {
    CComPtr<ITVMailboxProcessor> own;
    if (SUCCEEDED(CreateEngineObject(CLSID_TVMailboxProcessor, &own))) {
      own->put_BestPractises(housekeeping);
      own->put_Statistics(statistics);
      own->put_TransactionManager(manager);
    }
    return own;
  });
  for (const WorkerRun& w : workers) {
    EXPECT_EQ(w.result, S_OK);
    EXPECT_EQ(w.host->Count(Question::ProcessUser), 1);
    // The shared processor asks every sink registered when a run starts, so
    // a host may also hear the other worker's mailbox.
    EXPECT_GE(w.host->Count(Question::ProcessMailbox), 1);
  }
  EXPECT_EQ(DeletedItemsLeft(org->alice), 0u);
  EXPECT_EQ(DeletedItemsLeft(org->bob), 0u);
  ULONGLONG deleted = 0;
  EXPECT_EQ(statistics->get_ItemsDeleted(&deleted), S_OK);
  EXPECT_EQ(deleted, 60u);
  EXPECT_EQ(Errors(), 0u);
  int openings = 0, closings = 0;
  for (const auto& step : Steps()) {
    openings += step.starts_with(u"Title=Opening mailbox") && step.ends_with(u"Status=1");
    closings += step.starts_with(u"Title=Closing mailbox") && step.ends_with(u"Status=1");
  }
  EXPECT_EQ(openings, 2);
  EXPECT_EQ(closings, 2);
}

}  // namespace
