// What the service relies on of the transaction library and the engine, each
// line checked against the built deliverables through COM, so that a change
// there that would break the service shows here.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CRecordingObserver.h"
#include "CTarvelControl.h"
#include "InProcessServiceTest.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"
#include "ServiceRoutines.h"
#include "WideString.h"

namespace {

using qn::service::CreateRunningObject;

// The tests mostly compare exact HRESULTs instead of using SUCCEEDED, so that a change from S_OK
// to S_FALSE, or from one failure code to another, shows too.
class NeighbourContractTest : public InProcessServiceTest {
 protected:
  // Lets the 20 ms notifiers tick a few times, for checks that nothing comes.
  static void LetNotifiersTick() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
};

TEST_F(NeighbourContractTest, ObjectsAreCreatedRunAndQueriedAndAFailedCreationIsReturned) {
  // Each class is paired with its name so that one loop can say which creation failed. The lambdas
  // discard the returned object, as only the creation itself is of interest.
  const std::vector<std::pair<const char*, std::function<void()>>> creations = {
      {"QnTransactionManager", [] { CreateRunningObject<IQnTransactionManager2>(CLSID_QnTransactionManager); }},
      {"TVAttachmentProcessor", [] { CreateRunningObject<ITVAttachmentProcessor>(CLSID_TVAttachmentProcessor); }},
      {"TVBestPractises", [] { CreateRunningObject<ITVBestPractises>(CLSID_TVBestPractises); }},
      {"TVLogging", [] { CreateRunningObject<ITVLogging>(CLSID_TVLogging); }},
      {"TVStatistics", [] { CreateRunningObject<ITVStatistics>(CLSID_TVStatistics); }},
      {"TVMailboxProcessor", [] { CreateRunningObject<ITVMailboxProcessor>(CLSID_TVMailboxProcessor); }},
  };
  // Creation reports failure by throwing, so returning at all is the success. EXPECT rather than
  // ASSERT lets the remaining classes be tried after one has failed.
  for (const auto& [name, create] : creations) EXPECT_NO_THROW(create()) << name;
  // A class that is not there: the failure comes back as a COM error.
  constexpr CLSID kUnregistered = {0x0BADC0DE, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  try {
    // IUnknown is asked for because any COM object has it, so the failure can only concern the
    // class and not a missing interface.
    CreateRunningObject<IUnknown>(kUnregistered);
    ADD_FAILURE() << "an unregistered class was created";
  } catch (const CAtlException& e) {
    EXPECT_EQ(REGDB_E_CLASSNOTREG, e.m_hr);
  }
}

// Clear runs twice on the same manager, first without and then with an observer, so the
// registration is what makes the difference between the two outcomes.
TEST_F(NeighbourContractTest, ClearingAManagerQueuesRemovedOnlyWhileObserved) {
  auto manager = CreateRunningObject<IQnTransactionManager2>(CLSID_QnTransactionManager);
  CComPtr<IQnTransaction> first, second;
  ASSERT_EQ(S_OK, manager->StartTransaction(&first));
  ULONG firstId = 0, secondId = 0;
  ASSERT_EQ(S_OK, first->get_Id(&firstId));
  // Unobserved: dropped silently, nothing is told to a later observer.
  ASSERT_EQ(S_OK, manager->Clear());
  CComPtr<IQnTransaction> gone;
  // An id that is no longer there is answered with S_OK and a null pointer, not with a failure. A
  // caller must therefore test the pointer as well as the HRESULT before using it.
  EXPECT_EQ(S_OK, manager->get_Transaction(firstId, &gone));
  EXPECT_EQ(nullptr, gone.p);
  auto observer = CRecordingObserver::Make();
  ULONG connection = 0;
  // The recorder is passed as observer of both the manager and the statistics, so the cast picks
  // the interface meant for this call.
  ASSERT_EQ(S_OK, manager->Observe(static_cast<IQnTransactionManagerObserver*>(observer), &connection));
  EXPECT_EQ(1u, connection);
  ASSERT_EQ(S_OK, manager->StartTransaction(&second));
  ASSERT_EQ(S_OK, second->get_Id(&secondId));
  // Ids go on rising after a Clear instead of starting again, so the id of the dropped transaction
  // is not given to the new one.
  EXPECT_GT(secondId, firstId);
  // Notifications arrive some time after the call that causes them. Waiting for the Added before
  // changing the status, and for the Modified before clearing, keeps the three events apart, so
  // that each can be counted on its own.
  ASSERT_TRUE(observer->WaitUntil([](const auto& c) { return c.added == 1; }));
  ASSERT_EQ(S_OK, second->put_Status(TSComplete));
  ASSERT_TRUE(observer->WaitUntil([](const auto& c) { return c.modified == 1; }));
  // Observed: a Removed for each transaction.
  ASSERT_EQ(S_OK, manager->Clear());
  ASSERT_TRUE(observer->WaitUntil([](const auto& c) { return c.removed == 1; }));
  EXPECT_EQ(S_OK, manager->Unobserve(connection));
  // A connection number is good for one Unobserve; using it again is refused as an invalid
  // argument.
  EXPECT_EQ(E_INVALIDARG, manager->Unobserve(connection));
  // Two transactions were cleared in all, but the count stays at 1: the one dropped before the
  // observer came is not reported afterwards.
  EXPECT_EQ(1, observer->Get().removed);
}

TEST_F(NeighbourContractTest, ClearingStatisticsRaisesNoChangeAndBumpsDo) {
  auto statistics = CreateRunningObject<ITVStatistics>(CLSID_TVStatistics);
  auto observer = CRecordingObserver::Make();
  ULONG connection = 0;
  ASSERT_EQ(S_OK, statistics->Observe(static_cast<ITVStatisticsObserver*>(observer), &connection));
  EXPECT_EQ(1u, connection);
  ASSERT_EQ(S_OK, statistics->BumpErrors(3));
  // The change from the bump must have been delivered before Clear runs, or a late notification
  // could be taken for one raised by Clear. One bump by 3 counts as one change, not three.
  ASSERT_TRUE(observer->WaitUntil([](const auto& c) { return c.changed == 1; }));
  ASSERT_EQ(S_OK, statistics->Clear());
  // There is no event to wait for when none is expected, so the test gives the notifier about six
  // ticks (120 ms / 20 ms) and then looks whether the count is still 1.
  LetNotifiersTick();
  EXPECT_EQ(1, observer->Get().changed);
  // The start value 9 is neither the bumped 3 nor the expected 0, so a getter that leaves its
  // argument untouched fails the check.
  ULONGLONG errors = 9;
  EXPECT_EQ(S_OK, statistics->get_Errors(&errors));
  EXPECT_EQ(0u, errors);
  EXPECT_EQ(S_OK, statistics->Unobserve(connection));
  EXPECT_EQ(E_INVALIDARG, statistics->Unobserve(connection));
}

TEST_F(NeighbourContractTest, BooleanSettersRefuseAnythingButTrueAndFalse) {
  auto attachments = CreateRunningObject<ITVAttachmentProcessor>(CLSID_TVAttachmentProcessor);
  auto housekeeping = CreateRunningObject<ITVBestPractises>(CLSID_TVBestPractises);
  auto logging = CreateRunningObject<ITVLogging>(CLSID_TVLogging);
  CComPtr<ITVAttachmentProcessorOptions> attachmentOptions;
  CComPtr<ITVBestPractisesOptions> housekeepingOptions;
  CComPtr<ITVLoggingOptions> loggingOptions;
  CComPtr<ITVMailer> mailer;
  CComPtr<ITVMailerOptions> mailerOptions;
  ASSERT_EQ(S_OK, attachments->get_Options(&attachmentOptions));
  ASSERT_EQ(S_OK, housekeeping->get_Options(&housekeepingOptions));
  ASSERT_EQ(S_OK, logging->get_Options(&loggingOptions));
  ASSERT_EQ(S_OK, logging->get_Mailer(&mailer));
  ASSERT_EQ(S_OK, mailer->get_Options(&mailerOptions));
  // Setters of several interfaces are brought to one signature so that the same three checks run
  // on each. The lambdas capture the pointers above by reference, so those must outlive this
  // table.
  const std::vector<std::pair<const char*, std::function<HRESULT(VARIANT_BOOL)>>> setters = {
      {"AnalysisMode of the attachments", [&](VARIANT_BOOL v) { return attachments->put_AnalysisMode(v); }},
      {"AnalysisMode of the housekeeping", [&](VARIANT_BOOL v) { return housekeeping->put_AnalysisMode(v); }},
      {"EstimateZipSaving", [&](VARIANT_BOOL v) { return attachments->put_EstimateZipSaving(v); }},
      {"ZipAttachments", [&](VARIANT_BOOL v) { return attachmentOptions->put_ZipAttachments(v); }},
      {"ZipLargeAttachments", [&](VARIANT_BOOL v) { return attachmentOptions->put_ZipLargeAttachments(v); }},
      {"DeleteInternetHeaders", [&](VARIANT_BOOL v) { return attachmentOptions->put_DeleteInternetHeaders(v); }},
      {"DeleteHTMLFormatting", [&](VARIANT_BOOL v) { return attachmentOptions->put_DeleteHTMLFormatting(v); }},
      {"RemoveSentAttachments", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveSentAttachments(v); }},
      {"RemoveSentItems", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveSentItems(v); }},
      {"RemoveDeletedItems", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveDeletedItems(v); }},
      {"RemoveJunkEmail", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveJunkEmail(v); }},
      {"RemoveOldAppointments", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveOldAppointments(v); }},
      {"RemoveCompletedTasks", [&](VARIANT_BOOL v) { return housekeepingOptions->put_RemoveCompletedTasks(v); }},
      {"LogErrors", [&](VARIANT_BOOL v) { return loggingOptions->put_LogErrors(v); }},
      {"LogWarnings", [&](VARIANT_BOOL v) { return loggingOptions->put_LogWarnings(v); }},
      {"LogTransactions", [&](VARIANT_BOOL v) { return loggingOptions->put_LogTransactions(v); }},
      {"LogMailboxStatistics", [&](VARIANT_BOOL v) { return loggingOptions->put_LogMailboxStatistics(v); }},
      {"LogStoreStatistics", [&](VARIANT_BOOL v) { return loggingOptions->put_LogStoreStatistics(v); }},
      {"MailErrors", [&](VARIANT_BOOL v) { return loggingOptions->put_MailErrors(v); }},
      {"MailWarnings", [&](VARIANT_BOOL v) { return loggingOptions->put_MailWarnings(v); }},
      {"MailStatistics", [&](VARIANT_BOOL v) { return loggingOptions->put_MailStatistics(v); }},
      {"UseSSL", [&](VARIANT_BOOL v) { return mailerOptions->put_UseSSL(v); }},
  };
  for (const auto& [name, put] : setters) {
    // VARIANT_TRUE is -1, so 1 is what a C++ true turns into when it is passed without conversion.
    // The service has to map its booleans to VARIANT_TRUE and VARIANT_FALSE before it calls these
    // setters.
    EXPECT_EQ(E_INVALIDARG, put(1)) << name;
    EXPECT_EQ(S_OK, put(VARIANT_TRUE)) << name;
    EXPECT_EQ(S_OK, put(VARIANT_FALSE)) << name;
  }
  ASSERT_EQ(S_OK, housekeeping->put_TaskDateProperty(0x81050040));
  ULONG tag = 0;
  EXPECT_EQ(S_OK, housekeeping->get_TaskDateProperty(&tag));
  EXPECT_EQ(0x81050040u, tag);
}

