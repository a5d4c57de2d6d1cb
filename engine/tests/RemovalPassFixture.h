// What the Internet-header and HTML-formatting pass tests share: Alice's
// mailbox in a test organisation, the shared attachment processor wired as the
// service wires it, a relay sink that asks the host fixture, the recorded
// transactions of the passes and sample messages built with the store's API.
// Only Inbox gets passes; the other folders are refused by the host.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CAttachmentRelaySink.h"
#include "CRecordingTransaction.h"
#include "CTestHost.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "MessageListCallbacks.h"
#include "QnTarvelLib.h"
#include "RecordedStep.h"
#include "ServerRegistration.h"
#include "TimeApi.h"

namespace removal_pass_test {

using qn::engine::DateToUtcFileTime;
using qn::store::FaultInjector;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::testing::LoggedOnSession;
using qn::store::testing::TestOrg;
using Question = CTestHost::Question;
using Step = RecordedStep;

constexpr DATE kNow = 46000.5;  // the test clock: noon on a day in 2025

inline ULONGLONG FileTimeOf(DATE date) { return qn::FileTimeToU64(DateToUtcFileTime(date)); }

// A sample message; a negative age leaves the date out.
struct Sample {
  std::u16string subject;
  double submitDaysAgo = -1;
  double deliveryDaysAgo = -1;
  PropMap props = {};
  std::vector<PropMap> attachments = {};
  std::u16string messageClass = u"IPM.Note";
};

class RemovalPassFixture : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    ASSERT_EQ(qn::test::RegisterServerLibrary(QN_ZIP_LIBRARY), S_OK);
    FaultInjector::Instance().Reset();
    const FILETIME clock = DateToUtcFileTime(kNow);
    qn::SetSystemClockForTesting([clock] { return clock; });
    org = std::make_unique<TestOrg>();
    session = LoggedOnSession();
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVAttachmentProcessor, &processor), S_OK);
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    manager = CRecordingTransactionManager::Create();
    ASSERT_EQ(processor->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(processor->put_Statistics(statistics), S_OK);
    ASSERT_EQ(processor->get_Options(&options), S_OK);
    ASSERT_EQ(options->put_ZipAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(options->put_ZipLargeAttachments(VARIANT_FALSE), S_OK);
    host = CTestHost::Create();
    host->SetDefault(Question::ProcessFolder, VARIANT_FALSE);
    host->SetDefault(Question::ProcessSubFolders, VARIANT_FALSE);
    host->AnswerFolder(u"Inbox", VARIANT_TRUE, VARIANT_FALSE);
    sink = CAttachmentRelaySink::Create(host);
    ASSERT_EQ(processor->Advise(sink, &connection), S_OK);
  }

  void TearDown() override {
    if (processor) processor->Unadvise(connection);
    sink.Release();
    host.Release();
    options.Release();
    processor.Release();
    statistics.Release();
    manager.Release();
    session.Release();
    org.reset();
    FaultInjector::Instance().Reset();
    qn::SetSystemClockForTesting(nullptr);
    EngineTestEnvironment::TearDown();
  }

  int64_t Add(const Sample& s, int64_t folder = 0) {
    PropMap props = s.props;
    props[PROP_ID(PR_SUBJECT_W)] = PropValue::Text(s.subject);
    props[PROP_ID(PR_MESSAGE_CLASS_W)] = PropValue::Text(s.messageClass);
    if (s.submitDaysAgo >= 0)
      props[PROP_ID(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(FileTimeOf(kNow - s.submitDaysAgo));
    if (s.deliveryDaysAgo >= 0)
      props[PROP_ID(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(FileTimeOf(kNow - s.deliveryDaysAgo));
    return org->db->CreateMessage(folder ? folder : org->inbox, props, s.attachments);
  }

  // Runs the attachment processor over Alice's mailbox in the given mode,
  // with fresh statistics and an empty transaction list.
  HRESULT Run(bool analysis) {
    manager->Started.clear();
    EXPECT_EQ(statistics->Clear(), S_OK);
    EXPECT_EQ(processor->put_AnalysisMode(analysis ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    return processor->ProcessMailbox(session);
  }

  // The transactions of the passes, in the order started: the walk's own
  // (the mailbox scan and the sub-folder scans) are left out.
  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (const auto& t : manager->Started) {
      Step step = RecordedStep::Of(*t);
      if (step.title == u"Scanning mailbox" || step.title.ends_with(u"for sub folders")) continue;
      out.push_back(step);
    }
    return out;
  }

  std::vector<std::u16string> Titles() {
    std::vector<std::u16string> out;
    for (const auto& s : Steps()) out.push_back(s.title);
    return out;
  }

  ULONGLONG Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*)) {
    ULONGLONG value = 0;
    EXPECT_EQ(((*statistics).*get)(&value), S_OK);
    return value;
  }

  // A stored property of a message, or nothing when the message lacks it.
  std::optional<PropValue> Stored(int64_t message, ULONG tag) {
    const PropMap props = org->db->MessageProps(message);
    auto found = props.find(PROP_ID(tag));
    if (found == props.end()) return std::nullopt;
    return found->second;
  }

  LONG MessageSize(int64_t message) { return org->db->GetMessage(message)->size; }

  std::unique_ptr<TestOrg> org;
  CComPtr<IFennickMailSession2> session;
  CComPtr<ITVAttachmentProcessor> processor;
  CComPtr<ITVStatistics> statistics;
  CComPtr<CComObject<CRecordingTransactionManager>> manager;
  CComPtr<ITVAttachmentProcessorOptions> options;
  CComPtr<CComObject<CTestHost>> host;
  CComPtr<CComObject<CAttachmentRelaySink>> sink;
  ULONG connection = 0;
};

}  // namespace removal_pass_test
