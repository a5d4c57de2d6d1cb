/*
 * Reports the folders directly under the public store's root to the registered sinks, without
 * descending into them. Process opens an organisation session, then the public store on top of it,
 * and builds each folder item from that store's context plus the columns requested through
 * AddColumn. Errors thrown while opening or listing end in the walk's Error call, and Finish still
 * decides the result.
 */
#include "CExchangePublicFolderProcessor.h"

#include "CFennickMailFolder.h"
#include "CFennickMailSession.h"
#include "CFennickMailStore.h"
#include "FennickCall.h"
#include "MailSessionState.h"

using qn::fennick::Call;
using qn::store::StoreError;

STDMETHODIMP CExchangePublicFolderProcessor::Advise(IExchangePublicFolderProcessorAdvise* pSink, ULONG* pCookie) {
  return Call("IExchangePublicFolderProcessor::Advise", [&] { return m_sinks.Advise(pSink, pCookie); });
}

STDMETHODIMP CExchangePublicFolderProcessor::Unadvise(ULONG cookie) {
  return Call("IExchangePublicFolderProcessor::Unadvise", [&] { return m_sinks.Unadvise(cookie); });
}

STDMETHODIMP CExchangePublicFolderProcessor::AddColumn(ULONG tag) {
  return Call("IExchangePublicFolderProcessor::AddColumn", [&] { return m_sinks.AddColumn(tag); });
}

STDMETHODIMP CExchangePublicFolderProcessor::Process() {
  return Call("IExchangePublicFolderProcessor::Process", [&]() -> HRESULT {
    // The columns are copied once before the walk, so a tag added while it runs does not change
    // the rows of this walk.
    std::vector<ULONG> columns = m_sinks.Columns();
    qn::fennick::ProcessorSinks::Walk walk(m_sinks);
    try {
      CComPtr<IFennickMailSession> session;
      auto state = CFennickMailSession::OpenOrganisation(session);
      auto context = state->PublicStore();
      CComPtr<IFennickMailStore> store;
      const HRESULT hr = CFennickMailStore::Create(context, session, &store);
      // Thrown rather than returned, so that this failure reaches the sinks through the catch
      // below.
      if (FAILED(hr)) throw StoreError(hr, u"The public folder store could not be opened.");
      std::vector<qn::store::FolderRecord> folders = context->Db()->ChildFolders(context->RootFolderId());
      for (size_t i = 0; i < folders.size(); ++i) {
        auto make = [&](IFennickMailFolder** folder) {
          qn::store::PropMap row;
          // Rows are keyed by property id, without the type. Tags 0x3001001E and 0x3001001F both
          // have id 0x3001, so the later one replaces the earlier.
          for (ULONG tag : columns) row[PROP_ID(tag)] = CFennickMailFolder::FolderProperty(*context, folders[i], tag);
          return CFennickMailFolder::Create(context, store, folders[i], std::move(row), folder);
        };
        walk.Row<IFennickMailFolder>(qn::store::WalkKind::Folders, static_cast<unsigned>(i),
                                     u"The public folder " + folders[i].displayName + u" could not be read.", make);
      }
    } catch (const StoreError& e) {
      walk.Error(e.Result(), e.Text());
    }
    return walk.Finish();
  });
}