TEST_F(NeighbourContractTest, TheLoggingObjectReloadsItsOptionsAndAnswersANullManagerWithNotImplemented) {
  auto logging = CreateRunningObject<ITVLogging>(CLSID_TVLogging);
  auto manager = CreateRunningObject<IQnTransactionManager2>(CLSID_QnTransactionManager);
  // The manager is given before anything else because the checks on Started below expect a logger
  // that is already running.
  ASSERT_EQ(S_OK, logging->put_TransactionManager(manager));
  CComPtr<ITVLoggingOptions> options;
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(S_OK, logging->get_Options(&options));
  ASSERT_EQ(S_OK, logging->get_TransactionLogger(&logger));
  ASSERT_TRUE(logger);
  ASSERT_EQ(S_OK, options->put_Location(Text(u"C:\\Logs")));
  CComBSTR location;
  ASSERT_EQ(S_OK, options->get_Location(&location));
  // The location comes back with a closing backslash that was not put, so code comparing it with
  // its own input must allow for that.
  EXPECT_EQ(u"C:\\Logs\\", location.View());
  ASSERT_EQ(S_OK, logging->ReloadOptions());
  CComBSTR file;
  // The file name is read only after ReloadOptions, so it has to reflect the location put above.
  // Just its folder and extension are checked, not the part between them.
  ASSERT_EQ(S_OK, logger->get_FileName(&file));
  const std::u16string name(file.View());
  ASSERT_TRUE(name.starts_with(u"C:\\Logs\\")) << qn::ToUtf8(name);
  EXPECT_TRUE(name.ends_with(u".txt"));
  // A started logger refuses another manager.
  VARIANT_BOOL started = VARIANT_FALSE;
  ASSERT_EQ(S_OK, logger->get_Started(&started));
  EXPECT_EQ(VARIANT_TRUE, started);
  EXPECT_EQ(E_NOTIMPL, logger->put_TransactionManager(manager));
  // The null manager ends the watch and stops the logger; it answers E_NOTIMPL.
  EXPECT_EQ(E_NOTIMPL, logging->put_TransactionManager(nullptr));
  // The state is read through the logger pointer obtained at the start, which shows that the very
  // object handed out earlier has stopped.
  ASSERT_EQ(S_OK, logger->get_Started(&started));
  EXPECT_EQ(VARIANT_FALSE, started);
}

// The service writes the wizard-completed flag that the engine's lite object
// reads in the configuration program.
TEST_F(NeighbourContractTest, TheLiteObjectReadsTheFlagTheControlWrites) {
  CComPtr<ITarvelControl> control = Create<ITarvelControl>(CLSID_TarvelControl);
  auto lite = CreateRunningObject<ITarvelControlLite>(CLSID_TarvelControlLite);
  // The third value, 1, is neither VARIANT_TRUE nor VARIANT_FALSE. Unlike the engine's setters
  // above, the control accepts it, and the lite object must return it unchanged instead of turning
  // it into -1.
  for (VARIANT_BOOL written : {VARIANT_TRUE, VARIANT_FALSE, static_cast<VARIANT_BOOL>(1)}) {
    ASSERT_EQ(S_OK, control->put_WizardCompleted(written));
    // 0x55 is none of the written values, so a read that sets nothing cannot pass.
    VARIANT_BOOL read = 0x55;
    EXPECT_EQ(S_OK, lite->get_WizardCompleted(&read));
    EXPECT_EQ(written, read);
  }
}

}  // namespace
