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
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVAttachmentProcessor, &m_processor), S_OK);
    ASSERT_EQ(qn::engine::CreateEngineObject(CLSID_TVStatistics, &m_statistics), S_OK);
    m_manager = CRecordingTransactionManager::Create();
    ASSERT_EQ(m_processor->put_TransactionManager(m_manager), S_OK);
    ASSERT_EQ(m_processor->put_Statistics(m_statistics), S_OK);
    ASSERT_EQ(m_processor->get_Options(&m_options), S_OK);
    m_host = CTestHost::Create();
    m_sink = CAttachmentRelaySink::Create(m_host);
    ASSERT_EQ(m_processor->Advise(m_sink, &m_connection), S_OK);
  }

  void TearDown() override {
    if (m_processor) m_processor->Unadvise(m_connection);
    m_sink.Release();
    m_host.Release();
    m_options.Release();
    m_processor.Release();
    m_statistics.Release();
    m_manager.Release();
    OrgTestEnvironment::TearDown();
  }

  ULONGLONG Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*)) {
    ULONGLONG value = 0;
    EXPECT_EQ(((*m_statistics).*get)(&value), S_OK);
    return value;
  }

  CComPtr<ITVAttachmentProcessor> m_processor;
  CComPtr<ITVStatistics> m_statistics;
  CComPtr<CComObject<CRecordingTransactionManager>> m_manager;
  CComPtr<ITVAttachmentProcessorOptions> m_options;
  CComPtr<CComObject<CTestHost>> m_host;
  CComPtr<CComObject<CAttachmentRelaySink>> m_sink;
  ULONG m_connection = 0;
};
