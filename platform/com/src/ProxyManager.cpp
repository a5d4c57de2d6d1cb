#include "ProxyManager.h"

#include <cstring>
#include <map>

#include "Connection.h"
#include "Immortal.h"
#include "Marshaller.h"
#include "ProxyCallFailuresCheck.h"
#include "StaApartment.h"
#include "ThreadApi.h"
#include "QnMutex.h"

namespace qn {

namespace {

// Asked of a pointer to learn whether it is one of our proxies; objects answer
// E_NOINTERFACE. {6F1B3C52-8E0D-4C4B-9A77-2D5E0A61C3B9}
constexpr IID kIIDProxyManager = {0x6F1B3C52, 0x8E0D, 0x4C4B, {0x9A, 0x77, 0x2D, 0x5E, 0x0A, 0x61, 0xC3, 0xB9}};

// The proxy managers of this process by connection and object id, so that one
// object of a peer has one identity here. Process-wide by nature.
class ImportTable {
 public:
  static ImportTable& Instance() { return ImmortalInstance<ImportTable>(); }
  qn::Mutex mutex;
  std::map<std::pair<uint64_t, uint64_t>, ProxyManager*> byObject QN_GUARDED_BY(mutex);
};

}  // namespace

ProxyManager::ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId)
    : m_connection(std::move(connection)), m_objectId(objectId) {}

uint64_t ProxyManager::ConnectionId() const { return m_connection->Id(); }

HRESULT ProxyManager::Unmarshal(const std::shared_ptr<Connection>& connection, uint64_t objectId, REFIID iid,
                                void** ppv) {
  ProxyManager* manager = nullptr;
  {
    ImportTable& table = ImportTable::Instance();
    qn::MutexScope lock(table.mutex);
    auto& entry = table.byObject[{connection->Id(), objectId}];
    if (entry == nullptr || !entry->TryAddRef()) {
      // A manager whose last reference is going away cannot be revived: a new one takes its place.
      entry = new ProxyManager(connection, objectId);
      entry->m_refs = 1;
    }
    manager = entry;
    ++manager->m_remoteRefs;
  }
  const HRESULT hr = manager->LocalInterface(iid, ppv);
  manager->Release();
  return hr;
}

ProxyManager* ProxyManager::FromPointer(IUnknown* pointer) {
  void* manager = nullptr;
  if (FAILED(pointer->QueryInterface(kIIDProxyManager, &manager))) return nullptr;
  return static_cast<ProxyManager*>(static_cast<IUnknown*>(manager));
}

bool ProxyManager::TryAddRef() {
  ULONG refs = m_refs.load();
  while (refs != 0)
    if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
  return false;
}

ULONG ProxyManager::ChannelAddRef() { return ++m_refs; }

ULONG ProxyManager::ChannelRelease() {
  const ULONG refs = --m_refs;
  if (refs != 0) return refs;
  {
    ImportTable& table = ImportTable::Instance();
    qn::MutexScope lock(table.mutex);
    auto found = table.byObject.find({m_connection->Id(), m_objectId});
    if (found != table.byObject.end() && found->second == this) table.byObject.erase(found);
  }
  m_connection->SendRelease(m_objectId, m_remoteRefs.load());
  delete this;
  return 0;
}

HRESULT ProxyManager::LocalInterface(REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (iid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  qn::MutexScope lock(m_mutex);
  auto found = m_proxies.find(iid);
  if (found == m_proxies.end()) {
    const ProxyStubEntry* entry = FindProxyStub(iid);
    if (!entry || !entry->createProxy) return E_NOINTERFACE;
    found = m_proxies.emplace(iid, entry->createProxy(*this)).first;
  }
  *ppv = found->second->Interface();
  AddRef();
  return S_OK;
}

HRESULT ProxyManager::ChannelQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == kIIDProxyManager) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == IID_IUnknown) return LocalInterface(riid, ppv);
  {
    qn::MutexScope lock(m_mutex);
    if (auto found = m_proxies.find(riid); found != m_proxies.end()) {
      *ppv = found->second->Interface();
      AddRef();
      return S_OK;
    }
  }
  // Without a proxy here the interface cannot be used from this process.
  if (!FindProxyStub(riid)) return E_NOINTERFACE;
  void** out = ppv;
  void* argv[] = {const_cast<IID*>(&riid), &out};
  return ChannelCall(typelib::kIUnknownInfo, 0, argv);
}

HRESULT ProxyManager::ChannelCall(const typelib::InterfaceInfo& info, int slot, void** argv) {
  const typelib::MethodInfo* method = typelib::FindMethodBySlot(info, slot);
  if (!method) return E_UNEXPECTED;
  Marshaller marshaller(m_connection);
  const DWORD started = GetTickCount();
  // A test's failure answers the call without sending it.
  HRESULT hr = InjectedProxyCallFailure(info, *method);
  bool outs = false;
  for (const bool send = SUCCEEDED(hr); send;) {
    WireWriter request = Connection::BeginRequest(m_objectId, *info.iid, slot);
    hr = marshaller.WriteInArgs(request, *method, argv);
    if (FAILED(hr)) return hr;
    uint8_t answer = kReplyNoValues;
    hr = m_connection->Call(request, [&](WireReader& r) {
      answer = r.U8();
      outs = answer == kReplyValues;
      HRESULT readHr = r.Failed() || answer > kReplyRejected ? RPC_E_INVALID_DATA : S_OK;
      if (SUCCEEDED(readHr) && outs) readHr = marshaller.ReadOutArgs(r, *method, argv);
      if (SUCCEEDED(readHr) && !outs && !r.AtEnd()) readHr = RPC_E_INVALID_DATA;
      if (FAILED(readHr)) outs = false;
      return readHr;
    });
    if (answer != kReplyRejected) break;
    // The callee's thread refused the call: this thread's message filter
    // decides whether it is tried again (after a pause) or given up.
    const DWORD rejectType = hr == RPC_E_CALL_REJECTED ? SERVERCALL_REJECTED : SERVERCALL_RETRYLATER;
    const std::shared_ptr<StaApartment> apartment = StaApartment::Current();
    IMessageFilter* filter = apartment ? apartment->Filter() : nullptr;
    if (!filter) break;
    const DWORD pause = filter->RetryRejectedCall(0, GetTickCount() - started, rejectType);
    if (pause == static_cast<DWORD>(-1)) {
      hr = RPC_E_CALL_REJECTED;
      break;
    }
    if (pause >= 100) apartment->WaitServing(std::chrono::milliseconds(pause));
  }
  // Without values from the callee, pure [out] values are empty, as COM's proxies leave them.
  if (!outs) {
    for (int i = 0; i < method->paramCount; ++i) {
      const typelib::ParamInfo& p = method->params[i];
      if ((p.flags & typelib::kParamOut) && !(p.flags & typelib::kParamIn) && Marshaller::IsPointer(p))
        if (void* target = *static_cast<void**>(argv[i]))
          std::memset(target, 0, Marshaller::ValueSize(Marshaller::Pointee(p)));
    }
  }
  return hr;
}

}  // namespace qn
