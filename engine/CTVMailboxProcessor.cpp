/*
 * Runs the work on one mailbox, or on the public folders, over a single mail session. A run opens
 * the session, hands it to the attached sub-processors and logs off, recording the opening and the
 * closing as separate transactions. While a sub-processor works, this object is registered as its
 * sink and passes its questions on to the sinks registered here. Helpers raise COM errors, which
 * the run methods catch, record on the opening step, count in the statistics and return as an
 * HRESULT. A transaction manager and statistics must be set before a run.
 */
#include "CTVMailboxProcessor.h"

#include "EngineRoutines.h"
#include "OleAuto.h"
#include "PropertyAccess.h"
#include "TransactionSteps.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVMailboxProcessor, CTVMailboxProcessor)

namespace {

// String-table ids.
constexpr UINT kOpeningMailbox = 102, kClosingMailbox = 119, kClosingPublicFolders = 153, kOpeningPublicFolders = 154;

// A step of the run: title, then the mailbox when there is one, then "in progress".
CComPtr<IQnTransaction2> StartStep(IQnTransactionManager* pManager, const std::u16string& title,
                                   const std::u16string* pMailbox) {
  // StartTransaction hands out the base interface, while the title, mailbox and status helpers
  // work on IQnTransaction2, hence the query. Any failure here is raised, so the caller's step
  // variable stays empty.
  CComPtr<IQnTransaction> started;
  qn::Check(pManager->StartTransaction(&started));
  // A call can succeed and still deliver no object; this is treated as a failure because the
  // pointer is used next.
  if (!started) AtlThrow(E_POINTER);
  CComPtr<IQnTransaction2> step;
  qn::Check(started->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&step)));
  if (!step) AtlThrow(E_NOINTERFACE);
  SetTransactionTitle(step, title);
  if (pMailbox) SetTransactionMailbox(step, *pMailbox);
  // The status comes last, so a step shown as in progress already carries its title and mailbox.
  qn::Check(step->put_Status(TSInProgress));
  return step;
}

// Marks a step failed. Recording is best effort: the failure being recorded
// is what the caller reports, never a second one raised while recording it.
void MarkFailed(IQnTransaction2* pStep, HRESULT hr) {
  // The step is null when StartStep itself failed, which leaves nothing to mark.
  if (!pStep) return;
  CComBSTR name(u"HRESULT");
  CComVariant code(static_cast<LONG>(hr));
  // The code is stored as a signed LONG, so E_FAIL (0x80004005) appears as -2147467259. Results
  // are ignored, and the error status is set even if the property could not be.
  if (name) pStep->put_Property(name, code);
  pStep->put_Status(TSError);
}

