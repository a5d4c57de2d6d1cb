// The engine's product log and daily cycle: owns the logging options, the
// mailer, the transaction logger that writes the daily log file and a
// snapshot of the counters as they stood at the last status mail. It observes
// the host's transaction manager (collecting the day's failures) and runs one
// thread that, at every local midnight, moves the logger to the new day's
// file, deletes old log files and sends the daily status mail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVLogging : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<CTVLogging, &CLSID_TVLogging>,
                   public IDispatchImpl<ITVLogging>,
                   public IQnTransactionManagerObserver {
 public:
  DECLARE_REGISTRY_CLASS(u"TVLogging Class", u"Qn.TVLogging.1", u"Qn.TVLogging", u"Free")

  BEGIN_COM_MAP(CTVLogging)
    COM_INTERFACE_ENTRY(ITVLogging)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  static constexpr ULONG kNotObserving = 0xFFFFFFFFu;

  HRESULT FinalConstruct();
  void FinalRelease();
  ~CTVLogging();

  // ITVLogging
  STDMETHOD(get_Options)(ITVLoggingOptions** pVal) override;
  STDMETHOD(get_Mailer)(ITVMailer** pVal) override;
  STDMETHOD(get_TransactionManager)(IQnTransactionManager2** pVal) override;
  STDMETHOD(put_TransactionManager)(IQnTransactionManager2* newVal) override;
  STDMETHOD(ReloadOptions)() override;
  STDMETHOD(get_TransactionLogger)(ITransactionLogger** pVal) override;
  STDMETHOD(get_Statistics)(ITVStatistics** pVal) override;
  STDMETHOD(put_Statistics)(ITVStatistics* newVal) override;

  // IQnTransactionManagerObserver
  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_AddedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_RemovedTransaction)(IQnTransaction* pTransaction) override;

  // The night's work, also callable on its own: the daily status mail.
  HRESULT SendDailyStatusUpdate();

 private:
  // A kernel handle closed with its owner.
  class OwnedHandle {
   public:
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Close(); }
    void Reset(HANDLE handle) {
      Close();
      m_handle = handle;
    }
    void Close();
    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

   private:
    HANDLE m_handle = nullptr;
  };

  HRESULT ApplyLoggerOptions();
  std::u16string GetLogFileName();

  // Under ObjectLock; raise a COM error on failure.
  void UnobserveTransactionManager() QN_REQUIRES(ObjectLock);
  void ObserveTransactionManager() QN_REQUIRES(ObjectLock);

  void StartWorkerThread();
  void StopWorkerThread();
  static DWORD WorkerMain(LPVOID parameter);
  void WorkerLoop();
  void RunMidnight();
  void DeleteOldLogFiles();

  // The steps of the daily status mail; each raises a COM error on failure.
  void LoadLastMailedStatistics();
  std::u16string BuildErrorsSection(std::vector<ULONG>& listed);
  std::u16string BuildStatisticsSection();
  void SaveLastMailedStatistics();
  void ClearErrors(const std::vector<ULONG>& listed);
  void SendStatusMail(const std::u16string& statisticsText, const std::u16string& errorsText);

  CComPtr<ITVLoggingOptions> Options;
  CComPtr<ITVStatistics> Statistics QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVStatistics> LastMailedStatistics;
  CComPtr<ITVMailer> Mailer;
  CComPtr<IQnTransactionManager> TransactionManager QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
  CComPtr<ITransactionLogger> TransactionLogger;
  ULONG ObserverConnection QN_GUARDED_BY(ObjectLock) = kNotObserving;
  OwnedHandle WorkerThread;
  OwnedHandle StopEvent;
  OwnedHandle StartedEvent;
  std::map<ULONG, CComPtr<IQnTransaction2>> ErrorList QN_GUARDED_BY(ErrorListLock);
  CMTLock ErrorListLock;
};
