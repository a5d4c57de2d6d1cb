// The attachment processor: for one mailbox (or the public folders) per call
// it walks the folder tree and runs four passes on every folder it processes:
// zipping the attachments of old messages, zipping large attachments,
// removing Internet headers and removing HTML formatting.
//
// One object serves every worker thread at once, so everything that belongs
// to one run (the advise-sink snapshot, the skipped folders, the folder
// cut-offs, the zip component and its event sink) lives in an AttachmentRun
// owned by the call, never in members.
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
#include "ZipComponent.h"

class CZipEventSink;

class CTVAttachmentProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CTVAttachmentProcessor, &CLSID_TVAttachmentProcessor>,
                               public IDispatchImpl<ITVAttachmentProcessor> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVAttachmentProcessor Class", u"Qn.TVAttachmentProcessor.1", u"Qn.TVAttachmentProcessor",
                         u"Free")

  BEGIN_COM_MAP(CTVAttachmentProcessor)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Creates the option object by CLSID, as every engine object is created.
  HRESULT FinalConstruct();
  void FinalRelease();

  // ITVAttachmentProcessor
  STDMETHOD(get_Options)(ITVAttachmentProcessorOptions** pVal) override;
  STDMETHOD(Advise)(ITVAttachmentProcessorAdvise* pAdvise, ULONG* pulConnection) override;
  STDMETHOD(Unadvise)(ULONG ulConnection) override;
  STDMETHOD(ProcessMailbox)(IFennickMailSession2* pMailSession) override;
  STDMETHOD(get_TransactionManager)(IQnTransactionManager** pVal) override;
  STDMETHOD(put_TransactionManager)(IQnTransactionManager* newVal) override;
  STDMETHOD(get_AnalysisMode)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_AnalysisMode)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Statistics)(ITVStatistics** pVal) override;
  STDMETHOD(put_Statistics)(ITVStatistics* newVal) override;
  STDMETHOD(get_EstimateZipSaving)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_EstimateZipSaving)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_BestPractises)(ITVBestPractises** pVal) override;
  STDMETHOD(put_BestPractises)(ITVBestPractises* newVal) override;
  STDMETHOD(ProcessPublicFolders)(IFennickMailSession2* pMailSession) override;

  using SinkList = CAdviseSinkTable<ITVAttachmentProcessorAdvise>::SinkList;

  // Walks that fetch again after a failed fetch give up after this many
  // failures in a row, so a store that keeps failing cannot hold a worker.
  static constexpr int kMaxFailuresInRow = 5;

  // A removal pass's string-table ids; the Internet-header pass also puts
  // the folder's saving on its folder transaction, the HTML pass does not.
  struct RemovalPassTexts {
    UINT scanningFolder, folderSummary, folderNothingFound, removing, removed;
    bool savingOnFolder;
  };

  // The state of one ProcessMailbox or ProcessPublicFolders call. Its
  // destructor ends the zip component's event connection and releases the
  // component, so that happens on every way out of the run.
  struct AttachmentRun {
    AttachmentRun();
    ~AttachmentRun();
    AttachmentRun(const AttachmentRun&) = delete;
    AttachmentRun& operator=(const AttachmentRun&) = delete;

    SinkList sinks;                                         // snapshot taken at the start of the run
    std::vector<std::u16string> SkipFolderIds;              // entry ids of the folders passed over
    std::map<std::u16string, DateTimeValue> FolderCutoffs;  // entry id -> housekeeping cut-off (analysis only)
    std::u16string SentItemsEntryId;                        // empty in a public-folder run
    CComPtr<IZipComponent> zipComponent;
    CComPtr<IDispatch> zipSinkObject;  // keeps zipSink alive
    CZipEventSink* zipSink = nullptr;
  };

 private:
  // ----------------------------------------------------------- the driver
  // (CTVAttachmentProcessor.cpp)

  // The sinks' questions: asked of the run's snapshot, outside any lock.
  static bool FireQueryContinue(const SinkList& sinks);
  static bool FireQueryProcessMailbox(const SinkList& sinks, IFennickMailStore* pStore);
  static bool FireQueryProcessFolder(const SinkList& sinks, IFennickMailFolder* pFolder);
  static bool FireQueryProcessSubFolders(const SinkList& sinks, IFennickMailFolder* pFolder);

  // The properties as the run reads them, each use with its own reference;
  // a missing manager or statistics object raises E_POINTER.
  CComPtr<IQnTransactionManager> RequireTransactionManager();
  CComPtr<ITVStatistics> RequireStatistics();
  CComPtr<ITVBestPractises> GetBestPractisesObject();
  bool IsAnalysisMode();
  bool IsEstimateZipSaving();
  // A new transaction of the processor's manager, as IQnTransaction2.
  CComPtr<IQnTransaction2> StartTransaction();
  // A failure contained at some level: "HRESULT" (VT_I4) and TSError on the
  // transaction, then Errors plus one.
  void RecordFailure(IQnTransaction2* pTransaction, HRESULT hr);

  // The walk over an enumeration's rows that the folder walk, the passes and
  // zipping share: one row a fetch until the end, a sink's no to Continue
  // (asked after every fetch that did not end the walk) or onRow answering
  // false. A failed fetch goes to onFailedFetch and is fetched again, up to
  // kMaxFailuresInRow failures in a row.
  template <class OnFailedFetch, class OnRow>
  static void WalkRows(IEnumVARIANT* pRows, const SinkList& sinks, OnFailedFetch&& onFailedFetch, OnRow&& onRow) {
    int failuresInRow = 0;
    for (;;) {
      CComVariant row;
      ULONG fetched = 0;
      const HRESULT fetch = pRows->Next(1, &row, &fetched);
      if (fetch == S_FALSE) return;
      if (!FireQueryContinue(sinks)) return;
      if (fetch != S_OK) {
        onFailedFetch(fetch);
        if (++failuresInRow >= kMaxFailuresInRow) return;
        continue;
      }
      failuresInRow = 0;
      if (!onRow(row)) return;
    }
  }

  // Shared look-ups of the walk and the passes.
  static std::u16string GetFolderMailboxName(IFennickMailFolder* pFolder);  // E_POINTER without IFennickMailStore2
  static std::u16string GetItemMailboxName(IFennickMailItem* pItem);        // the parent folder's store
  static void ResetFolderStore(IFennickMailFolder* pFolder);
  static void ResetItemStore(IFennickMailItem* pItem);

  // The run's tables.
  void BuildBestPractiseFolderDates(IFennickMailStore2* pStore, AttachmentRun& run);
  static void SetSentItemsEntryId(IFennickMailStore2* pStore, AttachmentRun& run);
  static void BuildSkipList(IFennickMailStore2* pStore, AttachmentRun& run);
  static bool IsInSkipList(const AttachmentRun& run, const std::u16string& entryId);
  // True only in analysis mode, for an item of a folder whose housekeeping
  // rule would remove it: its date is not later than the rule's cut-off.
  bool IsBeforeFolderCutoff(const AttachmentRun& run, const std::u16string& entryId, const DateTimeValue& date);

  // The walk.
  void ProcessSubFolders(IFennickMailFolder2* pFolder, AttachmentRun& run);
  void ProcessFolder(IFennickMailFolder2* pFolder, AttachmentRun& run, IQnTransaction2* pParentScan);
  void RunFolderPasses(IFennickMailFolder2* pFolder, AttachmentRun& run);
  HRESULT RunProcess(IFennickMailSession2* pMailSession, bool publicFolders);

  // ------------------------------------------------------- the zip passes
  // (CTVAttachmentProcessorZipPasses.cpp)

  // The passes take the folder, a message list of their own and the run,
  // which carries the sinks' snapshot, the zip component and its sink.
  void ZipAttachmentsPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages, const AttachmentRun& run);
  void ZipLargeAttachmentsPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages, const AttachmentRun& run);
  // The two passes are one walk with a parameter, the pass's rule: its
  // switch, sorter, columns, row test and folder transactions.
  struct ZipPassRule;
  struct ZipPassState;
  static const ZipPassRule kOldAttachmentsRule, kLargeAttachmentsRule;
  void RunZipPass(const ZipPassRule& rule, IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                  const AttachmentRun& run);
  bool ZipPassRow(ZipPassState& state, IFennickMailMessage* pMessage, IFennickPropertyAccess* pProperties);
  bool ZipLargePassRow(ZipPassState& state, IFennickMailMessage* pMessage, IFennickPropertyAccess* pProperties);
  // Hands the message to ProcessItemAttachments (unless !process) and adds it to the folder's totals.
  void ZipMessage(ZipPassState& state, IFennickMailMessage* pMessage, LONG thresholdKB, bool process);
  CComPtr<IQnTransaction2> BeginZipFolderScan(IFennickMailFolder* pFolder);
  CComPtr<IQnTransaction2> BeginZipLargeFolderScan(IFennickMailFolder* pFolder);
  void EndZipFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONGLONG saving, ULONG count);
  void EndZipLargeFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONGLONG saving, ULONG count);
  // The steps both passes' transactions share: the folder scan in progress,
  // and at its end a summary for a saving or else the scan's new title.
  CComPtr<IQnTransaction2> BeginZipScan(IFennickMailFolder* pFolder, const std::u16string& title);
  void EndZipScan(IQnTransaction2* pTransaction, ULONGLONG saving, const std::u16string& summaryTitle,
                  const std::u16string& noneTitle);
  LONGLONG ThresholdBytes();       // the large-attachment threshold in bytes
  std::u16string ThresholdText();  // and as the transactions show it
  bool IsSentItemsRuleFolder(const AttachmentRun& run, const std::u16string& entryId);

  // --------------------------------------------------- attachment zipping
  // (CTVAttachmentProcessorZipping.cpp)

 public:
  // Sets up the run's zip component and advises pSink on it; E_POINTER when
  // the component cannot be created, E_FAIL when the sink is already advised.
  CComPtr<IZipComponent> CreateZipComponent(CZipEventSink* pSink);

 private:
  // One message: zips its considered attachments, then marks and saves it
  // (outside analysis mode). thresholdKB 0 considers every attachment.
  void ProcessItemAttachments(IFennickMailItem* pMessage, const SinkList& sinks, IZipComponent* pZip,
                              CZipEventSink* pSink, LONG thresholdKB, ULONGLONG& saving, ULONG& count);
  // One attachment: zips it into a temporary archive and, unless in analysis
  // mode or measureOnly, rewrites it in the message (saved by the caller).
  // Returns the bytes saved (or that would be saved). pTransaction may be
  // null: then no counter moves and no "Saving" is set. A failure after the
  // old attachment was removed raises a COM error; the caller must then not
  // save the message, so the store keeps the original.
  ULONGLONG ZipAttachment(IFennickMailItem* pMessage, IFennickAttachment2* pAttachment, IZipComponent* pZip,
                          CZipEventSink* pSink, IQnTransaction2* pTransaction, bool measureOnly = false);
  CComPtr<IStream> ZipToTempFile(IUnknown* pData, ULONGLONG dataSize, const std::u16string& name, IZipComponent* pZip,
                                 CZipEventSink* pSink, IQnTransaction2* pTransaction, ULONGLONG& zipSaving);
  bool RunZip(IZipComponent* pZip, IQnTransaction2* pTransaction, const std::u16string& name);
  static void WriteBackZippedAttachment(IFennickMailItem* pMessage, IFennickAttachment* pOldAttachment,
                                        IStream* pContent, const std::u16string& newName);
  CComPtr<IQnTransaction2> BeginItemAttachmentScan(IFennickMailItem* pMessage);
  void EndItemAttachmentScan(IQnTransaction2* pTransaction, IFennickMailItem* pMessage, ULONG count);
  CComPtr<IQnTransaction2> BeginZipAttachment(IFennickAttachment* pAttachment, const std::u16string& mailboxName);
  static void CompleteZipTransaction(IQnTransaction2* pTransaction, IFennickAttachment* pAttachment);
  static bool IsZippableAttachment(IFennickAttachment* pAttachment);
  static std::u16string GetAttachmentDisplayName(IFennickAttachment* pAttachment);
  static std::u16string GetTempZipFileName();
  static ULONG GetStreamSize(IStream* pStream);
  static HRESULT RewindStream(IStream* pStream);

  // ------------------------------------- what the two removal passes share
  // (CTVAttachmentProcessorRemovalSteps.cpp)
  CComPtr<IQnTransaction2> BeginRemovalFolderScan(const RemovalPassTexts& texts, IFennickMailFolder* pFolder,
                                                  LONG retention, const std::u16string& mailboxName);
  void EndRemovalFolderScan(const RemovalPassTexts& texts, IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                            LONG retention, ULONG count, ULONGLONG saving);
  CComPtr<IQnTransaction2> BeginRemoval(const RemovalPassTexts& texts, IFennickMailItem* pMessage,
                                        const std::u16string& mailboxName);
  // The removal's title with the size before and the saving, and TSComplete.
  void EndRemoval(const RemovalPassTexts& texts, IQnTransaction2* pTransaction, IFennickMailItem* pMessage,
                  ULONG sizeBefore);
  // ------------------------------------------------ Internet-header removal
  // (CTVAttachmentProcessorHeaderPass.cpp)

  void RemoveInternetHeadersPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                                 const AttachmentRun& run);
  CComPtr<IQnTransaction2> BeginHeaderFolderScan(IFennickMailFolder* pFolder, const std::u16string& mailboxName);
  CComPtr<IQnTransaction2> BeginHeaderRemoval(IFennickMailItem* pMessage, const std::u16string& mailboxName);
  void EndHeaderRemoval(IQnTransaction2* pTransaction, IFennickMailItem* pMessage, ULONG sizeBefore);
  void EndHeaderFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONG count, ULONGLONG saving);

  // ----------------------------------------------- HTML-formatting removal
  // (CTVAttachmentProcessorHtmlPass.cpp)

  void RemoveHTMLFormattingPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages, const AttachmentRun& run);
  ULONGLONG MeasureHtmlOverhead(IFennickMailMessage* pMessage, IZipComponent* pZip, CZipEventSink* pSink, bool& ansi,
                                const std::u16string& mailboxName);
  static bool IsBodyAnsiCompatible(IStream* pBody);
  bool StripHtmlFormatting(IFennickMailMessage* pMessage, const SinkList& sinks, IZipComponent* pZip,
                           CZipEventSink* pSink, IQnTransaction2* pTransaction, bool ansi);
  void SkipHtmlRemoval(IFennickMailMessage* pMessage, const std::u16string& mailboxName);
  CComPtr<IQnTransaction2> BeginHtmlFolderScan(IFennickMailFolder* pFolder, const std::u16string& mailboxName);
  CComPtr<IQnTransaction2> BeginHtmlRemoval(IFennickMailItem* pMessage, const std::u16string& mailboxName);
  void EndHtmlRemoval(IQnTransaction2* pTransaction, IFennickMailItem* pMessage, ULONG sizeBefore);
  void EndHtmlFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONG count, ULONGLONG saving);
  void ReportHtmlNotRemoved(IFennickMailItem* pMessage, const std::u16string& mailboxName);

  // ----------------------------------------------------------------- fields

  CComPtr<ITVBestPractises> BestPractises QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVAttachmentProcessorOptions> Options;  // set once, in FinalConstruct
  CComPtr<IQnTransactionManager> TransactionManager QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVStatistics> Statistics QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
  CAdviseSinkTable<ITVAttachmentProcessorAdvise> AdviseSinks;
  bool AnalysisMode QN_GUARDED_BY(ObjectLock) = false;
  bool EstimateZipSaving QN_GUARDED_BY(ObjectLock) = false;

  // Tests reach single steps of the passes (the body's ANSI test) through it.
  friend struct CTVAttachmentProcessorTestAccess;
};
