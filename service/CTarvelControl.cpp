#include "CTarvelControl.h"

#include "FennickCollection.h"
#include "Guid.h"
#include "MsFormat.h"
#include "SelectionKey.h"
#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelControl, CTarvelControl)

using qn::service::CreateRunningObject;
using qn::service::IsVariantBool;
using qn::service::ToVariantBool;

namespace {

template <class I>
HRESULT CopyMember(const CComPtr<I>& member, I** pVal) {
  if (!pVal) return E_POINTER;
  return member.CopyTo(pVal);
}

HRESULT GetFlag(bool flag, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToVariantBool(flag);
  return S_OK;
}

CComPtr<IFennickMailSession2> NewMailSession() {
  return CreateRunningObject<IFennickMailSession2>(CLSID_FennickMailSession);
}

// QueryProcessFolder and QueryProcessSubFolders.
HRESULT AnswerFolderQuestion(CTarvelSelectionAnswers& answers, IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                             bool subFolders, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pFolder || !pfProcess) return E_POINTER;
    *pfProcess = ToVariantBool(answers.ProcessFolder(pStore, pFolder, subFolders));
    return S_OK;
  });
}

}  // namespace

// ---------------------------------------------------------------- lifetime

HRESULT CTarvelControl::FinalConstruct() {
  // A failure destroys the object; FinalRelease lets go of what was made.
  m_objects.Create();
  m_settings.Attach(m_objects.SettingsSections());
  m_answers.Attach(m_objects.SelectionLists());
  return LoadConfiguration();
}

void CTarvelControl::FinalRelease() {
  // Neither processing is switched off nor the configuration saved here: the
  // service does both when it stops. The roles let go first, so that the
  // objects' releases are their last ones, in their order.
  m_answers.Detach();
  m_settings.Detach();
  m_objects.Release();
}

// ---------------------------------------------------------------- the objects

STDMETHODIMP CTarvelControl::get_TransactionManager(IQnTransactionManager** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = m_objects.TransactionManagerOf(m_settings.AnalysisMode()).Detach();
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::get_Statistics(ITVStatistics** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = m_objects.StatisticsOf(m_settings.AnalysisMode()).Detach();
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::get_Servers(ITarvelServerList** pVal) { return CopyMember(m_objects.Servers(), pVal); }
STDMETHODIMP CTarvelControl::get_PublicFolders(ITarvelFolderList** pVal) {
  return CopyMember(m_objects.PublicFolders(), pVal);
}
STDMETHODIMP CTarvelControl::get_AttachmentProcessor(ITVAttachmentProcessor** pVal) {
  return CopyMember(m_objects.AttachmentProcessor(), pVal);
}
STDMETHODIMP CTarvelControl::get_BestPractises(ITVBestPractises** pVal) {
  return CopyMember(m_objects.BestPractises(), pVal);
}
STDMETHODIMP CTarvelControl::get_Logging(ITVLogging** pVal) { return CopyMember(m_objects.Logging(), pVal); }
STDMETHODIMP CTarvelControl::get_Mailboxes(ITarvelMailboxList** pVal) {
  return CopyMember(m_objects.Mailboxes(), pVal);
}
STDMETHODIMP CTarvelControl::get_Progress(ITarvelProgress** pVal) { return CopyMember(m_objects.Progress(), pVal); }

// ---------------------------------------------------------------- the switch and the modes

STDMETHODIMP CTarvelControl::get_Active(VARIANT_BOOL* pVal) { return GetFlag(m_activation.Active(), pVal); }
STDMETHODIMP CTarvelControl::put_Active(VARIANT_BOOL newVal) { return m_activation.Switch(newVal); }

STDMETHODIMP CTarvelControl::get_AnalysisMode(VARIANT_BOOL* pVal) { return GetFlag(m_settings.AnalysisMode(), pVal); }

// Refused while processing is on.
STDMETHODIMP CTarvelControl::put_AnalysisMode(VARIANT_BOOL newVal) {
  if (!IsVariantBool(newVal)) return E_INVALIDARG;
  return m_activation.WhileInactive([&] { m_objects.SwitchAnalysisMode(m_settings, newVal == VARIANT_TRUE); });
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
    m_activation.ContinuousModeChanged();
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

// ---------------------------------------------------------------- the product key's flags

STDMETHODIMP CTarvelControl::get_WizardCompleted(VARIANT_BOOL* pVal) {
  return CTarvelSettingsStore::ReadProductFlag(u"WizardComplete", true, pVal);
}
STDMETHODIMP CTarvelControl::put_WizardCompleted(VARIANT_BOOL newVal) {
  return CTarvelSettingsStore::WriteProductFlag(u"WizardComplete", true, newVal);
}
STDMETHODIMP CTarvelControl::get_Activated(VARIANT_BOOL* pVal) {
  return CTarvelSettingsStore::ReadProductFlag(u"Activated", false, pVal);
}
STDMETHODIMP CTarvelControl::put_Activated(VARIANT_BOOL newVal) {
  return CTarvelSettingsStore::WriteProductFlag(u"Activated", false, newVal);
}

// ---------------------------------------------------------------- the saved configuration

STDMETHODIMP CTarvelControl::SaveConfiguration() { return m_settings.Save(); }
STDMETHODIMP CTarvelControl::LoadConfiguration() { return m_settings.Load(); }

// ---------------------------------------------------------------- the profile and what is made for clients
//
// Everything runs in the service's process, so the profiles are the service
// account's, whoever calls.

STDMETHODIMP CTarvelControl::get_ProfileName(BSTR* pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    return CComBSTR(m_settings.ProfileName()).CopyTo(pVal);
  });
}

// Neither checked nor saved here: SaveConfiguration keeps the name.
STDMETHODIMP CTarvelControl::put_ProfileName(BSTR newVal) {
  return qn::ComGuard(
      [&] { m_settings.SetProfileName(newVal ? std::u16string(newVal, SysStringLen(newVal)) : std::u16string()); });
}

// An older profile stays: clients delete it first. When the profile cannot be
// made, the name stays as it was.
STDMETHODIMP CTarvelControl::CreateProfile() {
  return qn::ComGuard([&] {
    GUID guid{};
    qn::Check(CoCreateGuid(&guid));
    OLECHAR guidText[39] = {};
    if (StringFromGUID2(guid, guidText, 39) == 0) qn::Check(E_UNEXPECTED);
    const CComBSTR name(qn::MsFormat(u"%s %s", CTarvelSettingsStore::kDefaultProfileName, guidText));
    qn::Check(NewMailSession()->CreateProfile(name, CComBSTR(u""), CComBSTR(u"")));
    qn::Check(put_ProfileName(name));
    qn::Check(SaveConfiguration());
  });
}

// The name is kept and nothing is saved.
STDMETHODIMP CTarvelControl::DeleteProfile() {
  return qn::ComGuard([&] { qn::Check(NewMailSession()->DeleteProfile(CComBSTR(m_settings.ProfileName()))); });
}

STDMETHODIMP CTarvelControl::get_MailSession(IFennickMailSession2** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    CComPtr<IFennickMailSession2> session = NewMailSession();
    qn::Check(session->Logon(CComBSTR(m_settings.ProfileName())));
    *pVal = session.Detach();
    return S_OK;
  });
}