// The HRESULT of the failure being handled: a COM error's code, E_UNEXPECTED
// for anything else (and for a COM error raised with a success code).
HRESULT CurrentFailure() noexcept {
  // Call this only from inside a catch block: a bare throw with no exception in flight ends the
  // process.
  try {
    throw;
  } catch (const CAtlException& e) {
    // The result is a failure code in every case. An exception carrying S_OK comes back as
    // E_UNEXPECTED, so a failed run cannot report success.
    return FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

// ------------------------------------------------------------------ lifetime

HRESULT CTVMailboxProcessor::FinalConstruct() {
  // The pointer has to be empty before its address is passed as an output argument, otherwise a
  // reference it held would be overwritten and leaked.
  Options.Release();
  HRESULT hr = CreateEngineObject(CLSID_TVMailboxProcessorOptions, &Options);
  if (FAILED(hr)) Options.Release();
  return hr;
}

void CTVMailboxProcessor::FinalRelease() {
  // The sinks go first and outside ObjectLock, so no sink is released while that lock is held.
  AdviseSinks.Clear();  // revokes every remaining registration
  Options.Release();
  CMTLockScope scope(ObjectLock);
  BestPractises.Release();
  Statistics.Release();
  AttachmentProcessor.Release();
  TransactionManager.Release();
  MailSession.Release();
}

// ---------------------------------------------------------------- properties

STDMETHODIMP CTVMailboxProcessor::get_Options(ITVMailboxProcessorOptions** pVal) {
  if (!pVal) return E_POINTER;
  // No lock is needed: the pointer is set in FinalConstruct and dropped in FinalRelease, and no
  // property here replaces it. The caller receives its own reference.
  return Options.CopyTo(pVal);
}
STDMETHODIMP CTVMailboxProcessor::get_BestPractises(ITVBestPractises** pVal) {
  return GetLockedInterface(ObjectLock, BestPractises, pVal);
}
STDMETHODIMP CTVMailboxProcessor::put_BestPractises(ITVBestPractises* newVal) {
  return PutLockedInterface(ObjectLock, BestPractises, newVal);
}
STDMETHODIMP CTVMailboxProcessor::get_TransactionManager(IQnTransactionManager** pVal) {
  return GetLockedInterface(ObjectLock, TransactionManager, pVal);
}
STDMETHODIMP CTVMailboxProcessor::put_TransactionManager(IQnTransactionManager* newVal) {
  return PutLockedInterface(ObjectLock, TransactionManager, newVal);
}
STDMETHODIMP CTVMailboxProcessor::get_AttachmentProcessor(ITVAttachmentProcessor** pVal) {
  return GetLockedInterface(ObjectLock, AttachmentProcessor, pVal);
}
STDMETHODIMP CTVMailboxProcessor::put_AttachmentProcessor(ITVAttachmentProcessor* newVal) {
  return PutLockedInterface(ObjectLock, AttachmentProcessor, newVal);
}
STDMETHODIMP CTVMailboxProcessor::get_MailSession(IFennickMailSession** pVal) {
  return GetLockedInterface(ObjectLock, MailSession, pVal);
}
STDMETHODIMP CTVMailboxProcessor::put_MailSession(IFennickMailSession* newVal) {
  return PutLockedInterface(ObjectLock, MailSession, newVal);
}
STDMETHODIMP CTVMailboxProcessor::get_Statistics(ITVStatistics** pVal) {
  return GetLockedInterface(ObjectLock, Statistics, pVal);
}
STDMETHODIMP CTVMailboxProcessor::put_Statistics(ITVStatistics* newVal) {
  return PutLockedInterface(ObjectLock, Statistics, newVal);
}

// ------------------------------------------------------------------- sinks

STDMETHODIMP CTVMailboxProcessor::Advise(ITVMailboxProcessorAdvise* pAdvise, ULONG* pulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Advise(pAdvise, pulConnection); });
}

STDMETHODIMP CTVMailboxProcessor::Unadvise(ULONG ulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Unadvise(ulConnection); });
}

// Puts one question to the sinks in turn; a single no decides. With answers E_NOTIMPL, yes, no,
// the first is skipped, the second lets the loop go on and the third makes the result false. With
// no sinks, or only failing ones, the result is true, so work goes ahead by default.
template <class Ask>
bool CTVMailboxProcessor::AskSinks(Ask&& ask) {
  // The loop works on a copy of the list, so a sink may register or unregister from within its
  // call without disturbing it. A sink removed meanwhile can still be asked this once.
  const SinkList sinks = AdviseSinks.Snapshot();
  for (const auto& sink : sinks) {
    VARIANT_BOOL answer = VARIANT_FALSE;  // a sink that writes nothing says no
    if (FAILED(ask(sink.p, &answer))) continue;
    if (answer == VARIANT_FALSE) return false;
  }
  return true;
}

// Common body of the callbacks below: asks this object's sinks and writes the combined answer for
// the sub-processor that asked.
template <class Ask>
HRESULT CTVMailboxProcessor::Relay(VARIANT_BOOL* pAnswer, Ask&& ask) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pAnswer) return E_POINTER;
    const bool yes = AskSinks(ask);  // a failed question leaves the answer unwritten
    *pAnswer = ToVariantBool(yes);
    return S_OK;
  });
}

