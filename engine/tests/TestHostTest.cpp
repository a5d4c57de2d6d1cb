// The host fixture itself, and the engine's default sinks that answer nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "CTestHost.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"

namespace {

using qn::engine::CreateEngineObject;
using Question = CTestHost::Question;

class TestHostTest : public EngineTestEnvironment {};

TEST_F(TestHostTest, AnswersComeFromTheTablesWithoutRegardToCase) {
  auto host = CTestHost::Create();
  host->AnswerUser(u"Alice Archer", VARIANT_FALSE);
  host->SetDefault(Question::ProcessUser, VARIANT_TRUE);
  host->FailOn(Question::ProcessMailbox, E_ACCESSDENIED);
  // 42 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that was never written
  // fails either comparison.
  VARIANT_BOOL answer = 42;
  // The entry for Alice wins over the default of VARIANT_TRUE, although the name is asked in
  // another case. The entry was made without a server, so EXCH1 plays no part in the match.
  ASSERT_EQ(host->QueryProcessUser(CComBSTR(u"ALICE archer"), CComBSTR(u"EXCH1"), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  // An empty name has no entry in the table and falls through to the default.
  ASSERT_EQ(host->QueryProcessUser(CComBSTR(u""), CComBSTR(u""), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE) << "the service account's own mailbox";
  EXPECT_EQ(host->QueryProcessMailbox(nullptr, &answer), E_ACCESSDENIED);
  // The log keeps names as they were asked, not as the table spells them. Empty and null names
  // leave just the separating blanks, and the question that was made to fail is logged too.
  const std::vector<std::u16string> log = {u"User ALICE archer EXCH1", u"User  ", u"Mailbox "};
  EXPECT_EQ(host->Log(), log);
  EXPECT_EQ(host->Count(Question::ProcessUser), 2);
}

TEST_F(TestHostTest, QueryContinueTurnsFalseAfterItsCount) {
  auto host = CTestHost::Create();
  // The count is of questions answered with true: two pass and the third turns false. The call
  // itself still returns S_OK, so a stop is told through the answer and not through the HRESULT.
  host->StopAfterContinues(2);
  VARIANT_BOOL answers[3] = {};
  for (auto& answer : answers) ASSERT_EQ(host->QueryContinue(&answer), S_OK);
  EXPECT_EQ(answers[0], VARIANT_TRUE);
  EXPECT_EQ(answers[1], VARIANT_TRUE);
  EXPECT_EQ(answers[2], VARIANT_FALSE);
}

TEST_F(TestHostTest, SwitchingOffReachesWorkersThatAreAsking) {
  auto host = CTestHost::Create();
  constexpr int kWorkers = 4;
  // The extra place is for the test's own thread. SwitchOff can then come only after every worker
  // has arrived at the latch, so none is still starting up when the host is switched off.
  std::latch running(kWorkers + 1);
  std::atomic<int> stopped{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      ComApartmentScope apartment;
      CComPtr<ITVMailboxProcessorAdvise> sink(host);
      running.arrive_and_wait();
      VARIANT_BOOL go = VARIANT_TRUE;
      // Nothing but the host's answer or a failed call ends this loop. If SwitchOff did not reach
      // a worker, the join below would never return.
      while (go == VARIANT_TRUE) {
        if (FAILED(sink->QueryContinue(&go))) break;
      }
      ++stopped;
    });
  }
  running.arrive_and_wait();
  host->SwitchOff();
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(stopped.load(), kWorkers);
}

TEST_F(TestHostTest, DefaultSinksAnswerNothing) {
  CComPtr<ITVMailboxProcessorAdvise> mailbox;
  CComPtr<ITVBestPractisesAdvise> housekeeping;
  CComPtr<ITVAttachmentProcessorAdvise> attachments;
  ASSERT_EQ(CreateEngineObject(CLSID_TVMailProcessorAdvise, &mailbox), S_OK);
  ASSERT_EQ(CreateEngineObject(CLSID_TVBestPractisesAdvise, &housekeeping), S_OK);
  ASSERT_EQ(CreateEngineObject(CLSID_TVAttachmentProcessorAdvise, &attachments), S_OK);
  // One check of this value at the end covers all the calls: whichever sink wrote an answer, 42
  // would be gone. Null names are passed because a sink that implements nothing has no use for its
  // arguments.
  VARIANT_BOOL answer = 42;
  EXPECT_EQ(mailbox->QueryContinue(&answer), E_NOTIMPL);
  EXPECT_EQ(mailbox->QueryProcessMailbox(nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(mailbox->QueryProcessFolder(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(mailbox->QueryProcessUser(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(mailbox->QueryProcessSubFolders(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(housekeeping->QueryBestPractisesContinue(&answer), E_NOTIMPL);
  EXPECT_EQ(housekeeping->QueryBestPractisesProcessMailbox(nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(housekeeping->QueryBestPractisesProcessFolder(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(attachments->QueryAttachmentProcessorContinue(&answer), E_NOTIMPL);
  EXPECT_EQ(attachments->QueryAttachmentProcessorProcessMailbox(nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(attachments->QueryAttachmentProcessorProcessFolder(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(attachments->QueryAttachmentProcessorProcessSubFolders(nullptr, nullptr, &answer), E_NOTIMPL);
  EXPECT_EQ(answer, 42) << "no answer is written";
}

}  // namespace
