/*
 * Collects the organisation's servers from the database and hands them one at a time to the
 * registered sinks. Advise, Unadvise and AddColumn pass straight through to m_sinks, and Process
 * opens its Walk on the same member, so a caller advises first and then calls Process. Reading and
 * reporting are separate phases: the whole server list is built before the first row goes out, so
 * a store error during reading is reported with no rows before it.
 */
#include "CExchangeOrganizationProcessor.h"

#include "CFennickExchangeServer.h"
#include "FennickCall.h"
#include "OrgDatabase.h"

using qn::fennick::Call;
using qn::store::StoreError;

STDMETHODIMP CExchangeOrganizationProcessor::Advise(IExchangeOrganizationProcessorAdvise* pSink, ULONG* pCookie) {
  return Call("IExchangeOrganizationProcessor::Advise", [&] { return m_sinks.Advise(pSink, pCookie); });
}

STDMETHODIMP CExchangeOrganizationProcessor::Unadvise(ULONG cookie) {
  return Call("IExchangeOrganizationProcessor::Unadvise", [&] { return m_sinks.Unadvise(cookie); });
}

STDMETHODIMP CExchangeOrganizationProcessor::AddColumn(ULONG tag) {
  return Call("IExchangeOrganizationProcessor::AddColumn", [&] { return m_sinks.AddColumn(tag); });
}

STDMETHODIMP CExchangeOrganizationProcessor::Process() {
  return Call("IExchangeOrganizationProcessor::Process", [&]() -> HRESULT {
    // The walk is declared outside the try so that the catch can report through it and Finish
    // supplies the result on both paths.
    qn::fennick::ProcessorSinks::Walk walk(m_sinks);
    try {
      auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
      // The order of the organisation walk: each administrative group's own
      // servers, then those of its sub-groups and the groups below them.
      std::vector<qn::store::ServerRecord> servers;
      for (const qn::store::GroupRecord& group : db->Groups(0)) {
        for (qn::store::ServerRecord& server : db->Servers(group.id)) servers.push_back(std::move(server));
        for (const qn::store::GroupRecord& sub : db->Groups(group.id)) {
          std::vector<int64_t> below{sub.id};
          // The list grows while it is read, so it is indexed; push_back would invalidate
          // iterators. The result is breadth-first: if S holds A and B, and A holds C, below
          // becomes S, A, B, C.
          for (size_t i = 0; i < below.size(); ++i)
            for (const qn::store::GroupRecord& child : db->Groups(below[i])) below.push_back(child.id);
          for (int64_t id : below)
            for (qn::store::ServerRecord& server : db->Servers(id)) servers.push_back(std::move(server));
        }
      }
      for (size_t i = 0; i < servers.size(); ++i) {
        walk.Row<IFennickExchangeServer>(
            qn::store::WalkKind::Servers, static_cast<unsigned>(i),
            u"The Exchange server " + servers[i].name + u" could not be read.",
            [&](IFennickExchangeServer** server) { return CFennickExchangeServer::Create(servers[i], server); });
      }
    } catch (const StoreError& e) {
      walk.Error(e.Result(), e.Text());
    }
    return walk.Finish();
  });
}
