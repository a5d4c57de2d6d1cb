/*
 * Plays back a scripted list of outcomes to COM callers and logs their calls. Register resets the
 * shared script, then publishes a class factory; ProcessMailbox and ProcessPublicFolders both go
 * through Next, which logs the call and picks its outcome. The length of the log doubles as the
 * position in the script, so a test can read the log or block until the script has run out.
 */
#include "CScriptedMailboxProcessor.h"

#include <utility>

#include "SynchApi.h"

namespace {

std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

CScriptedMailboxProcessor::Script& CScriptedMailboxProcessor::TheScript() {
  static Script script;
  return script;
}

DWORD CScriptedMailboxProcessor::Register(std::vector<Outcome> script, Outcome afterwards) {
  {
    // The script is set before the class object is registered, so a processor created through it
    // finds the new outcomes.
    Script& s = TheScript();
    std::lock_guard lock(s.mutex);
    s.outcomes = std::move(script);
    s.afterwards = afterwards;
    s.calls.clear();
  }
  CComPtr<IUnknown> factory;
  if (FAILED(_ClassFactoryCreatorClass::CreateInstance(&_CreatorClass::CreateInstance, IID_IUnknown,
                                                       reinterpret_cast<void**>(&factory))))
    return 0;
  DWORD cookie = 0;
  CoRegisterClassObject(CLSID_TVMailboxProcessor, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  return cookie;
}

std::vector<CScriptedMailboxProcessor::Call> CScriptedMailboxProcessor::Calls() {
  Script& s = TheScript();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

bool CScriptedMailboxProcessor::Exhausted() {
  Script& s = TheScript();
  std::lock_guard lock(s.mutex);
  // Strictly more calls than outcomes: with a script of two, the second call leaves this false and
  // the third makes it true.
  return s.calls.size() > s.outcomes.size();
}

void CScriptedMailboxProcessor::WaitUntilExhausted() {
  Script& s = TheScript();
  std::unique_lock lock(s.mutex);
  s.exhausted.wait(lock, [&] { return s.calls.size() > s.outcomes.size(); });
}

CScriptedMailboxProcessor::Outcome CScriptedMailboxProcessor::Next(Call call) {
  Script& s = TheScript();
  Outcome outcome = Outcome::Processed;
  {
    std::lock_guard lock(s.mutex);
    // Index and append share one lock, so two workers cannot take the same outcome.
    const size_t index = s.calls.size();
    s.calls.push_back(std::move(call));
    outcome = index < s.outcomes.size() ? s.outcomes[index] : s.afterwards;
  }
  s.exhausted.notify_all();
  return outcome;
}

STDMETHODIMP CScriptedMailboxProcessor::ProcessMailbox(BSTR, BSTR bszServer, BSTR bszStoreDN, BSTR bszAccount,
                                                       BSTR bszEmailAddress, VARIANT_BOOL* pfProcessed) {
  const Outcome outcome =
      Next(TextOf(bszServer) + u"|" + TextOf(bszStoreDN) + u"|" + TextOf(bszAccount) + u"|" + TextOf(bszEmailAddress));
  if (outcome == Outcome::Failed) return kItemFailed;
  // Blocks the calling worker; a missing sink or a failed query comes back as E_UNEXPECTED,
  // whatever error the sink gave.
  if (outcome == Outcome::UntilStopped && FAILED(WaitUntilToldToStop())) return E_UNEXPECTED;
  *pfProcessed = outcome == Outcome::NotProcessed ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CScriptedMailboxProcessor::ProcessPublicFolders(BSTR) {
  const Outcome outcome = Next(u"public folders");
  if (outcome == Outcome::UntilStopped) return WaitUntilToldToStop();
  return outcome == Outcome::Failed ? kItemFailed : S_OK;
}

HRESULT CScriptedMailboxProcessor::WaitUntilToldToStop() {
  if (!m_advise) return E_UNEXPECTED;
  // The sink is asked at least once, and a sleep of 1 ms follows each successful answer, the final
  // no included.
  for (VARIANT_BOOL goOn = VARIANT_TRUE; goOn == VARIANT_TRUE; Sleep(1)) {
    if (const HRESULT hr = m_advise->QueryContinue(&goOn); FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CScriptedMailboxProcessor::Advise(ITVMailboxProcessorAdvise* pAdvise, ULONG* pulConnection) {
  m_advise = pAdvise;
  *pulConnection = 1;
  return S_OK;
}
