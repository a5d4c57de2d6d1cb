// The stand-in for one object of another process: its identity (IUnknown),
// one proxy per interface asked for, the references this process holds. The
// first reference to an object on a connection creates it; the last release
// gives the references back to the object's process in one message.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ProxyStub.h"
#include "QnMutex.h"

namespace qn {

class Connection;

class ProxyManager final : public IUnknown, public ProxyChannel {
 public:
  // The interface `iid` of object `objectId` of the connection's peer, which
  // has just handed this process one reference to it.
  static HRESULT Unmarshal(const std::shared_ptr<Connection>& connection, uint64_t objectId, REFIID iid, void** ppv);

  // The proxy manager behind `pointer` with a reference, or null when it is
  // not a proxy.
  static ProxyManager* FromPointer(IUnknown* pointer);

  uint64_t ConnectionId() const;
  uint64_t ObjectId() const { return m_objectId; }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return ChannelQueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return ChannelAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return ChannelRelease(); }

  HRESULT ChannelQueryInterface(REFIID riid, void** ppv) override;
  ULONG ChannelAddRef() override;
  ULONG ChannelRelease() override;
  HRESULT ChannelCall(const typelib::InterfaceInfo& info, int slot, void** argv) override;

 private:
  ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId);
  ~ProxyManager() = default;
  bool TryAddRef();
  // This process's proxy for `iid`, made without asking the object.
  HRESULT LocalInterface(REFIID iid, void** ppv);

  const std::shared_ptr<Connection> m_connection;
  const uint64_t m_objectId;
  std::atomic<ULONG> m_refs{0};
  std::atomic<uint32_t> m_remoteRefs{0};
  qn::Mutex m_mutex;
  std::unordered_map<GUID, std::unique_ptr<ProxyObject>> m_proxies QN_GUARDED_BY(m_mutex);
};

}  // namespace qn
