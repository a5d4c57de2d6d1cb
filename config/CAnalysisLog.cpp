#include "CAnalysisLog.h"

#include "CAtlException.h"
#include "CComBSTR.h"
#include "FileApi.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

CAnalysisLog::~CAnalysisLog() {
  try {
    Stop();
  } catch (...) {
    // The page goes whatever the service answers.
  }
}

std::u16string CAnalysisLog::Path(ITarvelControl* control) {
  if (control == nullptr) AtlThrow(E_POINTER);
  CComPtr<ITVLogging> logging;
  qn::Check(control->get_Logging(&logging));
  if (!logging) AtlThrow(E_POINTER);
  CComPtr<ITVLoggingOptions> options;
  qn::Check(logging->get_Options(&options));
  if (!options) AtlThrow(E_POINTER);
  CComBSTR location;
  qn::Check(options->get_Location(&location));
  // The engine answers the folder with its closing backslash.
  return std::u16string(location.m_str ? location.m_str : u"") + u"Analysis.txt";
}

void CAnalysisLog::Start(ITarvelControl* control) {
  const std::u16string path = Path(control);
  // Every pass starts a fresh file; a file that is not there is no failure.
  DeleteFileW(path.c_str());
  CComPtr<IServiceContextClassFactory> factory;
  qn::Check(control->get_ServiceContextClassFactory(&factory));
  if (!factory) AtlThrow(E_POINTER);
  CComPtr<ITransactionLogger> logger;
  qn::Check(factory->get_TransactionLogger(&logger));
  if (!logger) AtlThrow(E_POINTER);
  Stop();
  m_logger = logger;
  CComPtr<IQnTransactionManager> manager;
  qn::Check(control->get_TransactionManager(&manager));
  CComPtr<IQnTransactionManager2> manager2;
  if (manager) manager->QueryInterface(IID_IQnTransactionManager2, reinterpret_cast<void**>(&manager2));
  if (!manager2) AtlThrow(E_POINTER);
  // No transaction of an earlier pass reaches the new file.
  qn::Check(manager2->Clear());
  qn::Check(m_logger->put_TransactionManager(manager2));
  qn::Check(m_logger->AddPropToLog(CComBSTR(u"Mailbox")));
  qn::Check(m_logger->put_FileName(CComBSTR(path)));
  qn::Check(m_logger->Write(CComBSTR(qn::LoadModuleString(IDS_ANALYSIS_LOG_BANNER))));
  qn::Check(m_logger->put_Started(VARIANT_TRUE));
}

void CAnalysisLog::Stop() {
  if (!m_logger) return;
  const CComPtr<ITransactionLogger> logger = std::move(m_logger);
  m_logger = nullptr;
  qn::Check(logger->put_Started(VARIANT_FALSE));
}
