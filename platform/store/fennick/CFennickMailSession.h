// FennickMailSession: logs on to a profile of the calling account or opens a
// mailbox, and hands out the mail store and the public-folder store.
#pragma once

#include <memory>
#include <mutex>

#include "FennickObjects.h"
#include "MailSessionState.h"
#include "QnMutex.h"

class CFennickMailSession : public CComObjectRootEx<CComMultiThreadModel>,
                            public CComCoClass<CFennickMailSession, &CLSID_FennickMailSession>,
                            public IDispatchImpl<IFennickMailSession2> {
 public:
  DECLARE_REGISTRY_CLASS(u"FennickMailSession Class", u"Fennick.MailSession.1", u"Fennick.MailSession", u"Free")
  BEGIN_COM_MAP(CFennickMailSession)
    COM_INTERFACE_ENTRY(IFennickMailSession2)
    COM_INTERFACE_ENTRY(IFennickMailSession)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  void FinalRelease();

  // A session over a state opened elsewhere (a processor's organisation).
  static HRESULT CreateOver(std::shared_ptr<qn::store::MailSessionState> state, IFennickMailSession** session);
  // The organisation at its default path opened for a processor's walk, and a
  // session over it; a failure raises a StoreError.
  static std::shared_ptr<qn::store::MailSessionState> OpenOrganisation(CComPtr<IFennickMailSession>& session);

  // IFennickMailSession
  STDMETHODIMP Logoff() override;
  STDMETHODIMP get_MailStore(IFennickMailStore** ppStore) override;
  STDMETHODIMP get_PublicFolderStore(IFennickMailStore** ppStore) override;
  // IFennickMailSession2
  STDMETHODIMP Initialize(LONG flags) override;
  STDMETHODIMP CreateProfile(BSTR name, BSTR server, BSTR mailbox) override;
  STDMETHODIMP DeleteProfile(BSTR name) override;
  STDMETHODIMP Logon(BSTR profileName) override;
  STDMETHODIMP OpenMailbox(BSTR server, BSTR storeDN, BSTR mailbox, BSTR emailAddress) override;

 private:
  std::shared_ptr<qn::store::MailSessionState> State();

  qn::Mutex m_lock;
  std::shared_ptr<qn::store::MailSessionState> m_state QN_GUARDED_BY(m_lock);
  bool m_mapiInitialized QN_GUARDED_BY(m_lock) = false;
};
