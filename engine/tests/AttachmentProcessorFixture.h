// What the attachment processor's tests and its passes' tests share: Alice's
// mailbox in a test organisation on the test clock, the zip component
// registered, and the shared attachment processor wired as the service wires
// it (recording transactions, its own statistics, a relay sink that asks the
// host fixture). Each test fixture sets the options and the host's answers.
#pragma once

#include <gtest/gtest.h>

#include "CAttachmentRelaySink.h"
#include "CRecordingTransaction.h"
#include "CTestHost.h"
#include "MessageListCallbacks.h"
#include "OrgTestEnvironment.h"
#include "QnTarvelLib.h"
#include "ServerRegistration.h"

class AttachmentProcessorFixture : public OrgTestEnvironment {
 protected:
  void SetUp() override {
    OrgTestEnvironment::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qn::test::RegisterServerLibrary(QN_ZIP_LIBRARY), S_OK);
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVAttachmentProcessor, &processor), S_OK);
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    manager = CRecordingTransactionManager::Create();
    ASSERT_EQ(processor->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(processor->put_Statistics(statistics), S_OK);
    ASSERT_EQ(processor->get_Options(&options), S_OK);
    host = CTestHost::Create();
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
    OrgTestEnvironment::TearDown();
  }

  ULONGLONG Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*)) {
    ULONGLONG value = 0;
    EXPECT_EQ(((*statistics).*get)(&value), S_OK);
    return value;
  }

  CComPtr<ITVAttachmentProcessor> processor;
  CComPtr<ITVStatistics> statistics;
  CComPtr<CComObject<CRecordingTransactionManager>> manager;
  CComPtr<ITVAttachmentProcessorOptions> options;
  CComPtr<CComObject<CTestHost>> host;
  CComPtr<CComObject<CAttachmentRelaySink>> sink;
  ULONG connection = 0;
};