// From here on are the questions the sub-processors ask during a run. Both sets go to the same
// sinks through the same methods, so a sink cannot tell from the call which sub-processor is
// asking.
STDMETHODIMP CTVMailboxProcessor::QueryAttachmentProcessorContinue(VARIANT_BOOL* pfContinue) {
  return Relay(pfContinue,
               [](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) { return sink->QueryContinue(answer); });
}
STDMETHODIMP CTVMailboxProcessor::QueryAttachmentProcessorProcessMailbox(IFennickMailStore* pMailStore,
                                                                         VARIANT_BOOL* pfProcess) {
  return Relay(pfProcess, [&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryProcessMailbox(pMailStore, answer);
  });
}
STDMETHODIMP CTVMailboxProcessor::QueryAttachmentProcessorProcessFolder(IFennickMailStore* pStore,
                                                                        IFennickMailFolder* pMailFolder,
                                                                        VARIANT_BOOL* pfProcess) {
  return Relay(pfProcess, [&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryProcessFolder(pStore, pMailFolder, answer);
  });
}
STDMETHODIMP CTVMailboxProcessor::QueryAttachmentProcessorProcessSubFolders(IFennickMailStore* pMailStore,
                                                                            IFennickMailFolder* pMailFolder,
                                                                            VARIANT_BOOL* pfProcess) {
  return Relay(pfProcess, [&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryProcessSubFolders(pMailStore, pMailFolder, answer);
  });
}
STDMETHODIMP CTVMailboxProcessor::QueryBestPractisesContinue(VARIANT_BOOL* pfContinue) {
  return Relay(pfContinue,
               [](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) { return sink->QueryContinue(answer); });
}
STDMETHODIMP CTVMailboxProcessor::QueryBestPractisesProcessMailbox(IFennickMailStore* pMailStore,
                                                                   VARIANT_BOOL* pfProcess) {
  return Relay(pfProcess, [&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryProcessMailbox(pMailStore, answer);
  });
}
STDMETHODIMP CTVMailboxProcessor::QueryBestPractisesProcessFolder(IFennickMailStore* pStore,
                                                                  IFennickMailFolder* pFolder,
                                                                  VARIANT_BOOL* pfProcess) {
  return Relay(pfProcess, [&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryProcessFolder(pStore, pFolder, answer);
  });
}

// ---------------------------------------------------------------- sessions

CComPtr<IFennickMailSession2> CTVMailboxProcessor::OpenSession(BSTR bszProfileName, bool openMailbox, BSTR bszServer,
                                                               BSTR bszStoreDN, BSTR bszAccount, BSTR bszEmailAddress) {
  CComPtr<IFennickMailSession> given;
  // The getter yields a separate reference, so replacing the session property during a run does
  // not affect the session already in use.
  qn::Check(get_MailSession(&given));
  CComPtr<IFennickMailSession2> session;
  // With a given session the profile, server and mailbox arguments go unused, and there is no
  // Initialize or Logon: it must already be logged on to the right mailbox.
  if (given) {
    // A session given from outside is used as it is. One without the second
    // interface cannot be worked on: the opening step fails rather than the
    // run going on with no session at all.
    HRESULT hr = given->QueryInterface(IID_IFennickMailSession2, reinterpret_cast<void**>(&session));
    qn::Check(hr);
    if (!session) AtlThrow(E_NOINTERFACE);
    return session;
  }

  // The order matters: the new session is initialized, then logged on with the profile, and only
  // then can it open another mailbox. Each step raises on failure, and the half-opened session is
  // released as the pointer unwinds.
  qn::Check(CoCreateInstance(CLSID_FennickMailSession, nullptr, CLSCTX_ALL, IID_IFennickMailSession2,
                             reinterpret_cast<void**>(&session)));
  if (!session) AtlThrow(E_NOINTERFACE);
  qn::Check(session->Initialize(0));
  qn::Check(session->Logon(bszProfileName));
  // Without a server name the session works on the profile's own mailbox.
  if (openMailbox && ::SysStringLen(bszServer) != 0)
    qn::Check(session->OpenMailbox(bszServer, bszStoreDN, bszAccount, bszEmailAddress));
  CComPtr<IFennickMailStore> store;  // a session without a store cannot be worked on
  qn::Check(session->get_MailStore(&store));
  return session;
}

