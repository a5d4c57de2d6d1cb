#include "CTarvelControl.h"

#include "CMTLockScope.h"
#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelControl, CTarvelControl)

using qn::service::CreateRunningObject;
using qn::service::IsVariantBool;
using qn::service::ToVariantBool;

// ---------------------------------------------------------------- lifetime

HRESULT CTarvelControl::FinalConstruct() {
  // A failure destroys the object; FinalRelease lets go of what was made.
  CreateSubObjects();
  return LoadConfiguration();
}

void CTarvelControl::CreateSubObjects() {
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
    CComPtr<IQnTransactionManager> manager;
    qn::Check(get_TransactionManager(&manager));
    qn::Check(m_attachmentProcessor->put_TransactionManager(manager));
    qn::Check(m_bestPractises->put_TransactionManager(manager));
    qn::Check(m_attachmentProcessor->put_BestPractises(m_bestPractises));
    CComPtr<ITVStatistics> statistics;
    qn::Check(get_Statistics(&statistics));
    qn::Check(m_attachmentProcessor->put_Statistics(statistics));
    qn::Check(m_bestPractises->put_Statistics(statistics));
    qn::Check(m_bestPractises->put_TaskDateProperty(ReadProductDword(u"TaskDateProperty", kDefaultTaskDateProperty)));
    // The logging object stays on the normal objects for the control's life.
    qn::Check(m_logging->put_TransactionManager(m_normalManager));
    qn::Check(m_logging->put_Statistics(m_normalStatistics));
    m_settings.Attach({m_servers, m_mailboxes, m_publicFolders, m_attachmentProcessor, m_bestPractises, m_logging,
                       m_normalStatistics});
    m_answers.Attach({m_servers, m_mailboxes, m_publicFolders});
  } catch (...) {
    m_servers.Release();
    m_publicFolders.Release();
    m_attachmentProcessor.Release();
    m_bestPractises.Release();
    m_analysisStatistics.Release();
    m_normalStatistics.Release();
    ReleaseLogging();
    throw;
  }
}

void CTarvelControl::FinalRelease() {
  // Neither processing is switched off nor the configuration saved here: the
  // service does both when it stops. The roles let go first, so that the
  // releases below are the objects' last ones, in their order.
  m_answers.Detach();
  m_settings.Detach();
  ReleaseLogging();
  m_analysisManager.Release();
  m_normalManager.Release();
  m_servers.Release();
  m_publicFolders.Release();
  m_attachmentProcessor.Release();
  m_bestPractises.Release();
  m_analysisStatistics.Release();
  m_normalStatistics.Release();
}

void CTarvelControl::ReleaseLogging() {
  if (!m_logging) return;
  // The manager's observer table would otherwise keep the logging object
  // alive after this release: its logger would never stop, and what it still
  // holds would never reach the log. Without a manager it answers E_NOTIMPL.
  m_logging->put_TransactionManager(nullptr);
  m_logging.Release();
}

// ---------------------------------------------------------------- sub-objects

template <class I>
static HRESULT CopyMember(const CComPtr<I>& member, I** pVal) {
  if (!pVal) return E_POINTER;
  return member.CopyTo(pVal);
}

CComPtr<IQnTransactionManager> CTarvelControl::TransactionManagerOf(bool analysis) {
  CComPtr<IQnTransactionManager> manager;
  IQnTransactionManager2* mode = analysis ? m_analysisManager : m_normalManager;
  // A failed query answers a null manager.
  if (mode) mode->QueryInterface(IID_IQnTransactionManager, reinterpret_cast<void**>(&manager));
  return manager;
}

CComPtr<ITVStatistics> CTarvelControl::StatisticsOf(bool analysis) {
  return analysis ? m_analysisStatistics : m_normalStatistics;
}

CComPtr<IQnTransactionManager> CTarvelControl::ModeTransactionManager() {
  return TransactionManagerOf(m_settings.AnalysisMode());
}

CComPtr<ITVStatistics> CTarvelControl::ModeStatistics() { return StatisticsOf(m_settings.AnalysisMode()); }

