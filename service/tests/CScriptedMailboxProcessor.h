// A mailbox processor for the tests of the workers: it records every item a
// worker hands it, in order, and answers from a script of outcomes shared by
// every processor of the process. Registered as the class object of the
// engine's mailbox processor while a test runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"

class CScriptedMailboxProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CScriptedMailboxProcessor, &CLSID_TVMailboxProcessor>,
                                  public IDispatchImpl<ITVMailboxProcessor> {
 public:
  BEGIN_COM_MAP(CScriptedMailboxProcessor)
    COM_INTERFACE_ENTRY(ITVMailboxProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // UntilStopped: asks the advise sink whether to go on until it answers no,
  // then answers processed, as the engine does with a mailbox it leaves.
  enum class Outcome { Processed, NotProcessed, Failed, UntilStopped };
  static constexpr HRESULT kItemFailed = static_cast<HRESULT>(0x8004DEADu);

  // One call of a worker: "public folders", or the server, store, account and
  // e-mail address it was given, separated by '|'.
  using Call = std::u16string;

  // Registers the class for this process with a new script; answers the
  // cookie to revoke. Calls past the script answer `afterwards`.
  static DWORD Register(std::vector<Outcome> script, Outcome afterwards);
  static std::vector<Call> Calls();
  // Whether a call came past the end of the script, and waiting for it.
  static bool Exhausted();
  static void WaitUntilExhausted();

  STDMETHODIMP ProcessMailbox(BSTR bszProfileName, BSTR bszServer, BSTR bszStoreDN, BSTR bszAccount,
                              BSTR bszEmailAddress, VARIANT_BOOL* pfProcessed) override;
  STDMETHODIMP ProcessPublicFolders(BSTR bszProfileName) override;
  // The control's shared objects are taken and dropped.
  STDMETHODIMP put_BestPractises(ITVBestPractises*) override { return S_OK; }
  STDMETHODIMP put_TransactionManager(IQnTransactionManager*) override { return S_OK; }
  STDMETHODIMP put_AttachmentProcessor(ITVAttachmentProcessor*) override { return S_OK; }
  STDMETHODIMP put_Statistics(ITVStatistics*) override { return S_OK; }
  STDMETHODIMP Advise(ITVMailboxProcessorAdvise* pAdvise, ULONG* pulConnection) override;
  STDMETHODIMP Unadvise(ULONG) override { return S_OK; }

  STDMETHODIMP get_Options(ITVMailboxProcessorOptions**) override { return E_NOTIMPL; }
  STDMETHODIMP get_BestPractises(ITVBestPractises**) override { return E_NOTIMPL; }
  STDMETHODIMP get_TransactionManager(IQnTransactionManager**) override { return E_NOTIMPL; }
  STDMETHODIMP get_AttachmentProcessor(ITVAttachmentProcessor**) override { return E_NOTIMPL; }
  STDMETHODIMP get_MailSession(IFennickMailSession**) override { return E_NOTIMPL; }
  STDMETHODIMP put_MailSession(IFennickMailSession*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Statistics(ITVStatistics**) override { return E_NOTIMPL; }

 private:
  CComPtr<ITVMailboxProcessorAdvise> m_advise;  // set before the first item, by its worker

  // Asks the advise sink until it says not to go on.
  HRESULT WaitUntilToldToStop();
  // Records the call and answers its outcome.
  static Outcome Next(Call call);

  struct Script {
    std::mutex mutex;
    std::condition_variable exhausted;
    std::vector<Outcome> outcomes;
    Outcome afterwards = Outcome::Processed;
    std::vector<Call> calls;
  };
  static Script& TheScript();
};