CComPtr<IFennickMailSession2> CTVMailboxProcessor::OpenMailboxSession(BSTR bszProfileName, BSTR bszServer,
                                                                      BSTR bszStoreDN, BSTR bszAccount,
                                                                      BSTR bszEmailAddress) {
  return OpenSession(bszProfileName, true, bszServer, bszStoreDN, bszAccount, bszEmailAddress);
}

// Passing false skips OpenMailbox, so the session keeps what the profile's logon gives it.
CComPtr<IFennickMailSession2> CTVMailboxProcessor::OpenPublicFolderSession(BSTR bszProfileName) {
  return OpenSession(bszProfileName, false, nullptr, nullptr, nullptr, nullptr);
}

void CTVMailboxProcessor::CloseSession(IQnTransactionManager* pManager, IFennickMailSession2* pSession,
                                       const std::u16string& title, const std::u16string* pMailbox) {
  // The closing step is started before the logoff, so a failing logoff has a step to be recorded
  // on. The logoff applies equally to a session supplied through put_MailSession.
  CComPtr<IQnTransaction2> closing = StartStep(pManager, title, pMailbox);
  const HRESULT hr = pSession->Logoff();
  if (FAILED(hr)) {
    // Recorded on the closing step only: the mailbox's work is done.
    SetTransactionError(closing, hr);
  } else {
    qn::Check(closing->put_Status(TSComplete));
  }
}

// ------------------------------------------------------------ sub-processors

void CTVMailboxProcessor::RunBestPractises(IFennickMailSession2* pSession) {
  CComPtr<ITVBestPractises> housekeeping;
  qn::Check(get_BestPractises(&housekeeping));
  // The processor is optional; without one this stage is skipped and the run continues.
  if (!housekeeping) return;
  ULONG connection = 0;
  // Registering comes before processing, because the questions asked on the way must reach this
  // object's sinks. If it fails, the stage is skipped, as it would otherwise run without their
  // say.
  if (FAILED(housekeeping->Advise(static_cast<ITVBestPractisesAdvise*>(this), &connection))) return;
  // The housekeeping processor records and counts its own failures.
  housekeeping->ProcessMailbox(pSession);
  // Reached even when ProcessMailbox returns a failure, since its result is not checked. Each run
  // registers anew, so a registration left behind would add up.
  housekeeping->Unadvise(connection);
}

void CTVMailboxProcessor::RunAttachmentProcessor(IFennickMailSession2* pSession, bool publicFolders) {
  CComPtr<ITVAttachmentProcessor> attachments;
  qn::Check(get_AttachmentProcessor(&attachments));
  if (!attachments) return;
  ULONG connection = 0;
  // As with housekeeping, no registration means no processing. The cast picks one of the two sink
  // interfaces this class implements.
  if (FAILED(attachments->Advise(static_cast<ITVAttachmentProcessorAdvise*>(this), &connection))) return;
  // The attachment processor records and counts its own failures.
  if (publicFolders)
    attachments->ProcessPublicFolders(pSession);
  else
    attachments->ProcessMailbox(pSession);
  attachments->Unadvise(connection);
}

// ------------------------------------------------------------------- the runs

