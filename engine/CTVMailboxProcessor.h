// The engine's entry point for one unit of work: one mailbox (ProcessMailbox)
// or the public folders (ProcessPublicFolders). It asks its sinks whether the
// user is to be processed, logs on through the mail-object library, runs the
// shared housekeeping processor and then the shared attachment processor on
// the open session, and logs off, recording the opening and the closing as
// transactions.
//
// While the two sub-processors run, this object is their advise sink and
// relays each of their questions to its own sinks (the service), so the
// service answers every question through ITVMailboxProcessorAdvise.
//
// The service gives each worker thread its own processor; everything of one
// call (the session, its transactions, the connection ids with the
// sub-processors) lives in the call, never in members.
#pragma once

#include <string>

#include "Atl.h"
#include "CAdviseSinkTable.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVMailboxProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                            public CComCoClass<CTVMailboxProcessor, &CLSID_TVMailboxProcessor>,
                            public IDispatchImpl<ITVMailboxProcessor>,
                            public ITVAttachmentProcessorAdvise,
                            public ITVBestPractisesAdvise {
 public:
  DECLARE_REGISTRY_CLASS_NOT_PROGRAMMABLE(u"TVMailboxProcessor Class", u"Qn.TVMailboxProcessor.1",
                                          u"Qn.TVMailboxProcessor", u"Free")

  BEGIN_COM_MAP(CTVMailboxProcessor)
    COM_INTERFACE_ENTRY(ITVMailboxProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessorAdvise)
    COM_INTERFACE_ENTRY(ITVBestPractisesAdvise)
  END_COM_MAP()

  // Creates the option object by CLSID, as every engine object is created.
  HRESULT FinalConstruct();
  void FinalRelease();

  // ITVMailboxProcessor
  STDMETHOD(get_Options)(ITVMailboxProcessorOptions** pVal) override;
  STDMETHOD(ProcessMailbox)
  (BSTR bszProfileName, BSTR bszServer, BSTR bszStoreDN, BSTR bszAccount, BSTR bszEmailAddress,
   VARIANT_BOOL* pfProcessed) override;
  STDMETHOD(get_BestPractises)(ITVBestPractises** pVal) override;
  STDMETHOD(put_BestPractises)(ITVBestPractises* newVal) override;
  STDMETHOD(get_TransactionManager)(IQnTransactionManager** pVal) override;
  STDMETHOD(put_TransactionManager)(IQnTransactionManager* newVal) override;
  STDMETHOD(get_AttachmentProcessor)(ITVAttachmentProcessor** pVal) override;
  STDMETHOD(put_AttachmentProcessor)(ITVAttachmentProcessor* newVal) override;
  STDMETHOD(Advise)(ITVMailboxProcessorAdvise* pAdvise, ULONG* pulConnection) override;
  STDMETHOD(Unadvise)(ULONG ulConnection) override;
  STDMETHOD(get_MailSession)(IFennickMailSession** pVal) override;
  STDMETHOD(put_MailSession)(IFennickMailSession* newVal) override;
  STDMETHOD(get_Statistics)(ITVStatistics** pVal) override;
  STDMETHOD(put_Statistics)(ITVStatistics* newVal) override;
  STDMETHOD(ProcessPublicFolders)(BSTR bszProfileName) override;

  // ITVAttachmentProcessorAdvise: the attachment processor's questions, relayed.
  STDMETHOD(QueryAttachmentProcessorContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryAttachmentProcessorProcessMailbox)(IFennickMailStore* pMailStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryAttachmentProcessorProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryAttachmentProcessorProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;

  // ITVBestPractisesAdvise: the housekeeping processor's questions, relayed.
  STDMETHOD(QueryBestPractisesContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryBestPractisesProcessMailbox)(IFennickMailStore* pMailStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryBestPractisesProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pFolder, VARIANT_BOOL* pfProcess) override;

 private:
  using SinkList = CAdviseSinkTable<ITVMailboxProcessorAdvise>::SinkList;

  // One question to the sinks: each question takes its own snapshot; a sink
  // that cannot be fetched fails the question, a sink whose call fails is
  // skipped, the first no ends it. No sinks: yes.
  template <class Ask>
  bool AskSinks(Ask&& ask);
  template <class Ask>
  HRESULT Relay(VARIANT_BOOL* pAnswer, Ask&& ask);

  // Sessions: the one given from outside, or a new one logged on to the
  // profile (and, with a server name, opened on that mailbox).
  CComPtr<IFennickMailSession2> OpenMailboxSession(BSTR bszProfileName, BSTR bszServer, BSTR bszStoreDN,
                                                   BSTR bszAccount, BSTR bszEmailAddress);
  CComPtr<IFennickMailSession2> OpenPublicFolderSession(BSTR bszProfileName);
  CComPtr<IFennickMailSession2> OpenSession(BSTR bszProfileName, bool openMailbox, BSTR bszServer, BSTR bszStoreDN,
                                            BSTR bszAccount, BSTR bszEmailAddress);

  // The sub-processors, each run with this object as its sink for the run.
  void RunBestPractises(IFennickMailSession2* pSession);
  void RunAttachmentProcessor(IFennickMailSession2* pSession, bool publicFolders);

  // The closing step: a new transaction, the logoff, its outcome recorded.
  void CloseSession(IQnTransactionManager* pManager, IFennickMailSession2* pSession, const std::u16string& title,
                    const std::u16string* pMailbox);

  CComPtr<IFennickMailSession> MailSession QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVMailboxProcessorOptions> Options;  // set once, in FinalConstruct
  CComPtr<ITVBestPractises> BestPractises QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVStatistics> Statistics QN_GUARDED_BY(ObjectLock);
  CComPtr<ITVAttachmentProcessor> AttachmentProcessor QN_GUARDED_BY(ObjectLock);
  CComPtr<IQnTransactionManager> TransactionManager QN_GUARDED_BY(ObjectLock);
  CMTLock ObjectLock;
  CAdviseSinkTable<ITVMailboxProcessorAdvise> AdviseSinks;
};
