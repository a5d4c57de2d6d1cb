// The service's MAPI profile and what the control makes for clients: mail
// sessions on the profile, a snapshot of the live mailbox processors and the
// context factory. Everything runs in the service's process, so the profiles
// are the service account's, whoever calls.
#include "CTarvelControl.h"
#include "FennickCollection.h"
#include "Guid.h"
#include "MsFormat.h"
#include "ServiceRoutines.h"

using qn::service::CreateRunningObject;

namespace {

CComPtr<IFennickMailSession2> NewMailSession() {
  return CreateRunningObject<IFennickMailSession2>(CLSID_FennickMailSession);
}

}  // namespace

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
    const CComBSTR name(qn::MsFormat(u"%s %s", kDefaultProfileName, guidText));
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