STDMETHODIMP CTVMailboxProcessor::ProcessMailbox(BSTR bszProfileName, BSTR bszServer, BSTR bszStoreDN, BSTR bszAccount,
                                                 BSTR bszEmailAddress, VARIANT_BOOL* pfProcessed) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pfProcessed) return E_POINTER;
    *pfProcessed = VARIANT_FALSE;
    // The sinks are asked before anything else is looked up, so a refused user gives S_OK with
    // *pfProcessed false even if no manager is set. Once the run is accepted the flag turns true
    // and stays so if the run later fails: it means "attempted", and the HRESULT tells how it
    // went.
    const bool process = AskSinks([&](ITVMailboxProcessorAdvise* sink, VARIANT_BOOL* answer) {
      return sink->QueryProcessUser(bszAccount, bszServer, answer);
    });
    if (!process) return S_OK;

    // Nothing is started without somewhere to record and count it.
    CComPtr<IQnTransactionManager> manager;
    CComPtr<ITVStatistics> statistics;
    // Both are fetched once and held locally, so the whole run reports to the same manager and
    // statistics even if the properties change meanwhile.
    qn::Check(get_TransactionManager(&manager));
    qn::Check(get_Statistics(&statistics));
    if (!manager || !statistics) return E_POINTER;
    *pfProcessed = VARIANT_TRUE;

    const std::u16string account = ToText(bszAccount);
    const std::u16string server = ToText(bszServer);
    // Declared outside the try block so that the failure path can still reach it.
    CComPtr<IQnTransaction2> opening;
    HRESULT hr = S_OK;
    try {
      opening = StartStep(manager, FormatEngineString(kOpeningMailbox, account, server), &account);
      CComPtr<IFennickMailSession2> session =
          OpenMailboxSession(bszProfileName, bszServer, bszStoreDN, bszAccount, bszEmailAddress);
      qn::Check(opening->put_Status(TSComplete));
      // Housekeeping first, then the attachments, both on the one session.
      RunBestPractises(session);
      RunAttachmentProcessor(session, false);
      CloseSession(manager, session, FormatEngineString(kClosingMailbox, account, server), &account);
      return S_OK;
    } catch (...) {
      // Only the code is taken inside the handler. By then unwinding has released the session, and
      // the recording below runs as ordinary code. Any failure raised in the block lands here, so
      // an opening step already complete can still change to error.
      hr = CurrentFailure();
    }
    // The session, if any, went without a logoff; no closing step.
    MarkFailed(opening, hr);
    // One error per failed run. A failed logoff does not come this way, because CloseSession
    // records it without raising.
    statistics->BumpErrors(1);
    return hr;
  });
}

STDMETHODIMP CTVMailboxProcessor::ProcessPublicFolders(BSTR bszProfileName) {
  // Unlike ProcessMailbox, this run asks the sinks no question up front; they are heard only
  // through the attachment processor's callbacks.
  return qn::ComGuard([&]() -> HRESULT {
    CComPtr<IQnTransactionManager> manager;
    CComPtr<ITVStatistics> statistics;
    qn::Check(get_TransactionManager(&manager));
    qn::Check(get_Statistics(&statistics));
    if (!manager || !statistics) return E_POINTER;

    CComPtr<IQnTransaction2> opening;
    HRESULT hr = S_OK;
    try {
      // The null mailbox leaves the step without one, as the public folders belong to no single
      // account.
      opening = StartStep(manager, LoadEngineString(kOpeningPublicFolders), nullptr);
      CComPtr<IFennickMailSession2> session = OpenPublicFolderSession(bszProfileName);
      qn::Check(opening->put_Status(TSComplete));
      RunAttachmentProcessor(session, true);  // no housekeeping in the public folders
      CloseSession(manager, session, LoadEngineString(kClosingPublicFolders), nullptr);
      return S_OK;
    } catch (...) {
      hr = CurrentFailure();
    }
    // Same failure path as for a mailbox: mark the opening step if it exists, count one error and
    // return the code.
    MarkFailed(opening, hr);
    statistics->BumpErrors(1);
    return hr;
  });
}