// A snapshot of which workers exist now; the processors stay their workers'.
STDMETHODIMP CTarvelControl::get_MailboxProcessors(IUnknown** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    CComPtr<IFennickCollection> collection = CreateRunningObject<IFennickCollection>(CLSID_FennickCollection);
    for (const CComPtr<ITVMailboxProcessor>& processor : m_workers.Processors()) {
      VARIANT element;
      element.vt = VT_DISPATCH;
      element.pdispVal = processor;
      qn::Check(collection->Add(element));
    }
    CComPtr<IEnumVARIANT> enumeration;
    if (SUCCEEDED(collection->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumeration))))
      *pVal = enumeration.Detach();
    return S_OK;
  });
}

// A new factory on every call, made in the service's process and account.
STDMETHODIMP CTarvelControl::get_ServiceContextClassFactory(IServiceContextClassFactory** pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    *pVal = CreateRunningObject<IServiceContextClassFactory>(CLSID_ServiceContextClassFactory).Detach();
    return S_OK;
  });
}

// ---------------------------------------------------------------- observers

STDMETHODIMP CTarvelControl::Observe(ITarvelControlObserver* pObserver, ULONG* pulConnection) {
  return qn::ComGuard([&] { return m_notifier.Observe(pObserver, pulConnection); });
}

STDMETHODIMP CTarvelControl::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&] { return m_notifier.Unobserve(ulConnection); });
}

// ---------------------------------------------------------------- the engine's questions
//
// Asked on the worker threads: whether to go on, answered by the worker
// pool's stopping flag, and what to process, answered from the selection.

STDMETHODIMP CTarvelControl::QueryContinue(VARIANT_BOOL* pfContinue) {
  if (!pfContinue) return E_POINTER;
  *pfContinue = ToVariantBool(m_workers.QueryContinue());
  return S_OK;
}

STDMETHODIMP CTarvelControl::QueryProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pfProcess) return E_POINTER;
    *pfProcess = ToVariantBool(m_answers.ProcessMailbox(pStore));
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessUser(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pfProcess) return E_POINTER;
    // Two empty names are the service account's own mailbox, which the
    // administrator selects by its own flag, not by a list entry.
    if (qn::TextUpToNul(bszUserName).empty() && qn::TextUpToNul(bszServerName).empty())
      return get_MyMailboxSelectedForProcessing(pfProcess);
    *pfProcess = ToVariantBool(m_answers.IsUserSelected(bszUserName, bszServerName));
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                                VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(m_answers, pStore, pFolder, false, pfProcess);
}

STDMETHODIMP CTarvelControl::QueryProcessSubFolders(IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder,
                                                    VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(m_answers, pMailStore, pMailFolder, true, pfProcess);
}

// ---------------------------------------------------------------- the pass's state

STDMETHODIMP CTarvelControl::get_State(PassState* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.State();
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Number(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.Number();
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_Ended(DATE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.Ended();
  return S_OK;
}

STDMETHODIMP CTarvelControl::get_LogFile(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return qn::ComGuard([&] {
    *pVal = CComBSTR(std::u16string_view(m_pass.LogFile())).Detach();
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::get_LogResult(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pass.LogResult();
  return S_OK;
}