STDMETHODIMP CTarvelControl::get_TransactionManager(IQnTransactionManager** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = ModeTransactionManager().Detach();
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::get_Statistics(ITVStatistics** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = ModeStatistics().Detach();
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::get_Servers(ITarvelServerList** pVal) { return CopyMember(m_servers, pVal); }
STDMETHODIMP CTarvelControl::get_PublicFolders(ITarvelFolderList** pVal) { return CopyMember(m_publicFolders, pVal); }
STDMETHODIMP CTarvelControl::get_AttachmentProcessor(ITVAttachmentProcessor** pVal) {
  return CopyMember(m_attachmentProcessor, pVal);
}
STDMETHODIMP CTarvelControl::get_BestPractises(ITVBestPractises** pVal) { return CopyMember(m_bestPractises, pVal); }
STDMETHODIMP CTarvelControl::get_Logging(ITVLogging** pVal) { return CopyMember(m_logging, pVal); }
STDMETHODIMP CTarvelControl::get_Mailboxes(ITarvelMailboxList** pVal) { return CopyMember(m_mailboxes, pVal); }
STDMETHODIMP CTarvelControl::get_Progress(ITarvelProgress** pVal) { return CopyMember(m_progress, pVal); }

// ---------------------------------------------------------------- modes and flags

namespace {

HRESULT GetFlag(bool flag, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToVariantBool(flag);
  return S_OK;
}

}  // namespace

STDMETHODIMP CTarvelControl::get_AnalysisMode(VARIANT_BOOL* pVal) { return GetFlag(m_settings.AnalysisMode(), pVal); }

STDMETHODIMP CTarvelControl::put_AnalysisMode(VARIANT_BOOL newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!IsVariantBool(newVal)) return E_INVALIDARG;
    // The activation lock keeps processing from being switched on while the
    // mode changes.
    CMTLockScope activation(m_activationLock);
    if (m_active) return E_NOTIMPL;
    // All or nothing: an engine object left in the other mode would change
    // the stores during an "analysis", or count a run into the wrong
    // statistics.
    m_settings.SwitchAnalysisMode(
        newVal == VARIANT_TRUE,
        [&](bool analysis) {
          SwitchEngineObjects(analysis);
          if (analysis) {
            qn::Check(m_analysisStatistics->Clear());
            qn::Check(m_analysisManager->Clear());
          }
        },
        [&](bool previous) { SwitchEngineObjects(previous); });
    return S_OK;
  });
}

void CTarvelControl::SwitchEngineObjects(bool analysis) {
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

STDMETHODIMP CTarvelControl::get_ContinuousMode(VARIANT_BOOL* pVal) {
  return GetFlag(m_settings.ContinuousMode(), pVal);
}
// Without the activation lock: an observer may set it from its Active
// notification, and a switch in progress does not hold it up.
STDMETHODIMP CTarvelControl::put_ContinuousMode(VARIANT_BOOL newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!IsVariantBool(newVal)) return E_INVALIDARG;
    m_settings.SetContinuousMode(newVal == VARIANT_TRUE);
    if (m_active) RecordActivated();
    return S_OK;
  });
}
STDMETHODIMP CTarvelControl::get_MyMailboxSelectedForProcessing(VARIANT_BOOL* pVal) {
  return GetFlag(m_settings.MyMailboxSelected(), pVal);
}
STDMETHODIMP CTarvelControl::put_MyMailboxSelectedForProcessing(VARIANT_BOOL newVal) {
  if (!IsVariantBool(newVal)) return E_INVALIDARG;
  m_settings.SetMyMailboxSelected(newVal == VARIANT_TRUE);
  return S_OK;
}
STDMETHODIMP CTarvelControl::get_Volatile(VARIANT_BOOL* pVal) { return GetFlag(m_settings.Volatile(), pVal); }
STDMETHODIMP CTarvelControl::put_Volatile(VARIANT_BOOL newVal) { return m_settings.PutVolatile(newVal); }

STDMETHODIMP CTarvelControl::get_PublicFoldersSelectedForProcessing(ProcessingStatus* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_settings.PublicFoldersSelected();
  return S_OK;
}
STDMETHODIMP CTarvelControl::put_PublicFoldersSelectedForProcessing(ProcessingStatus newVal) {
  m_settings.SetPublicFoldersSelected(newVal);
  return S_OK;
}

// ---------------------------------------------------------------- the saved configuration

STDMETHODIMP CTarvelControl::SaveConfiguration() { return m_settings.Save(); }
STDMETHODIMP CTarvelControl::LoadConfiguration() { return m_settings.Load(); }

// ---------------------------------------------------------------- observers

STDMETHODIMP CTarvelControl::Observe(ITarvelControlObserver* pObserver, ULONG* pulConnection) {
  return qn::ComGuard([&] { return m_notifier.Observe(pObserver, pulConnection); });
}

STDMETHODIMP CTarvelControl::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&] { return m_notifier.Unobserve(ulConnection); });
}

void CTarvelControl::NotifyComplete() {
  const bool cut = m_workers.Stopping();
  EndPassLog(cut);
  m_pass.End(cut);
  m_notifier.NotifyComplete();
}
