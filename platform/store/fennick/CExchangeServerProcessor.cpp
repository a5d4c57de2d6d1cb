/*
 * Reports the mailboxes of one chosen server to the registered sinks, as mail store items filled
 * with the requested columns. put_Server has to be called before Process; the option and the
 * columns may stay unset. The server object supplies no more than a name, which is looked up again
 * in the organisation database to find the stores and mailboxes. The server and the option are
 * shared between threads under m_lock, while the sinks are kept apart in m_sinks.
 */
#include "CExchangeServerProcessor.h"

#include "CFennickMailSession.h"
#include "CFennickMailStore.h"
#include "FennickCall.h"
#include "MailboxTable.h"
#include "MailSessionState.h"
#include "MapiCode.h"

using qn::fennick::Call;
using qn::store::StoreError;

STDMETHODIMP CExchangeServerProcessor::Advise(IExchangeServerProcessorAdvise* pSink, ULONG* pCookie) {
  return Call("IExchangeServerProcessor::Advise", [&] { return m_sinks.Advise(pSink, pCookie); });
}

STDMETHODIMP CExchangeServerProcessor::Unadvise(ULONG cookie) {
  return Call("IExchangeServerProcessor::Unadvise", [&] { return m_sinks.Unadvise(cookie); });
}

STDMETHODIMP CExchangeServerProcessor::AddColumn(ULONG tag) {
  return Call("IExchangeServerProcessor::AddColumn", [&] { return m_sinks.AddColumn(tag); });
}

STDMETHODIMP CExchangeServerProcessor::get_OptionA(VARIANT_BOOL* pVal) {
  return Call("IExchangeServerProcessor::get_OptionA", [&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    qn::MutexScope lock(m_lock);
    *pVal = m_skipSystem ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CExchangeServerProcessor::put_OptionA(VARIANT_BOOL newVal) {
  return Call("IExchangeServerProcessor::put_OptionA", [&]() -> HRESULT {
    // VARIANT_TRUE is -1, so a caller passing 1 is refused here instead of being taken as true.
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    qn::MutexScope lock(m_lock);
    m_skipSystem = newVal == VARIANT_TRUE;
    return S_OK;
  });
}

STDMETHODIMP CExchangeServerProcessor::put_Server(IFennickExchangeServer* pServer) {
  return Call("IExchangeServerProcessor::put_Server", [&]() -> HRESULT {
    if (!pServer) return E_POINTER;
    qn::MutexScope lock(m_lock);
    m_server = pServer;
    return S_OK;
  });
}

STDMETHODIMP CExchangeServerProcessor::Process() {
  return Call("IExchangeServerProcessor::Process", [&]() -> HRESULT {
    CComPtr<IFennickExchangeServer> serverObject;
    bool skipSystem = false;
    {
      // Both settings are copied under the lock and used after it is released. The walk then sees
      // one consistent pair, and neither get_Name nor the sinks are called with m_lock held.
      qn::MutexScope lock(m_lock);
      serverObject = m_server;
      skipSystem = m_skipSystem;
    }
    // The server comes first: without it there is nothing to walk.
    if (!serverObject) return E_UNEXPECTED;
    CComBSTR name;
    // A failure here returns directly, as the missing server does, because the walk has not been
    // created yet.
    HRESULT hr = serverObject->get_Name(&name);
    if (FAILED(hr)) return hr;
    std::u16string serverName(name.m_str ? name.m_str : u"", name.Length());

    std::vector<ULONG> columns = m_sinks.Columns();
    qn::fennick::ProcessorSinks::Walk walk(m_sinks);
    try {
      CComPtr<IFennickMailSession> session;
      auto state = CFennickMailSession::OpenOrganisation(session);
      auto db = state->Db();
      auto server = db->FindServer(serverName);
      if (!server) throw StoreError(MAPI_E_NOT_FOUND, u"No Exchange server is named " + serverName + u".");
      unsigned index = 0;
      for (const qn::store::StoreRecord& store : db->Stores(server->id)) {
        if (store.isPublic) continue;
        for (const qn::store::MailboxRecord& mailbox : db->Mailboxes(store.id)) {
          // Skipped mailboxes use up no index, and the count runs on across stores. If the first
          // private store has three mailboxes, one of them a skipped system mailbox, they get 0
          // and 1, and the next private store starts at 2.
          if (skipSystem && mailbox.isSystem) continue;
          auto make = [&](IFennickMailStore** item) {
            auto context = state->MailboxStore(mailbox);
            qn::store::PropMap row;
            for (ULONG tag : columns) {
              // The mailbox record is asked first; the opened store's property is read only for a
              // tag the record has no value for.
              qn::store::PropValue value = qn::store::MailboxColumn(mailbox, tag);
              row[PROP_ID(tag)] = value.IsMissing() ? context->Property(tag) : value;
            }
            return CFennickMailStore::Create(context, session, item, std::move(row));
          };
          walk.Row<IFennickMailStore>(qn::store::WalkKind::Mailboxes, index++,
                                      u"The mailbox " + mailbox.displayName + u" could not be opened.", make);
        }
      }
    } catch (const StoreError& e) {
      walk.Error(e.Result(), e.Text());
    }
    return walk.Finish();
  });
}
