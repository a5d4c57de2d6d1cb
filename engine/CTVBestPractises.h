// The housekeeping processor: for one mailbox per call it runs the rules that
// its options switch on (deletion of old sent items, deleted items, junk mail,
// past appointments and completed tasks, and removal of sent attachments),
// asking its advise sinks before the mailbox, each rule and each folder.
//
// One object serves every worker thread at once, so the state of a run lives
// in the call and in tables keyed by the calling thread's id; the mail-object
// library's batch delete calls back (IMailProcessingProgress) on that thread,
// which is how the callbacks find their run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Atl.h"
#include "CAdviseSinkTable.h"
#include "CMTLock.h"
#include "DateTimeValue.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVBestPractises : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CTVBestPractises, &CLSID_TVBestPractises>,
                         public IDispatchImpl<ITVBestPractises>,
                         public IMailProcessingProgress {
 public:
  DECLARE_REGISTRY_CLASS(u"TVBestPractises Class", u"Qn.TVBestPractises.1", u"Qn.TVBestPractises", u"Free")

  BEGIN_COM_MAP(CTVBestPractises)
    COM_INTERFACE_ENTRY(ITVBestPractises)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMailProcessingProgress)
  END_COM_MAP()

  static constexpr ULONG kDefaultTaskDateProperty = 0x30080040;  // PR_LAST_MODIFICATION_TIME

  // Creates the option object by CLSID, as every engine object is created.
  HRESULT FinalConstruct();
  void FinalRelease();

  // ITVBestPractises
  STDMETHOD(get_Options)(ITVBestPractisesOptions** pVal) override;
  STDMETHOD(Advise)(ITVBestPractisesAdvise* pAdvise, ULONG* pulConnection) override;
  STDMETHOD(Unadvise)(ULONG ulConnection) override;
  STDMETHOD(ProcessMailbox)(IFennickMailSession2* pMailSession) override;
  STDMETHOD(get_TransactionManager)(IQnTransactionManager** pVal) override;
  STDMETHOD(put_TransactionManager)(IQnTransactionManager* newVal) override;
  STDMETHOD(get_AnalysisMode)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_AnalysisMode)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Statistics)(ITVStatistics** pVal) override;
  STDMETHOD(put_Statistics)(ITVStatistics* newVal) override;
  STDMETHOD(get_TaskDateProperty)(ULONG* pVal) override;
  STDMETHOD(put_TaskDateProperty)(ULONG newVal) override;

  // IMailProcessingProgress: asked and told by the batch delete on the thread
  // of the rule that started it.
  STDMETHOD(OnItemProcessed)(IUnknown* item) override;
  STDMETHOD(QueryItemByDate)(IUnknown* item, VARIANT_BOOL* accept) override;
  STDMETHOD(QueryUndatedItem)(IUnknown* item, VARIANT_BOOL* accept) override;

 private:
  using SinkList = CAdviseSinkTable<ITVBestPractisesAdvise>::SinkList;

  // The sinks' questions, asked of a run's snapshot.
  static bool FireQueryContinue(const SinkList& sinks);
  static bool FireQueryProcessMailbox(IFennickMailStore2* pStore, const SinkList& sinks);
  static bool FireQueryProcessFolder(IFennickMailStore2* pStore, IFennickMailFolder* pFolder, const SinkList& sinks);

  // The properties as the rules read them; a missing manager or statistics
  // object raises E_POINTER.
  CComPtr<IQnTransactionManager> RequireTransactionManager();
  CComPtr<ITVStatistics> RequireStatistics();
  bool IsAnalysisMode();
  ULONG GetTaskDateProperty();
  CComPtr<ITVRetentionPeriods> GetRetentionPeriods();
  CComPtr<IQnTransaction2> StartTransaction();

  // Deletion rules.
  void DeleteOldItems(IFennickMailStore2* pStore, IFennickMailFolder2* pFolder, LONG days, const SinkList& sinks);
  void DeleteOldAppointments(IFennickMailStore2* pStore, const SinkList& sinks);
  void DeleteCompletedTasks(IFennickMailStore2* pStore, const SinkList& sinks);
  struct RestrictedRule;
  void DeleteRestricted(const RestrictedRule& rule, IFennickMailStore2* pStore, const SinkList& sinks);
  void DeleteInBatches(IFennickMailFolder2* pFolder, IFennickMessageList* pList, const SinkList& sinks);
  void EstimateFolder(IFennickMessageList2* pList, const SinkList& sinks, bool dateCheck);
  bool IsPastThreadCutoff(IFennickPropertyAccess* pItem, bool* pEndsWalk);
  void CountItem(IFennickPropertyAccess* pItem);
  void LogDeletedItem(IFennickPropertyAccess* pItem, ULONGLONG size);
  CComPtr<IQnTransaction2> StartDeleteOldItemsTransaction(IFennickMailStore2* pStore, IFennickMailFolder* pFolder,
                                                          LONG days);
  CComPtr<IQnTransaction2> StartRuleTransaction(UINT titleId, LONG days, const std::u16string& mailboxName);
  void FinishFolderTransaction(IFennickMailFolder* pFolder, IQnTransaction2* pStart, LONG days, LONG count,
                               UINT foundId, UINT noneId);
  void RecordRuleFailure(IQnTransaction2* pStart, UINT errorTitleId, HRESULT hr);

  // Sent-attachment removal.
  void RemoveSentAttachments(IFennickMailStore2* pStore, const SinkList& sinks);
  bool IsSentItemDueForDeletion(IFennickMailItem* pItem);
  void RemoveItemAttachments(IFennickMailMessage* pItem, const SinkList& sinks, ULONG& count, ULONGLONG& saving);
  void ProcessSentItem(IQnTransaction2* pItemStep, IFennickMailMessage* pItem, ULONG count, ULONGLONG saving);
  CComPtr<IQnTransaction2> StartSentAttachmentsTransaction(const std::u16string& mailboxName);
  CComPtr<IQnTransaction2> StartSentItemTransaction(IFennickMailItem* pItem, const std::u16string& mailboxName);
  void FinishSentAttachmentsTransaction(IQnTransaction2* pRuleStep, ULONG count, ULONGLONG saving);
  void LogSentAttachmentError(UINT titleId, HRESULT hr);

  // Per-thread tables: one locked lookup-or-insert per call.
  static DWORD CurrentThread();
  LONG GetThreadItemCount();
  void SetThreadItemCount(LONG value);
  ULONGLONG GetThreadSaving();
  void SetThreadSaving(ULONGLONG value);
  std::u16string GetThreadMailboxName();
  void SetThreadMailboxName(const std::u16string& value);
  DateTimeValue GetThreadCutoffDate();
  void SetThreadCutoffDate(const DateTimeValue& value);
  bool GetThreadDateCheck();
  void SetThreadDateCheck(bool value);

  CComPtr<IQnTransactionManager> TransactionManager QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVBestPractisesOptions> Options;  // set once, in FinalConstruct
  CComPtr<ITVStatistics> Statistics QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
  CMTLock ThreadStateLock;
  CAdviseSinkTable<ITVBestPractisesAdvise> AdviseSinks;
  bool AnalysisMode QN_GUARDED_BY(ObjectLock) = false;
  std::map<DWORD, LONG> ThreadItemCounts QN_GUARDED_BY(ThreadStateLock);
  std::map<DWORD, ULONGLONG> ThreadSavings QN_GUARDED_BY(ThreadStateLock);
  std::map<DWORD, std::u16string> ThreadMailboxNames QN_GUARDED_BY(ThreadStateLock);
  std::map<DWORD, DateTimeValue> ThreadCutoffs QN_GUARDED_BY(ThreadStateLock);
  std::map<DWORD, bool> ThreadDateChecks QN_GUARDED_BY(ThreadStateLock);
  ULONG TaskDateProperty QN_GUARDED_BY(ObjectLock) = kDefaultTaskDateProperty;
};
