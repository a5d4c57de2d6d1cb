// Writes the transactions of one transaction manager to a text file, in
// transaction-id order, in batches.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>

#include "Atl.h"
#include "CLogEntry.h"
#include "CMTLock.h"
#include "CQnAutoPtr.h"
#include "LedgerlineLib.h"
#include "LedgerlineLib_info.h"
#include "IDispatchImpl.h"

// Observes its manager and keeps each transaction that changed status until
// it may be written: a transaction still pending holds back itself and every
// later one (so the file stays in id order), and the file trails the work by
// up to 128 transactions. Pausing, un-pausing and stopping write out what is
// held. A transaction that is passed while still pending (by a pause, or once
// too many wait behind it) is owed: its entry is written, out of id order,
// when it reaches a final status, so that no finished transaction is lost.
//
// The file is UTF-16LE exactly as the strings hold it: no byte-order mark,
// every line brings its own CR LF.
class CTransactionLogger : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CTransactionLogger, &CLSID_TransactionLogger>,
                           public IDispatchImpl<ITransactionLogger>,
                           public IQnTransactionManagerObserver,
                           public ITransactionLogWrites {
 public:
  DECLARE_REGISTRY_CLASS(u"TransactionLogger Class", u"Qnm.TransactionLogger.1", u"Qnm.TransactionLogger", u"Free")

  BEGIN_COM_MAP(CTransactionLogger)
    COM_INTERFACE_ENTRY(ITransactionLogger)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
    COM_INTERFACE_ENTRY(ITransactionLogWrites)
  END_COM_MAP()

  // A batch is written once more than this many transactions are writable.
  static constexpr size_t kBatchThreshold = 128;
  // Beyond this many held transactions the oldest pending one stops holding
  // the others back, one per check.
  static constexpr size_t kMaxUnwritten = 4096;
  static constexpr ULONG kNotStarted = 0xFFFFFFFFu;

  HRESULT FinalConstruct();
  void FinalRelease();
  ~CTransactionLogger();

  // ITransactionLogger
  STDMETHOD(get_TransactionManager)(IQnTransactionManager2** pVal) override;
  STDMETHOD(put_TransactionManager)(IQnTransactionManager2* newVal) override;
  STDMETHOD(get_FileName)(BSTR* pVal) override;
  STDMETHOD(put_FileName)(BSTR newVal) override;
  STDMETHOD(get_Started)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_Started)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_StandardError)(IQnTransaction2* pTransaction, BSTR* pVal) override;
  STDMETHOD(AddPropToLog)(BSTR bszPropertyName) override;
  STDMETHOD(Write)(BSTR bszText) override;
  STDMETHOD(get_LogErrors)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogErrors)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LogTransactions)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogTransactions)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Paused)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_Paused)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LoggerLine)(IQnTransaction* pTransaction, BSTR* pVal) override;
  STDMETHOD(get_File)(OLE_HANDLE* pVal) override;

  // ITransactionLogWrites
  STDMETHOD(get_WriteResult)(LONG* pVal) override;

  // IQnTransactionManagerObserver
  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_AddedTransaction)(IQnTransaction* pTransaction) override;
  STDMETHOD(put_RemovedTransaction)(IQnTransaction* pTransaction) override;

 private:
  using TransactionHolder = CComGITPtr<IQnTransaction2>;
  using TransactionPtr = CQnAutoPtr<TransactionHolder, ItemAlloc<TransactionHolder>>;

  static constexpr size_t kAll = static_cast<size_t>(-1);

  HRESULT GetSwitch(const bool& field, VARIANT_BOOL* pVal);
  HRESULT PutSwitch(bool& field, VARIANT_BOOL newVal);
  // Under ObjectLock.
  void OpenFile() QN_REQUIRES(ObjectLock);
  void CloseFile() QN_REQUIRES(ObjectLock);
  // Takes ObjectLock (again, when a batch writes).
  HRESULT WriteText(const char16_t* text, size_t length);
  size_t CountWritable() QN_REQUIRES(ObjectLock, UnwrittenLock, OpenLock);
  // Whether a change to this status is still to be written for the id.
  bool Wanted(ULONG id, TransactionStatus status) const QN_REQUIRES(UnwrittenLock);
  HRESULT BatchCheck();
  // Takes UnwrittenLock (again, when a batch check writes).
  HRESULT WriteFirst(size_t count) QN_REQUIRES(ObjectLock);

  CComPtr<IQnTransactionManager2> TransactionManager;
  CMTLock ObjectLock;
  std::u16string FileName QN_GUARDED_BY(ObjectLock);
  CMTLock UnwrittenLock;
  std::map<ULONG, TransactionPtr> Unwritten QN_GUARDED_BY(UnwrittenLock);
  // Ids passed while pending whose entry is still to be written; under
  // UnwrittenLock.
  std::set<ULONG> m_owed QN_GUARDED_BY(UnwrittenLock);
  CMTLock OpenLock;
  std::set<ULONG> OpenIds QN_GUARDED_BY(OpenLock);
  CMTLock ConnectionLock;
  ULONG Connection QN_GUARDED_BY(ConnectionLock) = kNotStarted;
  CLogEntry::PropertyNames LogProperties QN_GUARDED_BY(ObjectLock);
  ULONG Watermark QN_GUARDED_BY(UnwrittenLock) = 0;
  bool LogErrors QN_GUARDED_BY(ObjectLock) = true;
  bool LogTransactions QN_GUARDED_BY(ObjectLock) = true;
  bool Paused QN_GUARDED_BY(ObjectLock) = false;
  // What the writes to the file of the last name achieved: a failure stays
  // until the file is named again, so that its owner learns of lost entries.
  HRESULT m_writeResult QN_GUARDED_BY(ObjectLock) = S_FALSE;
  CMTLock FileLock;
  // Read without a lock by get_File.
  std::atomic<HANDLE> File{nullptr};
  // Serialises starting and stopping (and changing the manager) as wholes, so
  // that two callers cannot both observe and lose a connection; the
  // manager's deliveries never take it.
  CMTLock m_startLock;
};
