/*
 * Makes the engine's COM objects and connects them to one of two sides, normal or analysis, each a
 * transaction manager with its statistics. Create has to run first, since the wiring uses the
 * members without a null check. Create wires the normal side itself; SwitchAnalysisMode later
 * moves the attachment processor and the best practises across through WireEngineObjects. Both
 * paths turn a mode into its objects through TransactionManagerOf and StatisticsOf.
 */
#include "CTarvelEngineObjects.h"

#include "ServiceRoutines.h"

using qn::service::CreateRunningObject;
using qn::service::ToVariantBool;

void CTarvelEngineObjects::Create() {
  try {
    m_normalManager = CreateRunningObject<IQnTransactionManager2>(CLSID_QnTransactionManager);
    m_analysisManager = CreateRunningObject<IQnTransactionManager2>(CLSID_QnTransactionManager);
    m_progress = CreateRunningObject<ITarvelProgress>(CLSID_TarvelProgress);
    m_servers = CreateRunningObject<ITarvelServerList>(CLSID_TarvelServerList);
    m_mailboxes = CreateRunningObject<ITarvelMailboxList>(CLSID_TarvelMailboxList);
    m_publicFolders = CreateRunningObject<ITarvelFolderList>(CLSID_TarvelFolderList);
    m_attachmentProcessor = CreateRunningObject<ITVAttachmentProcessor>(CLSID_TVAttachmentProcessor);
    m_bestPractises = CreateRunningObject<ITVBestPractises>(CLSID_TVBestPractises);
    m_logging = CreateRunningObject<ITVLogging>(CLSID_TVLogging);
    m_normalStatistics = CreateRunningObject<ITVStatistics>(CLSID_TVStatistics);
    m_analysisStatistics = CreateRunningObject<ITVStatistics>(CLSID_TVStatistics);

    // AnalysisMode is FALSE: the engine objects start on the normal objects.
    const CComPtr<IQnTransactionManager> manager = TransactionManagerOf(false);
    qn::Check(m_attachmentProcessor->put_TransactionManager(manager));
    qn::Check(m_bestPractises->put_TransactionManager(manager));
    // Set once: WireEngineObjects leaves this link and the task date property alone, so both
    // outlast a mode switch.
    qn::Check(m_attachmentProcessor->put_BestPractises(m_bestPractises));
    const CComPtr<ITVStatistics> statistics = StatisticsOf(false);
    qn::Check(m_attachmentProcessor->put_Statistics(statistics));
    qn::Check(m_bestPractises->put_Statistics(statistics));
    qn::Check(m_bestPractises->put_TaskDateProperty(
        CTarvelSettingsStore::ReadProductDword(u"TaskDateProperty", kDefaultTaskDateProperty)));
    // The logging object stays on the normal objects for the control's life.
    qn::Check(m_logging->put_TransactionManager(m_normalManager));
    qn::Check(m_logging->put_Statistics(m_normalStatistics));
  } catch (...) {
    // The failure may come at any step, so some members can still be null; releasing a null
    // CComPtr does nothing, and ReleaseLogging returns early without a logging object.
    ReleaseEngineParts();
    ReleaseLogging();
    throw;
  }
}

void CTarvelEngineObjects::Release() {
  ReleaseLogging();
  m_analysisManager.Release();
  m_normalManager.Release();
  ReleaseEngineParts();
}

void CTarvelEngineObjects::ReleaseEngineParts() {
  m_servers.Release();
  m_publicFolders.Release();
  m_attachmentProcessor.Release();
  m_bestPractises.Release();
  m_analysisStatistics.Release();
  m_normalStatistics.Release();
}

void CTarvelEngineObjects::ReleaseLogging() {
  // Null when Create failed before making it or when it was already released.
  if (!m_logging) return;
  // The manager's observer table would otherwise keep the logging object
  // alive after this release: its logger would never stop, and what it still
  // holds would never reach the log. Without a manager it answers E_NOTIMPL.
  m_logging->put_TransactionManager(nullptr);
  m_logging.Release();
}

CTarvelSettingsStore::Sections CTarvelEngineObjects::SettingsSections() const {
  // Matched by position, so the order must follow the fields of Sections. Only the normal
  // statistics take part; those of analysis are left out.
  return {m_servers,       m_mailboxes, m_publicFolders,   m_attachmentProcessor,
          m_bestPractises, m_logging,   m_normalStatistics};
}

CTarvelSelectionAnswers::Lists CTarvelEngineObjects::SelectionLists() const {
  return {m_servers, m_mailboxes, m_publicFolders};
}

CComPtr<IQnTransactionManager> CTarvelEngineObjects::TransactionManagerOf(bool analysis) const {
  CComPtr<IQnTransactionManager> manager;
  // A borrowed pointer: the member keeps the reference. It is null before Create and after
  // Release, and the answer is then null too.
  IQnTransactionManager2* mode = analysis ? m_analysisManager : m_normalManager;
  // A failed query answers a null manager.
  if (mode) mode->QueryInterface(IID_IQnTransactionManager, reinterpret_cast<void**>(&manager));
  return manager;
}

CComPtr<ITVStatistics> CTarvelEngineObjects::StatisticsOf(bool analysis) const {
  // The returned copy holds its own reference, so it stays valid for the caller even after
  // Release.
  return analysis ? m_analysisStatistics : m_normalStatistics;
}

void CTarvelEngineObjects::SwitchAnalysisMode(CTarvelSettingsStore& settings, bool analysis) {
  // The first callback applies the new mode, the second restores the previous one. If Clear throws
  // in the first, the engine objects are already on the analysis side and stay there until the
  // second runs.
  settings.SwitchAnalysisMode(
      analysis,
      [&](bool mode) {
        WireEngineObjects(mode);
        // Clearing on entry only keeps the results of an analysis readable after the switch back
        // to normal.
        if (mode) {
          qn::Check(m_analysisStatistics->Clear());
          qn::Check(m_analysisManager->Clear());
        }
      },
      [&](bool previous) { WireEngineObjects(previous); });
}

// Sets all three properties on both objects whatever they held before, so a call with the previous
// mode also mends a half-done switch. For example, if the fifth put fails on the way to analysis,
// both objects have the analysis flag and statistics but still the normal manager.
void CTarvelEngineObjects::WireEngineObjects(bool analysis) {
  const VARIANT_BOOL mode = ToVariantBool(analysis);
  qn::Check(m_bestPractises->put_AnalysisMode(mode));
  qn::Check(m_attachmentProcessor->put_AnalysisMode(mode));
  const CComPtr<ITVStatistics> statistics = StatisticsOf(analysis);
  qn::Check(m_bestPractises->put_Statistics(statistics));
  qn::Check(m_attachmentProcessor->put_Statistics(statistics));
  const CComPtr<IQnTransactionManager> manager = TransactionManagerOf(analysis);
  qn::Check(m_bestPractises->put_TransactionManager(manager));
  qn::Check(m_attachmentProcessor->put_TransactionManager(manager));
}
